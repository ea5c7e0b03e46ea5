import { Globe, LogOut, UserRound } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { LANGUAGE_SWITCH_ENABLED, useLanguage } from '@/lib/i18n/useLanguage';
import { Button } from '@/components/ui/button';
import { shownFileCount, useIndexProgress } from '@/lib/indexProgress';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { formatCount } from '@/lib/format';

// The account row (e-mail, the change-password entry that is not offered yet, sign-out) and the
// number of local files in the index, from this tab's own poller. A build without an account
// server shows its notice in place of the account row.
export function ProfileTab({ email, onLogout, logoutDisabled }: { email: string | null | undefined; onLogout: () => void; logoutDisabled: boolean }) {
  const { t, i18n } = useTranslation();
  const { currentLanguage, changeLanguage } = useLanguage();
  const progress = useIndexProgress();
  const isZh = (currentLanguage ?? '').startsWith('zh');
  return (
    <div data-profile-tab="">
      <div className="mb-6 flex items-start justify-between">
        <div>
          <h2 className="flex items-center gap-2 text-lg font-semibold text-white">
            <UserRound className="size-5" />
            {t('profile.myAccount')}
          </h2>
          <p className="text-sm text-gray-400">{t('profile.userInfoDesc')}</p>
        </div>
        {LANGUAGE_SWITCH_ENABLED && (
          <Button type="button" variant="outline" size="sm" title={t('profile.languageToggle')} onClick={() => changeLanguage(isZh ? 'en' : 'zh').catch(() => {})}>
            <Globe className="size-4" />
            {isZh ? 'EN' : '中文'}
          </Button>
        )}
      </div>
      <section className="rounded-lg bg-[var(--gray-20)] p-6">
        {HAS_ACCOUNT_SERVER ? (
          <div className="flex items-center justify-between gap-4">
            <div className="min-w-0 truncate text-sm text-white">
              <span className="text-gray-400">{t('profile.account')}</span>：
              <span data-profile-email="">{email || '--'}</span>
            </div>
            <div className="flex shrink-0 gap-2">
              <Button type="button" variant="outline" size="sm" disabled>
                {t('profile.changePassword')}({t('common.comingSoon')})
              </Button>
              <Button type="button" variant="destructive" size="sm" disabled={logoutDisabled} onClick={onLogout}>
                <LogOut className="size-4" />
                {t('profile.logout')}
              </Button>
            </div>
          </div>
        ) : (
          <p data-no-account-server="" className="text-sm text-gray-300">
            {t('settings.noAccountServer')}
          </p>
        )}
        <div className="mt-5 border-t border-gray-700 pt-5 text-sm text-white">
          <span className="text-gray-400">{t('profile.usage.localIndexedFiles')}</span>：
          <span data-profile-indexed="">{formatCount(shownFileCount(progress), i18n.language)}</span>
        </div>
      </section>
    </div>
  );
}
