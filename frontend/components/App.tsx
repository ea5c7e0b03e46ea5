import { lazy, Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { Route, Routes } from 'react-router';
import { ClientLayout } from '@/components/ClientLayout';
import { StartupScreen } from '@/components/StartupScreen';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { accountCloudSource } from '@/lib/search/accountSource';
import { CloudSourceContext } from '@/lib/search/cloud';
import { AuthPage } from '@/pages/auth';
import { HomePage } from '@/pages/home';
import { NotFoundPage } from '@/pages/not-found';

// The search page brings its own style sheet and the settings page its controls, so each is
// loaded as a chunk of its own.
const SearchPage = lazy(() => import('@/pages/search'));
const SettingPage = lazy(() => import('@/pages/setting'));

// Only a build with an account server has a cloud side; any other searches the local index
// alone and sends nothing to any other origin.
const cloudSource = HAS_ACCOUNT_SERVER ? accountCloudSource : null;

export function App() {
  const { t } = useTranslation();
  return (
    <CloudSourceContext.Provider value={cloudSource}>
      <ClientLayout>
        {/* While a page's chunk loads, the startup screen stays, so the window is never empty. */}
        <Suspense fallback={<StartupScreen label={`${t('common.loading')}...`} />}>
          <Routes>
            <Route path="/" element={<HomePage />} />
            <Route path="/search" element={<SearchPage />} />
            <Route path="/setting" element={<SettingPage />} />
            <Route path="/auth" element={<AuthPage />} />
            <Route path="*" element={<NotFoundPage />} />
          </Routes>
        </Suspense>
      </ClientLayout>
    </CloudSourceContext.Provider>
  );
}
