import { lazy, Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { Route, Routes } from 'react-router';
import { ClientLayout } from '@/components/ClientLayout';
import { StartupScreen } from '@/components/StartupScreen';
import { AuthPage } from '@/pages/auth';
import { HomePage } from '@/pages/home';
import { NotFoundPage } from '@/pages/not-found';

// The search page brings its own style sheet and the settings page its controls, so each is
// loaded as a chunk of its own.
const SearchPage = lazy(() => import('@/pages/search'));
const SettingPage = lazy(() => import('@/pages/setting'));

export function App() {
  const { t } = useTranslation();
  return (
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
  );
}
