// The sign-in guards of the pages: a page that needs a signed-in user sends anybody else to the
// sign-in page, and the sign-in page sends a signed-in user on to the search page.
//
// On first mount the guard asks AuthStore's `refreshUser` once (the server is asked only when a
// token is held); from then on it follows the store, so a sign-out or a rejected token while the
// page is open moves it too. Pages show their own loading view while `isLoading`, and their
// content once `isAllowed`.
//
// A build without an account server has no sign-in: every page that needs one shows at once,
// and the sign-in page sends its visitor on to the search page.

import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useStore } from '@/lib/store';
import { authStore, refreshUser } from '@/lib/auth/authStore';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';

export interface AuthGuardOptions {
  redirectTo?: string;
  requireAuth?: boolean;
}

export interface AuthGuardState {
  isAuthenticated: boolean;
  isLoading: boolean;
  isInitialized: boolean;
  // Whether the page may show its content: a signed-in user (or a build without an account
  // server) for a page that needs one, a guest for the sign-in page.
  isAllowed: boolean;
}

export function useAuthGuard({ redirectTo = '/auth', requireAuth = true }: AuthGuardOptions = {}): AuthGuardState {
  const { isAuthenticated, isLoading } = useStore(authStore);
  const navigate = useNavigate();
  const [isInitialized, setInitialized] = useState(false);
  // One check per mounted guard, even when the effect runs twice (strict mode).
  const check = useRef<Promise<void> | null>(null);

  useEffect(() => {
    if (!HAS_ACCOUNT_SERVER) {
      if (!requireAuth) navigate('/search', { replace: true });
      return;
    }
    let live = true;
    check.current ??= refreshUser().catch((error) => console.error('Auth initialization failed:', error));
    void check.current.then(() => {
      if (live) setInitialized(true);
    });
    return () => {
      live = false;
    };
    // The guard's kind and the navigator stay the same for the life of a page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!HAS_ACCOUNT_SERVER || !isInitialized || isLoading) return;
    if (requireAuth && !isAuthenticated) navigate(redirectTo);
    else if (!requireAuth && isAuthenticated) navigate('/search');
  }, [isInitialized, isLoading, isAuthenticated, requireAuth, redirectTo, navigate]);

  if (!HAS_ACCOUNT_SERVER) return { isAuthenticated: false, isLoading: false, isInitialized: true, isAllowed: requireAuth };
  const loading = !isInitialized || (requireAuth && isLoading);
  return {
    isAuthenticated,
    isLoading: loading,
    isInitialized,
    isAllowed: !loading && (requireAuth ? isAuthenticated : !isAuthenticated),
  };
}

// For `/`, `/search` and `/setting`.
export function useRequireAuth(): AuthGuardState {
  return useAuthGuard({ requireAuth: true });
}

// For `/auth`.
export function useGuestOnly(): AuthGuardState {
  return useAuthGuard({ requireAuth: false });
}
