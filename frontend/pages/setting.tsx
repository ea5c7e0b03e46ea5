import { useCallback, useState } from 'react';
import { Info, Settings } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSearchParams } from 'react-router';
import { PageFrame } from '@/components/PageFrame';
import { Sidebar } from '@/components/Sidebar';
import { Toast } from '@/components/Toast';
import { AboutTab } from '@/components/settings/AboutTab';
import { GeneralTab } from '@/components/settings/GeneralTab';
import { GlobHelpDialog } from '@/components/settings/GlobHelpDialog';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { useIndexProgress } from '@/lib/indexProgress';
import { DEFAULT_TOAST_DURATION, type ToastType } from '@/lib/toast';
import { useSettings } from '@/lib/useSettings';

// The tabs in the order of the list; `?tab=` selects one. A value naming no tab here selects
// none and leaves the panel empty.
export const SETTING_TABS = [
  { value: 'general', label: 'settings.general', Icon: Settings },
  { value: 'about', label: 'about.title', Icon: Info },
] as const;
export const DEFAULT_SETTING_TAB = 'general';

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

export default function SettingPage() {
  const { t } = useTranslation();
  const [params, setParams] = useSearchParams();
  const tab = params.get('tab') ?? DEFAULT_SETTING_TAB;
  const [toast, setToast] = useState<PageToast>({ isVisible: false, message: '', type: 'success' });
  const notify = useCallback((message: string, type: ToastType = 'success') => setToast({ isVisible: true, message, type }), []);
  const [globHelpOpen, setGlobHelpOpen] = useState(false);
  // The page's own poller, which a re-index hurries; the general tab shows its own.
  const { resetBackoff } = useIndexProgress();
  const settings = useSettings(notify, resetBackoff);

  return (
    <PageFrame page="setting" className="bg-[#2B2E39]">
      {settings.isLoading ? (
        <LoadingView />
      ) : (
        <div className="flex h-screen">
          <Sidebar currentPage="setting" />
          <Tabs
            orientation="vertical"
            value={tab}
            onValueChange={(next) => setParams({ tab: next }, { replace: true })}
            className="flex min-w-0 flex-1 flex-row gap-0"
          >
            <TabsList className="sticky top-0 flex h-screen w-60 shrink-0 flex-col items-stretch justify-start gap-1 rounded-none bg-[var(--gray-20)] p-2">
              {SETTING_TABS.map(({ value, label, Icon }) => (
                <TabsTrigger
                  key={value}
                  value={value}
                  className="h-9 w-full flex-none justify-start gap-2 px-3 text-gray-300 hover:bg-white/10 data-[state=active]:bg-[var(--blue-primary)] data-[state=active]:text-white"
                >
                  <Icon className="size-4" />
                  {t(label)}
                </TabsTrigger>
              ))}
            </TabsList>
            <div data-setting-panel="" className="min-w-0 flex-1 overflow-y-auto p-8">
              <TabsContent value="general">
                <GeneralTab settings={settings} onGlobHelp={() => setGlobHelpOpen(true)} />
              </TabsContent>
              <TabsContent value="about" className="h-full">
                <AboutTab notify={notify} />
              </TabsContent>
            </div>
          </Tabs>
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
