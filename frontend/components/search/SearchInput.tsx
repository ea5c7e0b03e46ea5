import { useEffect, useRef } from 'react';
import { Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '@/lib/utils';

export const FIT_DEBOUNCE_MS = 100;
const LINE_PX = 24;
const MAX_FIT_PX = 240;
const WIDE_FIRST_LINE_PX = 470;

// The fitted height: one line, one more when the first line is wider than 470 px, plus one
// per 24 px the content overflows a single line; at most 240 px.
export function fittedHeight(firstLineWidth: number, scrollHeight: number) {
  const lines =
    1 + (firstLineWidth > WIDE_FIRST_LINE_PX ? 1 : 0) + Math.max(0, Math.floor((scrollHeight - LINE_PX) / LINE_PX));
  return Math.min(LINE_PX * lines, MAX_FIT_PX);
}

function AutoResizeTextarea({
  value,
  onChange,
  onKeyDown,
  onCompositionStart,
  onCompositionEnd,
  large,
}: {
  value: string;
  onChange: (value: string) => void;
  onKeyDown: (event: React.KeyboardEvent<HTMLTextAreaElement>) => void;
  onCompositionStart: () => void;
  onCompositionEnd: () => void;
  large: boolean;
}) {
  const { t } = useTranslation();
  const area = useRef<HTMLTextAreaElement>(null);
  const probe = useRef<HTMLSpanElement>(null);

  // The box takes the keyboard when it mounts (the idle view's box at start, the compact one
  // when the results view replaces it, so typing goes on across the switch) with the caret at
  // the end, and again whenever the window is shown or focused while nothing on the page has
  // focus.
  useEffect(() => {
    const take = () => {
      const el = area.current;
      if (!el) return;
      el.focus({ preventScroll: true });
      el.setSelectionRange(el.value.length, el.value.length);
    };
    const frame = requestAnimationFrame(take);
    const onWindowFocus = () => {
      const active = document.activeElement;
      if (!active || active === document.body || active === document.documentElement) take();
    };
    window.addEventListener('focus', onWindowFocus);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('focus', onWindowFocus);
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => {
      const el = area.current;
      const measure = probe.current;
      if (!el || !measure) return;
      el.style.height = 'auto';
      measure.textContent = value.split('\n')[0];
      el.style.height = `${fittedHeight(measure.offsetWidth, el.scrollHeight)}px`;
    }, FIT_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [value]);

  return (
    <>
      <textarea
        ref={area}
        id="search-textarea"
        rows={1}
        autoComplete="off"
        autoCapitalize="off"
        spellCheck={false}
        value={value}
        placeholder={t('search.input.placeholder')}
        aria-label={t('search.textarea.ariaLabel')}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        onCompositionStart={onCompositionStart}
        onCompositionEnd={onCompositionEnd}
        className={cn(
          'min-w-[200px] flex-1 resize-none overflow-y-auto bg-transparent text-white outline-none placeholder:text-gray-500',
          'max-h-[13.5rem]',
          large ? 'min-h-10 text-xl leading-10' : 'min-h-6 text-base leading-6',
        )}
      />
      <span
        ref={probe}
        aria-hidden
        className={cn('invisible absolute left-0 top-0 whitespace-pre', large ? 'text-xl' : 'text-base')}
      />
    </>
  );
}

// The search box: typing only edits the query; Enter outside an input-method composition
// submits it.
export function SearchInput({
  value,
  onChange,
  onSubmit,
  large = false,
}: {
  value: string;
  onChange: (value: string) => void;
  onSubmit: () => void;
  large?: boolean;
}) {
  const { t } = useTranslation();
  const composing = useRef(false);

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing.current || event.nativeEvent.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      onSubmit();
    } else if (event.key === 'Backspace' && value === '') {
      console.log(t('search.input.cleared'));
    }
  };

  // The box's own surface is the window's drag region; a plain click on it (or on the icon)
  // that moved nothing puts the caret into the text area.
  const box = (
    <div
      data-trovia-drag-region=""
      onClick={(event) => event.currentTarget.querySelector('textarea')?.focus()}
      className={cn(
        'group relative flex items-start gap-3 p-3',
        large
          ? 'rounded-2xl border border-white/10 bg-[var(--gray-18)] shadow-md transition-shadow hover:shadow-xl'
          : 'rounded-lg bg-[#202126]',
      )}
    >
      <Search
        className={cn(
          'shrink-0 text-gray-400 transition-colors group-hover:text-[var(--blue-primary)]',
          large ? 'mt-1.5 size-7' : 'size-5',
        )}
      />
      <AutoResizeTextarea
        value={value}
        onChange={onChange}
        onKeyDown={onKeyDown}
        onCompositionStart={() => (composing.current = true)}
        // The key that confirms a composition arrives after compositionend in some webviews;
        // it must not submit, so composition ends one task turn later.
        onCompositionEnd={() => setTimeout(() => (composing.current = false), 0)}
        large={large}
      />
    </div>
  );
  return large ? box : <div className="border-b border-[#272626] p-4">{box}</div>;
}
