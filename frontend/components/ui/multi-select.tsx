import * as React from 'react';
import { useTranslation } from 'react-i18next';
import { CheckIcon, ChevronDownIcon, XIcon } from 'lucide-react';
import { cn } from '@/lib/utils';

export interface MultiSelectOption {
  value: string;
  label: string;
}

export interface MultiSelectProps {
  value: string[];
  onChange: (value: string[]) => void;
  options: MultiSelectOption[];
  placeholder?: string;
  className?: string;
  buttonClassName?: string;
  dropdownClassName?: string;
  maxInlineLabels?: number;
  size?: 'default' | 'sm';
}

// A drop-down of checkboxes. Ticking or unticking keeps it open; a press outside or Escape
// closes it.
export function MultiSelect({
  value,
  onChange,
  options,
  placeholder,
  className,
  buttonClassName,
  dropdownClassName,
  maxInlineLabels = 2,
  size = 'default',
}: MultiSelectProps) {
  const { t } = useTranslation();
  const [open, setOpen] = React.useState(false);
  const rootRef = React.useRef<HTMLDivElement>(null);

  React.useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointerDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onPointerDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  const labels = value.map((v) => options.find((o) => o.value === v)?.label ?? v);
  const text =
    labels.length === 0
      ? (placeholder ?? t('common.select'))
      : labels.length <= maxInlineLabels
        ? labels.join('、')
        : t('common.selected', { count: labels.length });

  const toggle = (optionValue: string) =>
    onChange(value.includes(optionValue) ? value.filter((v) => v !== optionValue) : [...value, optionValue]);

  return (
    <div ref={rootRef} className={cn('relative', className)}>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={cn(
          'flex w-full items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 text-sm shadow-sm',
          size === 'default' ? 'h-9' : 'h-8',
          buttonClassName,
        )}
      >
        <span className={cn('truncate', labels.length === 0 && 'text-muted-foreground')}>{text}</span>
        <ChevronDownIcon className="size-4 shrink-0 opacity-50" />
      </button>
      {open && (
        <div
          role="listbox"
          aria-multiselectable="true"
          className={cn(
            'absolute left-0 top-full z-50 mt-1 w-[220px] rounded-md border bg-popover text-popover-foreground shadow-md',
            dropdownClassName,
          )}
        >
          <div className="flex items-center justify-between border-b px-2 py-1.5">
            <button type="button" className="text-xs text-muted-foreground hover:text-foreground" onClick={() => onChange([])}>
              {t('common.clear')}
            </button>
            <button type="button" aria-label={t('common.close')} onClick={() => setOpen(false)}>
              <XIcon className="size-4" />
            </button>
          </div>
          <div className="max-h-64 overflow-y-auto p-1">
            {options.map((option) => {
              const chosen = value.includes(option.value);
              return (
                <label
                  key={option.value}
                  role="option"
                  aria-selected={chosen}
                  className="flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-sm hover:bg-accent"
                >
                  <input type="checkbox" checked={chosen} onChange={() => toggle(option.value)} />
                  <span className="flex-1">{option.label}</span>
                  {chosen && <CheckIcon className="size-4" />}
                </label>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
