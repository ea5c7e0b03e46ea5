import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '@/lib/i18n';
import { InteractionGuard, isBlockedKey } from '@/components/InteractionGuard';
import { ToastHost } from '@/components/Toast';
import { hideToast, toast } from '@/lib/toast';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TROVIA_INTERNALS__;
  delete window.__TROVIA_OS_PLUGIN_INTERNALS__;
});

describe('keyboard filter', () => {
  const key = (code: string, k: string, ctrlKey = false, shiftKey = false) => ({ code, key: k, ctrlKey, shiftKey });
  it.each([
    [key('F12', 'F12'), true],
    [key('F5', 'F5'), true],
    [key('KeyI', 'I', true, true), true],
    [key('KeyJ', 'J', true, true), true],
    [key('KeyC', 'C', true, true), true],
    [key('KeyR', 'r', true), true],
    [key('KeyR', 'R', true, true), true],
    [key('KeyC', 'c', true), false],
    [key('KeyV', 'v', true), false],
    [key('KeyA', 'a', true), false],
    [key('KeyR', 'r'), false],
    [key('KeyI', 'I', false, true), false],
  ])('%j blocked: %j', (event, blocked) => {
    expect(isBlockedKey(event)).toBe(blocked);
  });
});

describe('InteractionGuard', () => {
  it('lets right-clicks through only on allowed elements, and selection only in fields', () => {
    render(
      <>
        <InteractionGuard />
        <p>plain</p>
        <ul>
          <li className="file-row">
            <span>row text</span>
          </li>
        </ul>
        <input aria-label="field" />
        <div className="allow-select">
          <span>free</span>
        </div>
      </>,
    );
    const cancelled = (type: string, el: Element) => !fireEvent(el, new Event(type, { bubbles: true, cancelable: true }));
    expect(cancelled('contextmenu', screen.getByText('plain'))).toBe(true);
    expect(cancelled('contextmenu', screen.getByText('row text'))).toBe(false);
    expect(cancelled('selectstart', screen.getByText('plain'))).toBe(true);
    expect(cancelled('selectstart', screen.getByText('free'))).toBe(false);
    expect(cancelled('selectstart', screen.getByLabelText('field'))).toBe(false);
    expect(cancelled('dragstart', screen.getByText('free'))).toBe(true);
    expect(cancelled('dragstart', screen.getByLabelText('field'))).toBe(false);
  });
});

describe('toast', () => {
  it('a second toast replaces the text and goes when the first one\'s timer fires', () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => toast.success('saved'));
    expect(screen.getByRole('status')).toHaveTextContent('saved');
    act(() => vi.advanceTimersByTime(2000));
    act(() => toast.error('failed'));
    expect(screen.getByRole('status')).toHaveTextContent('failed');
    expect(screen.getByRole('status')).toHaveAttribute('data-toast', 'error');
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('the close button hides it, and a new duration restarts the timer', () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => toast.success('one'));
    fireEvent.click(screen.getByRole('button', { name: '×' }));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => toast.success('two', 5000));
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByRole('status')).toHaveTextContent('two');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => hideToast());
  });
});

describe('root layout inside the shell', () => {
  async function mountLayout(lang: string) {
    vi.resetModules();
    const invoke = vi.fn(async (command: string) => (command === 'get_lang' ? lang : null));
    window.__TROVIA_INTERNALS__ = { invoke, listen: vi.fn(async () => vi.fn()) };
    const { ClientLayout } = await import('@/components/ClientLayout');
    const { useLanguage } = await import('@/lib/i18n/useLanguage');
    const Page = () => <p>{useLanguage().currentLanguage}</p>;
    return { invoke, ClientLayout, Page };
  }

  it('shows the window at mount, before any frame, and requests indexing once, 500 ms after the first', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const { invoke, ClientLayout, Page } = await mountLayout('en');
    const { rerender } = render(
      <ClientLayout>
        <Page />
      </ClientLayout>,
    );
    // The language, the account token and the deep links are read at mount too; not this test's concern.
    const other = new Set(['get_lang', 'get_stored_token', 'plugin:deep-link|get_current']);
    const sent = () => invoke.mock.calls.map(([c]) => c).filter((c) => !other.has(c));
    // A hidden window draws no frames, so showing it cannot wait for one.
    expect(sent()).toEqual(['show_main_window']);
    await act(() => vi.advanceTimersToNextFrame());
    expect(sent()).toEqual(['show_main_window']);
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(sent()).toEqual(['show_main_window']);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sent()).toEqual(['show_main_window', 'start_indexing']);
    rerender(
      <ClientLayout>
        <p>another route</p>
      </ClientLayout>,
    );
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(sent()).toEqual(['show_main_window', 'start_indexing']);
  });

  it('keeps the interface English when the back end stores "zh"', async () => {
    const { invoke, ClientLayout, Page } = await mountLayout('zh');
    await i18n.changeLanguage('zh');
    render(
      <ClientLayout>
        <Page />
      </ClientLayout>,
    );
    expect(await screen.findByText('en')).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith('get_lang', {});
  });
});
