import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { AuthForm } from '@/components/auth/AuthForm';
import { PageFrame } from '@/components/PageFrame';
import { useGuestOnly } from '@/lib/auth/useAuthGuard';

// The sign-in page: for guests only (a signed-in user is sent on to the search page, and so is
// everybody in a build without an account server).
export function AuthPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { isLoading, isAllowed } = useGuestOnly();
  const toSearch = useCallback(() => navigate('/search'), [navigate]);

  if (isLoading) {
    return (
      <PageFrame page="auth" className="bg-[#2B2E39]">
        <div data-loading-view="" className="flex min-h-screen flex-col items-center justify-center gap-3">
          <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
          <p className="text-sm text-gray-300">{t('common.loading')}</p>
        </div>
      </PageFrame>
    );
  }
  // A signed-in user (or any visitor of a build without an account server) is on the way to /search.
  if (!isAllowed) return <PageFrame page="auth" className="bg-[#2B2E39]" />;
  return (
    <PageFrame page="auth" className="bg-[#2B2E39]">
      <AuthForm initialMode="login" onSuccess={toSearch} />
    </PageFrame>
  );
}
