// The bindings tab's controller against the fake account server and a fake shell: loading,
// the OAuth bind flow through the loopback listener, unbind and the file picker.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import i18n from '@/lib/i18n';
import { FIXTURE_USER } from '../fake-account-server.mjs';
import { loadAuth } from './auth-harness';
import { formatUtcTimestamp } from '@/lib/format';

const TOKEN = 'tok-bindings';
const DRIVE = {
  type: 10,
  name: 'Google Drive',
  authorizeUrl: 'https://accounts.example.test/o/oauth2/auth?client_id=trovia&state=provider-10',
  state: 'server-state-10',
};
const DROPBOX = {
  type: 11,
  name: 'Dropbox',
  authorizeUrl: 'https://dropbox.example.test/oauth2/authorize?state=provider-11',
  state: 'server-state-11',
};
const RETURN_PAGE = '<html><head></head><body>return</body></html>';

// A signed-in page with a controller over the real account client, and a shell whose event
// channel the test drives.
async function setUp({ signedIn = true, replies = {} as Record<string, unknown> } = {}) {
  const auth = await loadAuth({
    storedToken: signedIn ? TOKEN : undefined,
    replies: { 'plugin:oauth|start': 14201, ...replies },
  });
  auth.server.tokens.set(TOKEN, FIXTURE_USER.email);
  auth.server.dataSourceTypes = [DRIVE, DROPBOX];
  await auth.store.refreshUser();

  const listeners = new Map<number, { event: string; handler: (m: { event: string; payload: unknown }) => void }>();
  let nextId = 1;
  const invoke = window.__TROVIA_INTERNALS__!.invoke;
  window.__TROVIA_INTERNALS__ = {
    invoke,
    listen: async (event, handler) => {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return () => {
        listeners.delete(id);
      };
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
  };
  const subscribers = (event: string) => [...listeners.values()].filter((l) => l.event === event).length;

  const toasts: [string, string][] = [];
  const notify = (message: string, type = 'success') => toasts.push([message, type]);
  const picker = { load: vi.fn(async () => {}), open: vi.fn() };
  const { bindingsDeps } = await import('@/lib/bindings/useBindings');
  const { BindingsController } = await import('@/lib/bindings/controller');
  const attempts = await import('@/lib/auth/attempts');
  const deps = {
    ...bindingsDeps(notify, i18n.getFixedT('en'), () => 'en'),
    fetchReturnPage: vi.fn(async () => RETURN_PAGE),
    loadPicker: picker.load,
    openPicker: picker.open,
  };
  const controller = new BindingsController(deps);
  const sent = (command: string) => auth.calls.filter((c) => c.command === command).map((c) => c.args);
  const posted = (path: string) => auth.server.requestsTo(`/api${path}`).map((r) => r.body);
  return { ...auth, controller, deps, emit, subscribers, toasts, picker, attempts, sent, posted };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// Waits until `check` holds, a few event-loop turns at most.
async function until(check: () => boolean) {
  for (let i = 0; i < 50 && !check(); i++) await flush();
  expect(check()).toBe(true);
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__TROVIA_INTERNALS__;
  localStorage.clear();
});

describe('loading the tab', () => {
  it('lists the types in server order and the bindings by type', async () => {
    const t = await setUp();
    t.server.bindings.push({ id: 7, type: 10, userEmail: 'ann@drive.test', lastSyncTime: '2025-01-02 03:04:05', owner: FIXTURE_USER.email });
    await t.controller.load();
    const state = t.controller.store.get();
    expect(state.types.map((x) => x.type)).toEqual([10, 11]);
    expect(state).toMatchObject({
      isLoading: false,
      error: null,
      bound: { 10: true },
      emails: { 10: 'ann@drive.test' },
      ids: { 10: 7 },
      lastSync: { 10: '2025-01-02 03:04:05' },
    });
    expect(t.posted('/user-data-source/bindList')).toEqual([{ currentPage: 1, pageSize: 1000 }]);
  });

  it('a failed bind list shows every type unbound, without a message', async () => {
    const t = await setUp();
    t.server.override('/user-data-source/bindList', { status: 500, body: {} });
    await t.controller.load();
    expect(t.controller.store.get()).toMatchObject({ error: null, bound: {}, isLoading: false });
    expect(t.controller.store.get().types).toHaveLength(2);
    expect(t.toasts).toEqual([]);
  });

  it('a failed type list is shown in place of the list and as an error toast', async () => {
    const t = await setUp();
    t.server.override('/user-data-source/types', { status: 200, body: { _success: false, _msg: '服务维护中' } });
    await t.controller.load();
    expect(t.controller.store.get()).toMatchObject({ error: '服务维护中', isLoading: false });
    expect(t.toasts).toContainEqual(['服务维护中', 'error']);
  });

  it('signed out: an empty list and no request', async () => {
    const t = await setUp({ signedIn: false });
    await t.controller.load();
    expect(t.controller.store.get()).toMatchObject({ types: [], isLoading: false, error: null });
    expect(t.server.requestsTo('/api/user-data-source/types')).toEqual([]);
  });
});

describe('binding', () => {
  it('round trip: listener, browser, the redirect with its state, one completion, the listener stopped', async () => {
    const t = await setUp();
    await t.controller.load();
    await t.controller.bind(DRIVE);
    expect(t.sent('plugin:oauth|cancel')).toEqual([{ port: 14201 }]);
    expect(t.sent('plugin:oauth|start')).toEqual([{ config: { ports: [14201], response: RETURN_PAGE, state: 'provider-10' } }]);
    expect(t.deps.fetchReturnPage).toHaveBeenCalledWith('en');
    expect(t.sent('plugin:opener|open_url')).toEqual([{ url: DRIVE.authorizeUrl }]);
    expect(t.controller.store.get().binding[10]).toBe(true);
    expect(t.attempts.isPendingAttempt('provider-10')).toBe(true);
    expect(t.subscribers('oauth://url')).toBe(1);

    t.emit('oauth://url', 'http://127.0.0.1:14201/?code=abc&state=provider-10');
    await until(() => t.controller.store.get().binding[10] === false);
    // The server's state of the type goes back with the code, not the provider's.
    expect(t.posted('/oauth2/callback')).toEqual([{ code: 'abc', state: 'server-state-10' }]);
    expect(t.toasts).toContainEqual(['Data source bound successfully', 'success']);
    expect(t.controller.store.get()).toMatchObject({ bound: { 10: true }, emails: { 10: 'drive-abc@example.test' } });
    expect(t.sent('plugin:oauth|cancel')).toEqual([{ port: 14201 }, { port: 14201 }]);
    expect(t.subscribers('oauth://url')).toBe(0);
    expect(t.attempts.isPendingAttempt('provider-10')).toBe(false);

    // The same redirect again (the event arriving twice) posts nothing more.
    t.emit('oauth://url', 'http://127.0.0.1:14201/?code=abc&state=provider-10');
    await flush();
    expect(t.posted('/oauth2/callback')).toHaveLength(1);
    // Nothing of the redirect reached the console or page storage.
    const written = [console.log, console.error, console.warn].flatMap((f) => vi.mocked(f).mock.calls.flat().map(String));
    expect(written.filter((line) => line.includes('abc'))).toEqual([]);
    expect(JSON.stringify({ ...localStorage })).not.toContain('abc');
  });

  it.each([
    ['a wrong state', 'http://127.0.0.1:14201/?code=abc&state=forged'],
    ['no state', 'http://127.0.0.1:14201/?code=abc'],
    ['no code', 'http://127.0.0.1:14201/?state=provider-10'],
    ['an empty code', 'http://127.0.0.1:14201/?code=&state=provider-10'],
    ['no URL at all', 'not a url'],
  ])('a redirect with %s posts nothing, stops the listener, and the flag waits for the watchdog', async (_name, url) => {
    const t = await setUp();
    await t.controller.load();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await t.controller.bind(DRIVE);
    t.emit('oauth://url', url);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.posted('/oauth2/callback')).toEqual([]);
    expect(t.sent('plugin:oauth|cancel')).toEqual([{ port: 14201 }, { port: 14201 }]);
    expect(t.subscribers('oauth://url')).toBe(0);
    expect(t.attempts.isPendingAttempt('provider-10')).toBe(false);
    expect(t.controller.store.get().binding[10]).toBe(true);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(t.controller.store.get().binding[10]).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.controller.store.get().binding[10]).toBe(false);
    expect(t.toasts).toEqual([]);
  });

  it('the return deep link, should it come first, completes the attempt once', async () => {
    const t = await setUp();
    await t.controller.load();
    await t.controller.bind(DRIVE);
    const attempt = t.attempts.takeAuthAttempt('provider-10');
    expect(attempt?.kind).toBe('binding');
    attempt!.onReturn!({ code: 'xyz', state: 'provider-10' });
    t.emit('oauth://url', 'http://127.0.0.1:14201/?code=xyz&state=provider-10');
    await until(() => t.controller.store.get().binding[10] === false);
    expect(t.posted('/oauth2/callback')).toEqual([{ code: 'xyz', state: 'server-state-10' }]);
    expect(t.subscribers('oauth://url')).toBe(0);
  });

  it('a second type ends the first attempt: its redirect is the second one only', async () => {
    const t = await setUp();
    await t.controller.load();
    await t.controller.bind(DRIVE);
    await t.controller.bind(DROPBOX);
    expect(t.subscribers('oauth://url')).toBe(1);
    expect(t.attempts.isPendingAttempt('provider-10')).toBe(false);
    t.emit('oauth://url', 'http://127.0.0.1:14201/?code=d1&state=provider-11');
    await until(() => t.controller.store.get().binding[11] === false);
    expect(t.posted('/oauth2/callback')).toEqual([{ code: 'd1', state: 'server-state-11' }]);
  });

  it('a second type clicked while the first is still starting: only the second listener starts', async () => {
    const t = await setUp();
    await t.controller.load();
    let releaseFirst!: (page: string) => void;
    t.deps.fetchReturnPage.mockImplementationOnce(() => new Promise((resolve) => (releaseFirst = resolve)));
    const first = t.controller.bind(DRIVE);
    await flush();
    const second = t.controller.bind(DROPBOX);
    releaseFirst(RETURN_PAGE);
    await Promise.all([first, second]);
    expect(t.sent('plugin:oauth|start')).toHaveLength(1);
    expect(t.sent('plugin:opener|open_url')).toEqual([{ url: DROPBOX.authorizeUrl }]);
    expect(t.subscribers('oauth://url')).toBe(1);
    expect([t.attempts.isPendingAttempt('provider-10'), t.attempts.isPendingAttempt('provider-11')]).toEqual([false, true]);
  });

  it.each([
    ['the port is taken', { 'plugin:oauth|start': () => Promise.reject('address in use') }, false],
    ['the browser does not open', { 'plugin:opener|open_url': () => Promise.reject('no browser') }, true],
  ])('%s: "open failed", the flag cleared, the listener not left behind', async (_name, replies, started) => {
    const t = await setUp({ replies });
    await t.controller.load();
    await t.controller.bind(DRIVE);
    expect(t.toasts).toEqual([['Failed to open authorization page', 'error']]);
    expect(t.controller.store.get().binding[10]).toBe(false);
    expect(t.subscribers('oauth://url')).toBe(0);
    expect(t.attempts.isPendingAttempt('provider-10')).toBe(false);
    expect(t.sent('plugin:opener|open_url').length).toBe(started ? 1 : 0);
  });

  it('without a return page the listener answers with its own', async () => {
    const t = await setUp();
    t.deps.fetchReturnPage.mockResolvedValue(undefined as never);
    await t.controller.bind(DRIVE);
    expect(t.sent('plugin:oauth|start')).toEqual([{ config: { ports: [14201], state: 'provider-10' } }]);
  });

  it.each([
    ['an empty authorisation URL', { ...DRIVE, authorizeUrl: '' }, true, []],
    ['a signed-out user', DRIVE, false, [['Please login first', 'error']]],
  ])('%s: nothing is started', async (_name, type, signedIn, toasts) => {
    const t = await setUp({ signedIn });
    await t.controller.bind(type);
    expect(t.sent('plugin:oauth|start')).toEqual([]);
    expect(t.toasts).toEqual(toasts);
  });
});

