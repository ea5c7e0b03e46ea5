import { useEffect, useRef, useState } from 'react';
import { Languages } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { useLanguage } from '@/lib/i18n/useLanguage';

const LANGUAGES = [
  { value: 'zh', label: 'settings.chinese' },
  { value: 'en', label: 'settings.english' },
] as const;

// A small menu of the two interface languages.
export function LanguageToggle() {
  const { t } = useTranslation();
  const { currentLanguage, changeLanguage } = useLanguage();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = LANGUAGES.find((l) => l.value === currentLanguage) ?? LANGUAGES[0];

  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);

  return (
    <div ref={root} className="relative">
      <Button type="button" variant="ghost" size="sm" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Languages className="h-4 w-4" />
        {t(current.label)}
      </Button>
      {open && (
        <div role="menu" className="absolute right-0 z-50 mt-1 min-w-32 rounded-md border bg-popover p-1 shadow-md">
          {LANGUAGES.map((l) => (
            <button
              key={l.value}
              type="button"
              role="menuitem"
              className="block w-full cursor-pointer rounded px-3 py-1.5 text-left text-sm hover:bg-accent"
              onClick={() => {
                setOpen(false);
                changeLanguage(l.value).catch(() => {});
              }}
            >
              {t(l.label)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
