import { useCallback, useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { changeLang, getLang } from '@/lib/bridge';

// Whether the user may switch the interface language. Off in this build: the interface stays
// English whatever the back end has stored.
export const LANGUAGE_SWITCH_ENABLED = false;

const SUPPORTED_LANGUAGES = ['zh', 'en'];

export function useLanguage() {
  const { i18n } = useTranslation();

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const stored = await getLang();
        if (!live) return;
        if (!LANGUAGE_SWITCH_ENABLED) {
          if (i18n.language !== 'en') await i18n.changeLanguage('en');
        } else if (stored && stored !== 'default' && stored !== i18n.language) {
          await i18n.changeLanguage(stored);
        }
      } catch (error) {
        console.error('Failed to initialize language:', error);
      }
    })();
    return () => {
      live = false;
    };
  }, [i18n]);

  const changeLanguage = useCallback(
    async (lang: string) => {
      try {
        await i18n.changeLanguage(lang);
        await changeLang(lang);
      } catch (error) {
        console.error('Failed to change language:', error);
        throw error;
      }
    },
    [i18n],
  );

  return {
    currentLanguage: i18n.language,
    changeLanguage,
    getCurrentLanguage: () => i18n.language,
    getSupportedLanguages: () => SUPPORTED_LANGUAGES,
  };
}