describe('binding in a plain browser', () => {
  it.each([
    ['an https address opens in a new tab', DRIVE.authorizeUrl, [[DRIVE.authorizeUrl, '_blank', 'noopener,noreferrer']], []],
    ['any other scheme is refused', 'javascript:alert(1)', [], [['Failed to open authorization page', 'error']]],
  ])('%s', async (_name, authorizeUrl, opened, toasts) => {
    const auth = await loadAuth({ webMode: true });
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const { bindingsDeps } = await import('@/lib/bindings/useBindings');
    const { BindingsController } = await import('@/lib/bindings/controller');
    const shown: [string, string][] = [];
    const deps = { ...bindingsDeps((m, type = 'success') => shown.push([m, type]), i18n.getFixedT('en'), () => 'en'), isSignedIn: () => true };
    await new BindingsController(deps).bind({ ...DRIVE, authorizeUrl });
    await flush();
    expect(open.mock.calls).toEqual(opened);
    expect(shown).toEqual(toasts);
    expect(auth.calls).toEqual([]);
  });
});

describe('unbinding', () => {
  it('posts the id of the fresh record, refreshes and reports', async () => {
    const t = await setUp();
    t.server.bindings.push({ id: 31, type: 10, userEmail: 'a@d.test', lastSyncTime: null, owner: FIXTURE_USER.email });
    await t.controller.load();
    await t.controller.unbind(10);
    expect(t.posted('/user-data-source/unbind')).toEqual([{ id: 31 }]);
    expect(t.controller.store.get()).toMatchObject({ bound: {}, unbinding: { 10: false } });
    expect(t.toasts).toEqual([['Unlink successfully', 'success']]);
  });

  it('a type no longer in the bind list posts nothing and says nothing', async () => {
    const t = await setUp();
    t.server.bindings.push({ id: 31, type: 10, userEmail: '', lastSyncTime: null, owner: FIXTURE_USER.email });
    await t.controller.load();
    t.server.bindings.length = 0;
    await t.controller.unbind(10);
    expect(t.posted('/user-data-source/unbind')).toEqual([]);
    expect(t.toasts).toEqual([]);
    expect(t.controller.store.get().unbinding[10]).toBe(false);
  });
});

