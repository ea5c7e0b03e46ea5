import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { FIXTURE_USER } from '../fake-account-server.mjs';
import { loadAuth, type AuthHarnessOptions, useAuthSuite } from './auth-harness';

useAuthSuite();

// The first test compiles the page's modules: slow on a busy machine.
const PAGE_TEST = { timeout: 30000 };

const signedIn = { state: { user: { name: 'Ann', email: FIXTURE_USER.email }, isAuthenticated: true }, version: 0 };

// Loads the client with a token the fake server accepts (or none) and renders `path` among a
// guarded page, a guest-only page, the home view and stand-ins for /auth and /search.
async function renderGuarded(path: string, options: AuthHarnessOptions & { validToken?: boolean } = {}) {
  const h = await loadAuth({ ...options, storedToken: options.validToken ? 'tok-valid' : options.storedToken });
  if (options.validToken) h.server.tokens.set('tok-valid', FIXTURE_USER.email);
  const { useAuthGuard } = await import('@/lib/auth/useAuthGuard');
  const { HomePage } = await import('@/pages/home');
  function Probe({ requireAuth }: { requireAuth: boolean }) {
    const guard = useAuthGuard({ requireAuth });
    return <div data-testid="probe">{guard.isLoading ? 'loading' : 'shown'}</div>;
  }
  function Where() {
    return <div data-testid="where">{useLocation().pathname}</div>;
  }
  render(
    <MemoryRouter initialEntries={[path]}>
      <Where />
      <Routes>
        <Route path="/" element={<HomePage />} />
        <Route path="/guarded" element={<Probe requireAuth />} />
        <Route path="/guest" element={<Probe requireAuth={false} />} />
        <Route path="/auth" element={<div>sign-in page</div>} />
        <Route path="/search" element={<div>search page</div>} />
      </Routes>
    </MemoryRouter>,
  );
  const where = () => screen.getByTestId('where').textContent;
  return { ...h, where };
}

describe('sign-in guards', PAGE_TEST, () => {
  it.each([
    ['a guarded page, signed out', '/guarded', false, '/auth'],
    ['the home view, signed out', '/', false, '/auth'],
    ['a guarded page, signed in', '/guarded', true, '/guarded'],
    ['a guest-only page, signed in', '/guest', true, '/search'],
    ['a guest-only page, signed out', '/guest', false, '/guest'],
  ])('%s (%s, signed in: %s) ends on %s', async (_name, path, validToken, landing) => {
    const { where, server } = await renderGuarded(path, { validToken, persisted: validToken ? undefined : signedIn });
    await waitFor(() => expect(where()).toBe(landing));
    if (landing === path) await screen.findByText(path === '/' ? 'Trovia' : 'shown');
    expect(server.requestsTo('/api/user/me')).toHaveLength(validToken ? 1 : 0);
  });

  it('moves a guarded page to /auth when the server rejects the stored token', async () => {
    const { where, store } = await renderGuarded('/guarded', { storedToken: 'tok-revoked', persisted: signedIn });
    await waitFor(() => expect(where()).toBe('/auth'));
    expect(store.authStore.get().error).toEqual({ message: 'Session expired', code: 'SESSION_EXPIRED' });
  });

  it('keeps a guarded page while the server is unreachable', async () => {
    const h = await loadAuth({ storedToken: 'tok-any', persisted: signedIn });
    h.server.override('/user/me', { drop: true });
    const { useRequireAuth } = await import('@/lib/auth/useAuthGuard');
    function Page() {
      return <div>{useRequireAuth().isLoading ? 'loading' : 'shown'}</div>;
    }
    render(
      <MemoryRouter initialEntries={['/guarded']}>
        <Routes>
          <Route path="/guarded" element={<Page />} />
          <Route path="/auth" element={<div>sign-in page</div>} />
        </Routes>
      </MemoryRouter>,
    );
    await screen.findByText('shown');
    expect(h.server.requestsTo('/api/user/me')).toHaveLength(1);
    expect(screen.queryByText('sign-in page')).toBeNull();
  });

  it('the home view greets the user and its sign-out ends on /auth', async () => {
    const { where, calls, server } = await renderGuarded('/', { validToken: true });
    await screen.findByText('欢迎回来，Ann');
    expect(screen.getByText('邮箱：ann@example.com')).toBeInTheDocument();
    expect(screen.getByText('文件搜索').closest('a')).toHaveAttribute('href', '/search');
    expect(screen.getByText('系统设置').closest('a')).toHaveAttribute('href', '/setting');
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await waitFor(() => expect(where()).toBe('/auth'));
    expect(server.requestsTo('/api/user/logout')[0].authorization).toBe('tok-valid');
    expect(calls.map((c) => c.command)).toContain('clear_stored_tokens');
  });

  it('the home view shows "用户" for a user without a name', async () => {
    const h = await renderGuarded('/', { validToken: true });
    h.server.users.get(FIXTURE_USER.email)!.name = '';
    await screen.findByText('欢迎回来，用户');
  });
});

