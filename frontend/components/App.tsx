import { lazy, Suspense } from 'react';
import { useTranslation } from 'react-i18next';
import { Route, Routes } from 'react-router';
import { ClientLayout } from '@/components/ClientLayout';
import { StartupScreen } from '@/components/StartupScreen';
import { AuthPage } from '@/pages/auth';
import { HomePage } from '@/pages/home';
import { NotFoundPage } from '@/pages/not-found';
import { SettingPage } from '@/pages/setting';

// The search page brings its own style sheet, so it is loaded as a chunk of its own.
const SearchPage = lazy(() => import('@/pages/search'));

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
