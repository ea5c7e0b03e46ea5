import { useState } from 'react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { cn } from '@/lib/utils';
import { Button } from '@/components/ui/button';
import { MultiSelect } from '@/components/ui/multi-select';
import { Switch } from '@/components/ui/switch';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';

describe('cn', () => {
  it.each([
    [['px-4 py-2', 'px-2'], 'py-2 px-2'],
    [['p-6', 'pt-0'], 'p-6 pt-0'],
    [['bg-primary', false, undefined, 'bg-destructive'], 'bg-destructive'],
    [['h-9', { 'h-8': true, hidden: false }], 'h-8'],
    [['text-sm text-muted-foreground', 'text-xs'], 'text-muted-foreground text-xs'],
  ] as const)('%j gives %j', (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected);
  });
});

describe('Button', () => {
  it.each([
    [{}, ['bg-primary', 'text-primary-foreground', 'h-9', 'px-4']],
    [{ variant: 'blue' }, ['bg-[var(--blue-primary)]']],
    [{ variant: 'destructive' }, ['bg-destructive', 'shadow-sm']],
    [{ variant: 'outline' }, ['border-input', 'bg-background', 'hover:bg-accent']],
    [{ variant: 'secondary' }, ['bg-secondary']],
    [{ variant: 'ghost' }, ['hover:bg-accent']],
    [{ variant: 'link' }, ['text-primary', 'hover:underline']],
    [{ size: 'sm' }, ['h-8', 'px-3', 'text-xs']],
    [{ size: 'lg' }, ['h-10', 'px-8']],
    [{ size: 'icon' }, ['h-9', 'w-9']],
  ] as const)('%j has %j', (props, classes) => {
    render(<Button {...props}>Go</Button>);
    const button = screen.getByRole('button', { name: 'Go' });
    for (const c of classes) expect(button.classList).toContain(c);
  });

  it('lets the caller override its spacing and renders the child with asChild', () => {
    render(
      <>
        <Button className="px-1">Tight</Button>
        <Button asChild variant="outline">
          <a href="/setting">Settings</a>
        </Button>
      </>,
    );
    const tight = screen.getByRole('button', { name: 'Tight' });
    expect(tight.classList).toContain('px-1');
    expect(tight.classList).not.toContain('px-4');
    const link = screen.getByRole('link', { name: 'Settings' });
    expect(link.tagName).toBe('A');
    expect(link.classList).toContain('border-input');
  });
});

describe('Switch', () => {
  it('reports the opposite state on click, and nothing while disabled', async () => {
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={onChange} label="Index contents" />);
    const toggle = screen.getByRole('switch', { name: 'Index contents' });
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    await userEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);

    onChange.mockClear();
    rerender(<Switch checked onChange={onChange} disabled />);
    const disabled = screen.getByRole('switch', { name: 'Toggle' });
    expect(disabled).toHaveAttribute('aria-checked', 'true');
    await userEvent.click(disabled);
    disabled.click();
    expect(onChange).not.toHaveBeenCalled();
  });
});

const fileTypes = [
  { value: 'doc', label: 'Document' },
  { value: 'image', label: 'Image' },
  { value: 'video', label: 'Video' },
];

function ControlledMultiSelect({ initial, onChange }: { initial: string[]; onChange?: (v: string[]) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <div>
      <MultiSelect
        value={value}
        options={fileTypes}
        onChange={(v) => {
          onChange?.(v);
          setValue(v);
        }}
      />
      <p>outside</p>
    </div>
  );
}

describe('MultiSelect', () => {
  it.each([
    [[], 'Select'],
    [['doc'], 'Document'],
    [['doc', 'image'], 'Document、Image'],
    [['doc', 'image', 'video'], '3 selected'],
    [['gone'], 'gone'],
    [['image', 'gone'], 'Image、gone'],
  ])('chosen %j shows %j', (value, text) => {
    render(<MultiSelect value={value} onChange={() => {}} options={fileTypes} />);
    expect(screen.getByRole('button', { expanded: false })).toHaveTextContent(text);
  });

  it('ticks and unticks at the end of the list, clears while open, closes on a press outside', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<ControlledMultiSelect initial={['video']} onChange={onChange} />);
    await user.click(screen.getByRole('button', { name: /Video/ }));
    expect(screen.getByRole('listbox')).toBeInTheDocument();

    await user.click(screen.getByRole('checkbox', { name: 'Document' }));
    expect(onChange).toHaveBeenLastCalledWith(['video', 'doc']);
    await user.click(screen.getByRole('checkbox', { name: 'Video' }));
    expect(onChange).toHaveBeenLastCalledWith(['doc']);
    expect(screen.getByRole('listbox')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(onChange).toHaveBeenLastCalledWith([]);
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    expect(screen.getByRole('button', { expanded: true })).toHaveTextContent('Select');

    await user.click(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes with its close button', async () => {
    const user = userEvent.setup();
    render(<ControlledMultiSelect initial={[]} />);
    await user.click(screen.getByRole('button', { expanded: false }));
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('Select and Tabs', () => {
  it('marks its parts with data-slot', () => {
    render(
      <Select defaultValue="en">
        <SelectTrigger size="sm">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="en">English</SelectItem>
        </SelectContent>
      </Select>,
    );
    const trigger = screen.getByRole('combobox');
    expect(trigger).toHaveAttribute('data-slot', 'select-trigger');
    expect(trigger).toHaveAttribute('data-size', 'sm');
    expect(trigger.querySelector('[data-slot=select-value]')).toHaveTextContent('English');
  });

  it('renders only the selected panel and switches on click', async () => {
    const user = userEvent.setup();
    render(
      <Tabs defaultValue="local">
        <TabsList>
          <TabsTrigger value="local">Local</TabsTrigger>
          <TabsTrigger value="cloud">Cloud</TabsTrigger>
        </TabsList>
        <TabsContent value="local">local panel</TabsContent>
        <TabsContent value="cloud">cloud panel</TabsContent>
      </Tabs>,
    );
    expect(screen.getByText('local panel')).toBeInTheDocument();
    expect(screen.queryByText('cloud panel')).toBeNull();
    expect(screen.getByRole('tablist')).toHaveAttribute('data-slot', 'tabs-list');
    await user.click(screen.getByRole('tab', { name: 'Cloud' }));
    expect(screen.getByText('cloud panel')).toBeInTheDocument();
    expect(screen.queryByText('local panel')).toBeNull();
  });
});
