import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { StartupScreen } from '@/components/StartupScreen';

// The root layout of every route. The startup screen that the document was served with stays
// until the first animation frame after mount, then the page replaces it.
export function ClientLayout({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [ready, setReady] = useState(false);

  useEffect(() => {
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  return ready ? children : <StartupScreen label={`${t('common.loading')}...`} />;
}
