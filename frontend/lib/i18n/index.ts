import i18n from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { en } from './locales/en';
import { zh } from './locales/zh';
import { extraEn, extraZh } from './locales/extra';

export const resources = {
  zh: { translation: zh },
  en: { translation: en },
} as const;

type Group = Record<string, unknown>;

// A new table: `table` with each group of `extra` added to the group of the same name.
function withExtra(table: Record<string, Group>, extra: Record<string, Group>): Record<string, Group> {
  const merged = { ...table };
  for (const [group, texts] of Object.entries(extra)) merged[group] = { ...table[group], ...texts };
  return merged;
}

// Runs once when the module is first imported, before anything renders. The language is
// given, so the detector only records the language in force in page storage; a key missing
// from the table in force falls back to English, then to the caller's default, then to the key.
i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources: {
      zh: { translation: withExtra(zh, extraZh) },
      en: { translation: withExtra(en, extraEn) },
    },
    lng: 'en',
    fallbackLng: 'en',
    ns: ['translation'],
    defaultNS: 'translation',
    keySeparator: '.',
    nsSeparator: ':',
    // React escapes the finished text; escaping here as well would show entities.
    interpolation: { escapeValue: false },
    detection: { order: ['localStorage', 'navigator', 'htmlTag'], caches: ['localStorage'] },
    initAsync: false,
    showSupportNotice: false,
  })
  .catch((error: unknown) => console.error('i18n initialization failed:', error));

export default i18n;
