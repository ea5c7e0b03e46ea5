import { lazy, Suspense, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';
import { Route, Routes } from 'react-router';
import { ClientLayout } from '@/components/ClientLayout';
import { StartupScreen } from '@/components/StartupScreen';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { accountCloudSource } from '@/lib/search/accountSource';
import { CloudSourceContext } from '@/lib/search/cloud';

// Each route's page is a chunk of its own, so that a document's first frame needs only its own
// page's code: the rest (the settings' controls, the sign-in forms) loads when it is first shown.
// The page of the address the document was opened at starts to load with this module, beside
// React's first render, instead of at the page's own first render. A page whose chunk has
// arrived renders at once: suspending on it would keep the startup screen up for React's
// hold-back of a revealed fallback (300 ms) after the page was ready.
type PageModule = { default: ComponentType };
function routePage(load: () => Promise<PageModule>) {
  let loading: Promise<PageModule> | undefined;
  let loaded: ComponentType | undefined;
  const start = () =>
    (loading ??= load().then((module) => {
      loaded = module.default;
      return module;
    }));
  const Lazy = lazy(start);
  function Page() {
    const Loaded = loaded;
    return Loaded ? <Loaded /> : <Lazy />;
  }
  return { start, Page };
}

const pages = {
  '/': routePage(() => import('@/pages/home').then((m) => ({ default: m.HomePage }))),
  '/search': routePage(() => import('@/pages/search')),
  '/setting': routePage(() => import('@/pages/setting')),
  '/auth': routePage(() => import('@/pages/auth').then((m) => ({ default: m.AuthPage }))),
};
const notFound = routePage(() => import('@/pages/not-found').then((m) => ({ default: m.NotFoundPage })));
(pages[window.location.pathname as keyof typeof pages] ?? notFound).start();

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
            {Object.entries(pages).map(([path, { Page }]) => (
              <Route key={path} path={path} element={<Page />} />
            ))}
            <Route path="*" element={<notFound.Page />} />
          </Routes>
        </Suspense>
      </ClientLayout>
    </CloudSourceContext.Provider>
  );
}
