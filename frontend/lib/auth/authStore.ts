// `AuthStore`: the sign-in state that the pages read, and its operations.
//
// Page storage ("auth-storage") holds {"state": {"user": …, "isAuthenticated": …}, "version": 0}
// and nothing else: never the token, whose durable copy is the desktop side's. The store's
// `token` comes from AuthClient's first token load; when that load finds none, the page is
// signed out whatever page storage said. Every token AuthClient stores or clears reaches this
// store too (sign-in, registration, OAuth sign-in return, sign-out), whoever asked for it.
//
// The sign-in ends only when the server rejects the token (HTTP 401 or 403, or the envelope
// code INVALID_TOKEN_CODE); a network failure or time-out keeps the signed-in state, so the
// local search keeps working offline.

import { createStore, useStore } from '@/lib/store';
import { ApiError, INVALID_TOKEN_CODE } from '@/lib/auth/envelope';
import { HttpError } from '@/lib/auth/http';
import {
  authClient,
  type LoginCredentials,
  type LoginReply,
  type OAuthCallbackParams,
  type RegisterForm,
  type RegisterReply,
} from '@/lib/auth/authClient';
import type { UserProfile } from '@/lib/auth/types';

export const AUTH_STORAGE_KEY = 'auth-storage';

export type AuthErrorCode = 'LOGIN_ERROR' | 'REGISTER_ERROR' | 'SESSION_EXPIRED';

export interface AuthError {
  message: string;
  code: AuthErrorCode;
}

export interface AuthState {
  user: UserProfile | null;
  token: string | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  error: AuthError | null;
}

interface Persisted {
  user: UserProfile | null;
  isAuthenticated: boolean;
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

// The persisted part, or the signed-out state when page storage holds nothing usable.
export function readPersisted(): Persisted {
  const signedOut = { user: null, isAuthenticated: false };
  try {
    const parsed = JSON.parse(storage()?.getItem(AUTH_STORAGE_KEY) ?? 'null') as { state?: unknown } | null;
    const state = parsed?.state as { user?: unknown; isAuthenticated?: unknown } | undefined;
    if (typeof state !== 'object' || state === null) return signedOut;
    const user = typeof state.user === 'object' && state.user !== null ? (state.user as UserProfile) : null;
    return { user, isAuthenticated: state.isAuthenticated === true };
  } catch {
    return signedOut;
  }
}

function persist(state: AuthState) {
  const record = { state: { user: state.user, isAuthenticated: state.isAuthenticated }, version: 0 };
  try {
    storage()?.setItem(AUTH_STORAGE_KEY, JSON.stringify(record));
  } catch (error) {
    console.error('保存登录状态失败:', error);
  }
}

export const authStore = createStore<AuthState>({
  ...readPersisted(),
  token: null,
  isLoading: false,
  error: null,
});
authStore.subscribe(() => persist(authStore.get()));
authClient.onTokenChange((token) => authStore.set({ token }));

// Settles once AuthClient's first token load has finished and the store has taken its result.
export const tokenLoaded: Promise<void> = authClient.ready.then(() => {
  const token = authClient.getToken();
  if (token) authStore.set({ token });
  else authStore.set({ token: null, user: null, isAuthenticated: false });
});

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

// Whether a failed call means that the server no longer accepts the token: AuthClient's
// mapped 401 and 403 or its envelope code, or ApiClient's unmapped HTTP error of either status.
export function isRejectedToken(error: unknown): boolean {
  if (error instanceof HttpError) return error.status === 401 || error.status === 403;
  if (!(error instanceof ApiError)) return false;
  return error.code === 'UNAUTHORIZED' || error.code === 'FORBIDDEN' || error.bizCode === INVALID_TOKEN_CODE;
}

const SIGNED_OUT = { user: null, token: null, isAuthenticated: false, isLoading: false };

// Ends the sign-in ("Session expired") when `error` says that the server rejects the token;
// any other failure, an unreachable server included, leaves it standing. Returns whether it
// ended it.
export function endSessionIfRejected(error: unknown): boolean {
  if (!isRejectedToken(error)) return false;
  authStore.set({ ...SIGNED_OUT, error: { message: 'Session expired', code: 'SESSION_EXPIRED' } });
  return true;
}

export async function login(credentials: LoginCredentials): Promise<LoginReply> {
  authStore.set({ isLoading: true, error: null });
  try {
    const reply = await authClient.login(credentials);
    authStore.set({ user: reply.user ?? null, token: reply.token, isAuthenticated: true, isLoading: false, error: null });
    return reply;
  } catch (error) {
    authStore.set({ ...SIGNED_OUT, error: { message: messageOf(error, 'Login failed'), code: 'LOGIN_ERROR' } });
    throw error;
  }
}

// Registering does not sign the user in; a token the server hands back is stored and held here
// too (through onTokenChange), so the next page load confirms it with the server.
export async function register(form: RegisterForm): Promise<RegisterReply> {
  authStore.set({ isLoading: true, error: null });
  try {
    const reply = await authClient.register(form);
    authStore.set({ isLoading: false, error: null });
    return reply;
  } catch (error) {
    authStore.set({ ...SIGNED_OUT, error: { message: messageOf(error, 'Registration failed'), code: 'REGISTER_ERROR' } });
    throw error;
  }
}

export async function logout(): Promise<void> {
  authStore.set({ isLoading: true });
  try {
    await authClient.logout();
  } catch (error) {
    console.error('Logout error:', error);
  } finally {
    authStore.set({ ...SIGNED_OUT, error: null });
  }
}

// Confirms the held token with the server and takes its user record. Never fails.
export async function refreshUser(): Promise<void> {
  await tokenLoaded;
  if (!authStore.get().token) return;
  authStore.set({ isLoading: true });
  try {
    const user = await authClient.getCurrentUser();
    authStore.set({ user, isAuthenticated: true, isLoading: false, error: null });
  } catch (error) {
    // Unreachable server: the sign-in stands until the server can say otherwise.
    if (!endSessionIfRejected(error)) authStore.set({ isLoading: false });
  }
}

// The OAuth sign-in return: the code goes to the server, the token it answers is stored by
// AuthClient (and so reaches this store), and the user record confirms the sign-in.
export async function completeOAuthSignIn(params: OAuthCallbackParams): Promise<void> {
  const { token } = await authClient.handleOAuthCallback(params);
  if (typeof token !== 'string' || token === '') return;
  await refreshUser();
}

export function clearError() {
  authStore.set({ error: null });
}

export function setLoading(isLoading: boolean) {
  authStore.set({ isLoading });
}

// The one view of the store that pages read.
export function useAuthStore() {
  const { user, isAuthenticated, isLoading, error } = useStore(authStore);
  return { user, isAuthenticated, isLoading, error, login, register, logout, refreshUser, clearError };
}
