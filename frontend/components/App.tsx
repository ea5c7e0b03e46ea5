import { lazy, Suspense } from 'react';
import { Route, Routes } from 'react-router';
import { ClientLayout } from '@/components/ClientLayout';
import { AuthPage } from '@/pages/auth';
import { HomePage } from '@/pages/home';
import { NotFoundPage } from '@/pages/not-found';
import { SettingPage } from '@/pages/setting';

// The search page brings its own style sheet, so it is loaded as a chunk of its own.
const SearchPage = lazy(() => import('@/pages/search'));

export function App() {
  return (
    <ClientLayout>
      <Suspense>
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
