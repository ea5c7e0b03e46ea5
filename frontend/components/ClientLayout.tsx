import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { InteractionGuard, useKeyboardFilter } from '@/components/InteractionGuard';
import { StartupScreen } from '@/components/StartupScreen';
import { ToastHost } from '@/components/Toast';
import { registerDeepLinkHandler } from '@/lib/auth/deepLink';
import { isWebMode, showMainWindow, startIndexing } from '@/lib/bridge';

// Indexing starts this long after the first frame, so that the first page paints first.
export const START_INDEXING_DELAY_MS = 500;

// The root layout of every route. The startup screen that the document was served with stays
// until the first animation frame after mount, then the page replaces it. At mount the
// window is shown (every route, so a visitor sent to the sign-in page sees it too), and
// after the first frame indexing is requested once per document. Deep links are handled from
// the first mount on, once per document.
export function ClientLayout({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [ready, setReady] = useState(false);
  const indexingRequested = useRef(false);
  useKeyboardFilter();

  useEffect(() => {
    // The window is hidden until this call, and a hidden window draws no frames: asking for
    // it to be shown cannot wait for the first one.
    if (!isWebMode) showMainWindow().catch((error) => console.error('showMainWindow error:', error));
    registerDeepLinkHandler();
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    if (!ready || indexingRequested.current) return;
    indexingRequested.current = true;
    const timer = setTimeout(() => {
      startIndexing().catch((error) => console.error('Failed to start indexing:', error));
    }, START_INDEXING_DELAY_MS);
    return () => {
      // Unmounted before it fired: a later mount schedules it afresh.
      clearTimeout(timer);
      indexingRequested.current = false;
    };
  }, [ready]);

  return (
    <>
      <InteractionGuard />
      <ToastHost />
      {ready ? children : <StartupScreen label={`${t('common.loading')}...`} />}
    </>
  );
}
