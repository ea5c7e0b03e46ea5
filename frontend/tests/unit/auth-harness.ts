// Loads the account client afresh against the fake account server and a fake desktop shell.
// Shared by the account client's, guards' and about tab's suites.
import { afterEach, beforeEach, vi } from 'vitest';
import { createFakeAccountServer, FIXTURE_USER, type FakeAccountServer } from '../fake-account-server.mjs';

export interface ShellCall {
  command: string;
  args: Record<string, unknown>;
}

export interface AuthHarnessOptions {
  // What get_stored_token answers: a token, or undefined for the "nothing stored" error.
  storedToken?: string;
  // Resolves get_stored_token only when this promise does.
  tokenGate?: Promise<void>;
  // The auth-storage record present at page load.
  persisted?: unknown;
  // No shell at all: the page runs in web mode.
  webMode?: boolean;
  // Replies of the fake shell by command (a value or a function of the arguments).
  replies?: Record<string, unknown>;
}

export async function loadAuth(options: AuthHarnessOptions = {}) {
  vi.resetModules();
  localStorage.clear();
  if (options.persisted !== undefined) localStorage.setItem('auth-storage', JSON.stringify(options.persisted));
  const server: FakeAccountServer = createFakeAccountServer();
  vi.stubGlobal('fetch', server.fetch);
  const calls: ShellCall[] = [];
  delete window.__TROVIA_INTERNALS__;
  delete window.__TROVIA_OS_PLUGIN_INTERNALS__;
  if (!options.webMode) {
    window.__TROVIA_INTERNALS__ = {
      invoke: async (command, args) => {
        calls.push({ command, args });
        if (command === 'get_stored_token') {
          await options.tokenGate;
          if (options.storedToken === undefined) throw 'No auth token found';
          return options.storedToken;
        }
        const reply = options.replies?.[command];
        return typeof reply === 'function' ? reply(args) : (reply ?? null);
      },
      listen: async () => () => {},
    };
  }
  const client = await import('@/lib/auth/authClient');
  const store = await import('@/lib/auth/authStore');
  const { ApiClient } = await import('@/lib/auth/apiClient');
  const { toastStore } = await import('@/lib/toast');
  const logLines = () =>
    calls.filter((c) => c.command === 'log_from_frontend').map((c) => `${c.args.level} ${c.args.message}`);
  return { server, calls, client, store, ApiClient, toastStore, logLines };
}

// Settles the promise and reports how: {value} or {error}.
export async function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: any }> {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}

// Registers the hooks of a suite that loads the client: console quietened (its lines kept in
// the returned list), and the fake fetch, the shell and the deep-link mark removed after each test.
export function useAuthSuite(): unknown[][] {
  const lines: unknown[][] = [];
  beforeEach(() => {
    lines.length = 0;
    for (const level of ['log', 'warn', 'error', 'info', 'debug'] as const)
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(args));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    delete window.__TROVIA_INTERNALS__;
    delete window.__deep_link_registered;
  });
  return lines;
}

// For suites of guarded pages with a shell of their own: a fake account server, installed as
// fetch, that accepts `token` as the fixture user's. The shell answers get_stored_token with it.
export function acceptingAccountServer(token = 'tok-page') {
  const server = createFakeAccountServer();
  server.tokens.set(token, FIXTURE_USER.email);
  vi.stubGlobal('fetch', server.fetch);
  return { server, token };
}