describe('selecting files', () => {
  it('fetches the picker configuration, opens the picker and posts the picked ids and names', async () => {
    const t = await setUp();
    t.server.bindings.push({ id: 5, type: 10, userEmail: '', lastSyncTime: null, owner: FIXTURE_USER.email });
    await t.controller.load();
    await t.controller.selectFiles(10);
    expect(t.posted('/oauth2/getGooglePickerConfig')).toEqual([{ userDataSourceId: 5 }]);
    expect(t.picker.open.mock.calls[0][0]).toEqual({ appId: 'fake-app', appPickerKey: 'fake-picker-key', accessToken: 'drive-access-5' });
    expect(t.controller.store.get().picking[10]).toBe(false);

    const onPicked = t.picker.open.mock.calls[0][1];
    onPicked({ count: 2, folders: [{ id: 'f', name: 'Docs' }], files: [{ id: 'd', name: 'a.pdf' }] });
    await until(() => t.toasts.length > 0);
    expect(t.posted('/user-data-source/addGoogleAuthFiles')).toEqual([
      { userDataSourceId: 5, folders: [{ id: 'f', name: 'Docs' }], files: [{ id: 'd', name: 'a.pdf' }] },
    ]);
    expect(t.toasts).toEqual([['2 files selected', 'success']]);
    // The configuration (an access token of the drive) went nowhere else.
    const written = [console.log, console.error, console.warn].flatMap((f) => vi.mocked(f).mock.calls.flat().map(String));
    expect(written.filter((line) => line.includes('drive-access'))).toEqual([]);
    expect(t.calls.filter((c) => JSON.stringify(c.args).includes('drive-access'))).toEqual([]);
    expect(JSON.stringify({ ...localStorage })).not.toContain('drive-access');
  });

  it('without a binding id: "not found" and no server call', async () => {
    const t = await setUp();
    await t.controller.load();
    await t.controller.selectFiles(10);
    expect(t.toasts).toEqual([['Data source ID not found', 'error']]);
    expect(t.server.requestsTo('/api/oauth2/getGooglePickerConfig')).toEqual([]);
  });

  it('a picker that cannot load reports its message', async () => {
    const t = await setUp();
    t.server.bindings.push({ id: 5, type: 10, userEmail: '', lastSyncTime: null, owner: FIXTURE_USER.email });
    await t.controller.load();
    t.picker.load.mockRejectedValue(new Error('Failed to load Google API script'));
    await t.controller.selectFiles(10);
    expect(t.toasts).toEqual([['Failed to load Google API script', 'error']]);
    expect(t.picker.open).not.toHaveBeenCalled();
    expect(t.controller.store.get().picking[10]).toBe(false);
  });
});

describe('last-sync time', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    ['2025-01-02 03:04:05', '2025-01-02 11:04:05'],
    ['2025-01-02T03:04:05Z', '2025-01-02 11:04:05'],
    ['2025-01-02T03:04:05+08:00', '2025-01-02 03:04:05'],
    [Date.UTC(2025, 0, 2, 3, 4, 5), '2025-01-02 11:04:05'],
    ['', ''],
    [null, ''],
    ['yesterday', ''],
  ])('%j shows as %j at UTC+8', (value, shown) => {
    process.env.TZ = 'Asia/Shanghai';
    expect(formatUtcTimestamp(value)).toBe(shown);
  });
});