// A fake shell whose deep-link event can be fired and whose current-URL call answers `current`.
async function loadDeepLinks(current: unknown = null, options: AuthHarnessOptions = {}) {
  const h = await loadAuth({
    ...options,
    replies: {
      'plugin:deep-link|get_current': () => {
        if (current instanceof Error) throw current;
        return current;
      },
      ...options.replies,
    },
  });
  const handlers: ((m: { event: string; payload: unknown }) => void)[] = [];
  window.__TROVIA_INTERNALS__!.listen = async (event, handler) => {
    if (event === 'deep-link://new-url') handlers.push(handler);
    return () => {};
  };
  const deepLink = await import('@/lib/auth/deepLink');
  const attempts = await import('@/lib/auth/attempts');
  const emit = async (...urls: string[]) => {
    for (const handler of handlers) handler({ event: 'deep-link://new-url', payload: urls });
    await act(() => new Promise((r) => setTimeout(r, 20)));
  };
  const shown = () => h.calls.filter((c) => c.command === 'show_main_window').length;
  return { ...h, deepLink, attempts, emit, handlers, shown };
}

describe('deep links', () => {
  // url, shows the window
  it.each([
    ['a state nobody started', 'trovia://oauth/callback?code=abc&state=forged', true],
    ['no state', 'trovia://oauth/callback?code=abc', true],
    ['no code', 'trovia://oauth/callback?state=st-1', false],
    ['an empty code', 'trovia://oauth/callback?code=&state=st-1', false],
    ['another host', 'trovia://other/callback?code=abc&state=st-1', false],
    ['another path', 'trovia://oauth/elsewhere?code=abc&state=st-1', false],
    ['another scheme', 'https://oauth/callback?code=abc&state=st-1', false],
    ['text that is no URL', 'not a url', false],
  ])('%s (%s) posts nothing; window shown: %s', async (_name, url, showsWindow) => {
    const h = await loadDeepLinks();
    h.attempts.beginAuthAttempt('st-1', { kind: 'signin' });
    h.deepLink.registerDeepLinkHandler();
    await h.emit(url);
    expect(h.server.requests).toEqual([]);
    expect(h.shown()).toBe(showsWindow ? 1 : 0);
  });

  it('a sign-in return of this document signs in once; the same link again does nothing', async () => {
    const h = await loadDeepLinks();
    h.server.oauthCodes.set('abc', { state: 'st-1' });
    h.attempts.beginAuthAttempt('st-1', { kind: 'signin' });
    h.deepLink.registerDeepLinkHandler();
    await h.emit('trovia://oauth/callback?code=abc&state=st-1');
    expect(h.server.requestsTo('/api/auth/oauth/callback').map((r) => r.body)).toEqual([{ code: 'abc', state: 'st-1' }]);
    const token = h.calls.find((c) => c.command === 'store_token')!.args.token;
    expect(h.store.authStore.get()).toMatchObject({ token, isAuthenticated: true, user: { name: 'Ann' } });
    await h.emit('trovia://oauth/callback?code=abc&state=st-1', 'trovia://oauth/callback?code=abd&state=st-1');
    expect(h.server.requestsTo('/api/auth/oauth/callback')).toHaveLength(1);
    expect(h.shown()).toBe(2);
  });

  it('a binding return goes to its own handler; a completed attempt no longer acts', async () => {
    const h = await loadDeepLinks();
    const onReturn = vi.fn();
    h.attempts.beginAuthAttempt('bind-7', { kind: 'binding', onReturn });
    h.attempts.beginAuthAttempt('bind-8', { kind: 'binding', onReturn });
    h.attempts.completeAuthAttempt('bind-8');
    h.deepLink.registerDeepLinkHandler();
    await h.emit('trovia://oauth/callback?code=c7&state=bind-7', 'trovia://oauth/callback?code=c8&state=bind-8');
    expect(onReturn.mock.calls).toEqual([[{ code: 'c7', state: 'bind-7' }]]);
    expect(h.server.requests).toEqual([]);
  });

  it('registers once per document and reads the URLs it was opened with', async () => {
    const h = await loadDeepLinks(['trovia://oauth/callback?code=abc&state=st-1', 42]);
    h.server.oauthCodes.set('abc', { state: 'st-1' });
    h.attempts.beginAuthAttempt('st-1', { kind: 'signin' });
    h.deepLink.registerDeepLinkHandler();
    h.deepLink.registerDeepLinkHandler();
    await h.emit();
    expect(h.handlers).toHaveLength(1);
    expect(h.calls.filter((c) => c.command === 'plugin:deep-link|get_current')).toHaveLength(1);
    expect(h.server.requestsTo('/api/auth/oauth/callback')).toHaveLength(1);
  });

  it('a failed current-URL call leaves the listener working', async () => {
    const h = await loadDeepLinks(new Error('no plugin'));
    h.attempts.beginAuthAttempt('st-2', { kind: 'signin' });
    h.server.oauthCodes.set('xyz', { state: 'st-2' });
    h.deepLink.registerDeepLinkHandler();
    await h.emit('trovia://oauth/callback?code=xyz&state=st-2');
    expect(h.server.requestsTo('/api/auth/oauth/callback')).toHaveLength(1);
  });

  it('an empty attempt state is refused', async () => {
    const h = await loadDeepLinks();
    expect(() => h.attempts.beginAuthAttempt('', { kind: 'signin' })).toThrow();
    expect(h.attempts.newAttemptState()).toMatch(/^[0-9a-f]{32}$/);
  });
});
