// The sign-in guards of the pages: a page that needs a signed-in user sends anybody else to the
// sign-in page, and the sign-in page sends a signed-in user on to the search page.
//
// On first mount the guard asks AuthStore's `refreshUser` once (the server is asked only when a
// token is held); from then on it follows the store, so a sign-out or a rejected token while the
// page is open moves it too. Pages show their own loading view while `isLoading`.

import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useStore } from '@/lib/store';
import { authStore, refreshUser } from '@/lib/auth/authStore';

export interface AuthGuardOptions {
  redirectTo?: string;
  requireAuth?: boolean;
}

export interface AuthGuardState {
  isAuthenticated: boolean;
  isLoading: boolean;
  isInitialized: boolean;
}

export function useAuthGuard({ redirectTo = '/auth', requireAuth = true }: AuthGuardOptions = {}): AuthGuardState {
  const { isAuthenticated, isLoading } = useStore(authStore);
  const navigate = useNavigate();
  const [isInitialized, setInitialized] = useState(false);
  // One check per mounted guard, even when the effect runs twice (strict mode).
  const check = useRef<Promise<void> | null>(null);

  useEffect(() => {
    let live = true;
    check.current ??= refreshUser().catch((error) => console.error('Auth initialization failed:', error));
    void check.current.then(() => {
      if (live) setInitialized(true);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!isInitialized || isLoading) return;
    if (requireAuth && !isAuthenticated) navigate(redirectTo);
    else if (!requireAuth && isAuthenticated) navigate('/search');
  }, [isInitialized, isLoading, isAuthenticated, requireAuth, redirectTo, navigate]);

  return { isAuthenticated, isLoading: !isInitialized || (requireAuth && isLoading), isInitialized };
}

// For `/`, `/search` and `/setting`.
export function useRequireAuth(): AuthGuardState {
  return useAuthGuard({ requireAuth: true });
}

// For `/auth`.
export function useGuestOnly(): AuthGuardState {
  return useAuthGuard({ requireAuth: false });
}
