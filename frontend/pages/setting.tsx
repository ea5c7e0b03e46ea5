import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { PageFrame } from '@/components/PageFrame';
import { Sidebar } from '@/components/Sidebar';
import { Toast } from '@/components/Toast';
import { AboutTab } from '@/components/settings/AboutTab';
import { BindingsTab } from '@/components/settings/BindingsTab';
import { GeneralTab } from '@/components/settings/GeneralTab';
import { GlobHelpDialog } from '@/components/settings/GlobHelpDialog';
import { ProfileTab } from '@/components/settings/ProfileTab';
import { SettingsTabList } from '@/components/settings/SettingsTabList';
import { Tabs, TabsContent } from '@/components/ui/tabs';
import { useAuthStore } from '@/lib/auth/authStore';
import { useRequireAuth } from '@/lib/auth/useAuthGuard';
import { useIndexProgress } from '@/lib/indexProgress';
import { DEFAULT_TOAST_DURATION, type ToastType } from '@/lib/toast';
import { useSettings, type SettingsController } from '@/lib/useSettings';

// `?tab=` selects the tab shown first; without it, the profile.
export const DEFAULT_SETTING_TAB = 'profile';

// After a sign-out the page leaves for the sign-in page this long after its toast.
export const SIGN_OUT_DELAY_MS = 1000;

interface PageToast {
  isVisible: boolean;
  message: string;
  type: ToastType;
}

function LoadingView() {
  const { t } = useTranslation();
  return (
    <div data-loading-view="" className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-[#2B2E39]">
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
      <h1 className="text-base font-medium text-white">{t('common.loading')}</h1>
      <p className="text-sm text-gray-400">{t('settings.subtitle')}</p>
    </div>
  );
}

// The tab list and the shown panel. A click switches the panel and leaves the address alone;
// the page rebuilds this view, starting from the query's tab, whenever the address changes.
function SettingTabs({
  initialTab,
  settings,
  notify,
  onGlobHelp,
  email,
  onLogout,
  logoutDisabled,
}: {
  initialTab: string;
  settings: SettingsController;
  notify: (message: string, type?: ToastType) => void;
  onGlobHelp: () => void;
  email: string | null | undefined;
  onLogout: () => void;
  logoutDisabled: boolean;
}) {
  const [tab, setTab] = useState(initialTab);
  return (
    <Tabs orientation="vertical" value={tab} onValueChange={setTab} className="flex min-w-0 flex-1 flex-row gap-0">
      <SettingsTabList />
      <div data-setting-panel="" className="min-w-0 flex-1 overflow-y-auto p-8">
        <TabsContent value="profile">
          <ProfileTab email={email} onLogout={onLogout} logoutDisabled={logoutDisabled} />
        </TabsContent>
        <TabsContent value="bindings">
          <BindingsTab onShowToast={notify} />
        </TabsContent>
        <TabsContent value="general">
          <GeneralTab settings={settings} onGlobHelp={onGlobHelp} />
        </TabsContent>
        <TabsContent value="about" className="h-full">
          <AboutTab notify={notify} />
        </TabsContent>
      </div>
    </Tabs>
  );
}

export default function SettingPage() {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const queryTab = new URLSearchParams(location.search).get('tab') ?? DEFAULT_SETTING_TAB;
  const guard = useRequireAuth();
  const { user, logout } = useAuthStore();
  const [toast, setToast] = useState<PageToast>({ isVisible: false, message: '', type: 'success' });
  const notify = useCallback((message: string, type: ToastType = 'success') => setToast({ isVisible: true, message, type }), []);
  const [globHelpOpen, setGlobHelpOpen] = useState(false);
  // The page's own poller, which a re-index hurries; the general tab shows its own.
  const { resetBackoff } = useIndexProgress();
  const settings = useSettings(notify, resetBackoff);

  // Signing out cannot fail. The guard usually leaves for /auth as soon as the sign-in is gone;
  // the delayed navigation covers the case where it has not. Only window "main" shows pages, so
  // there is no other window to close.
  const signOut = async () => {
    await logout();
    notify(t('auth.logoutSuccess'));
    setTimeout(() => navigate('/auth'), SIGN_OUT_DELAY_MS);
  };

  return (
    <PageFrame page="setting" className="bg-[#2B2E39]">
      {settings.isLoading || guard.isLoading ? (
        <LoadingView />
      ) : (
        <div className="flex h-screen">
          <Sidebar currentPage="setting" />
          <SettingTabs
            key={location.key}
            initialTab={queryTab}
            settings={settings}
            notify={notify}
            onGlobHelp={() => setGlobHelpOpen(true)}
            email={user?.email}
            onLogout={() => void signOut()}
            logoutDisabled={guard.isLoading}
          />
        </div>
      )}
      <Toast
        message={toast.message}
        type={toast.type}
        isVisible={toast.isVisible}
        duration={DEFAULT_TOAST_DURATION}
        onClose={() => setToast((current) => ({ ...current, isVisible: false }))}
      />
      {globHelpOpen && <GlobHelpDialog onClose={() => setGlobHelpOpen(false)} />}
    </PageFrame>
  );
}
