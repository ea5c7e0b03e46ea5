// A build without an account server: every page opens without sign-in, nothing is requested
// from any address, no token is loaded, and the account views carry the notice instead.
import { render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { FIXTURE_USER } from '../fake-account-server.mjs';
import { SETTINGS_SHELL_REPLIES } from './settings-shell';

vi.mock('@/lib/auth/settings', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/auth/settings')>()),
  ACCOUNT_SERVER: '',
  ACCOUNT_API_BASE: '/api',
  HAS_ACCOUNT_SERVER: false,
}));

// Whole pages with their lazy parts: slow to compile on a busy machine.
const PAGE_TEST = { timeout: 30000 };

const NOTICE = /This build has no account features/;

// A page storage record left by an earlier signed-in build: it must not sign anybody in.
const signedIn = { state: { user: { name: 'Ann', email: FIXTURE_USER.email }, isAuthenticated: true }, version: 0 };

let fetchSpy: ReturnType<typeof vi.fn>;
let invoke: ReturnType<typeof vi.fn>;

const commands = () => invoke.mock.calls.map(([command]) => command as string);

beforeEach(() => {
  vi.resetModules();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.setItem('auth-storage', JSON.stringify(signedIn));
  fetchSpy = vi.fn(() => Promise.reject(new Error('no request may be sent')));
  vi.stubGlobal('fetch', fetchSpy);
  const answers: Record<string, unknown> = {
    ...SETTINGS_SHELL_REPLIES,
    get_stored_token: 'tok-left-behind',
  };
  invoke = vi.fn(async (command: string) => answers[command] ?? null);
  window.__TROVIA_INTERNALS__ = { invoke, listen: vi.fn(async () => vi.fn()) };
});

afterEach(() => {
  expect(fetchSpy).not.toHaveBeenCalled();
  expect(commands()).not.toContain('get_stored_token');
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__TROVIA_INTERNALS__;
  delete window.__deep_link_registered;
  localStorage.clear();
});

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}
const where = () => screen.getByTestId('where').textContent;

describe('guards without an account server', PAGE_TEST, () => {
  async function renderAt(path: string) {
    const { useRequireAuth } = await import('@/lib/auth/useAuthGuard');
    const { HomePage } = await import('@/pages/home');
    const { AuthPage } = await import('@/pages/auth');
    function Guarded({ name }: { name: string }) {
      const guard = useRequireAuth();
      return <div>{guard.isAllowed && !guard.isLoading ? `${name} shown` : 'waiting'}</div>;
    }
    render(
      <MemoryRouter initialEntries={[path]}>
        <Where />
        <Routes>
          <Route path="/" element={<HomePage />} />
          <Route path="/search" element={<Guarded name="search" />} />
          <Route path="/setting" element={<Guarded name="setting" />} />
          <Route path="/auth" element={<AuthPage />} />
        </Routes>
      </MemoryRouter>,
    );
  }

  it.each(['/search', '/setting'])('%s shows at once and stays', async (path) => {
    await renderAt(path);
    // Shown on the first render: no wait for a token or the server.
    expect(screen.getByText(`${path.slice(1)} shown`)).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(where()).toBe(path);
  });

  it('/auth sends the visitor on to /search', async () => {
    await renderAt('/auth');
    await waitFor(() => expect(where()).toBe('/search'));
    expect(screen.getByText('search shown')).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('the home view shows the notice and offers no sign-out', async () => {
    await renderAt('/');
    expect(await screen.findByText(NOTICE)).toBeInTheDocument();
    expect(where()).toBe('/');
    expect(screen.queryByText('退出登录')).toBeNull();
    expect(document.querySelector('[data-home-welcome]')).toBeNull();
  });
});

describe('account clients without an account server', () => {
  it('refuse every call at once, send nothing and hold no token', async () => {
    const { authClient } = await import('@/lib/auth/authClient');
    const { ApiClient } = await import('@/lib/auth/apiClient');
    const { tokenLoaded, authStore } = await import('@/lib/auth/authStore');
    await tokenLoaded;
    expect(authClient.getToken()).toBeNull();
    expect(authStore.get()).toMatchObject({ isAuthenticated: false, user: null, token: null });
    for (const call of [
      () => authClient.login({ email: FIXTURE_USER.email, password: FIXTURE_USER.password }),
      () => authClient.getCurrentUser(),
      () => authClient.sendVerificationCode(FIXTURE_USER.email),
      () => ApiClient.request({ method: 'POST', url: '/user-data-source/types' }),
      () => ApiClient.request({ method: 'GET', url: '/system/globalConfig' }),
    ]) {
      await expect(call()).rejects.toThrow('This build has no account server');
    }
    expect(commands()).not.toContain('log_from_frontend');
  });

  it('a sign-in return link only brings the window forward', async () => {
    const { beginAuthAttempt, isPendingAttempt } = await import('@/lib/auth/attempts');
    const { handleDeepLinkUrl } = await import('@/lib/auth/deepLink');
    const onReturn = vi.fn();
    beginAuthAttempt('st-1', { kind: 'binding', onReturn });
    handleDeepLinkUrl('trovia://oauth/callback?code=c1&state=st-1');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(onReturn).not.toHaveBeenCalled();
    expect(isPendingAttempt('st-1')).toBe(true);
    expect(commands()).toEqual(['show_main_window']);
  });
});

describe('settings page without an account server', PAGE_TEST, () => {
  async function openTab(tab: string) {
    const { default: SettingPage } = await import('@/pages/setting');
    render(
      <MemoryRouter initialEntries={[`/setting?tab=${tab}`]}>
        <Where />
        <Routes>
          <Route path="/setting" element={<SettingPage />} />
        </Routes>
      </MemoryRouter>,
    );
    await screen.findByRole('tablist');
    return document.querySelector('[data-setting-panel]') as HTMLElement;
  }

  it('the profile tab shows the notice and the local file count, and no sign-out', async () => {
    const panel = await openTab('profile');
    expect(await within(panel).findByText(NOTICE)).toBeInTheDocument();
    await waitFor(() => expect(panel.querySelector('[data-profile-indexed]')!.textContent).toBe('4,321'));
    expect(within(panel).queryByRole('button', { name: /Log Out|Sign Out|Logout/i })).toBeNull();
    expect(panel.querySelector('[data-profile-email]')).toBeNull();
  });

  it('the bindings tab shows the notice and loads no source types', async () => {
    const panel = await openTab('bindings');
    expect(await within(panel).findByText(NOTICE)).toBeInTheDocument();
    expect(panel.querySelector('[data-binding-card], [data-bindings-error], [data-bindings-empty]')).toBeNull();
  });

  it('the about tab keeps the update check but has no log upload or legal links', async () => {
    const panel = await openTab('about');
    await waitFor(() => expect(panel.querySelector('[data-app-version]')!.textContent).toBe('0.2.8'));
    expect(within(panel).getByRole('button', { name: 'Check for Updates' })).toBeInTheDocument();
    expect(panel.querySelector('[data-upload-log]')).toBeNull();
    expect(within(panel).queryByText('Terms of Service')).toBeNull();
  });

  it('the general tab is unchanged', async () => {
    const panel = await openTab('general');
    expect(await within(panel).findByText('Maximum results')).toBeInTheDocument();
  });
});
