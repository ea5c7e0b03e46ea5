import { describe, expect, it, vi } from 'vitest';
import { FIXTURE_USER } from '../fake-account-server.mjs';
import { loadAuth, settle, useAuthSuite } from './auth-harness';

const consoleLines = useAuthSuite();

describe('reply envelope', () => {
  it.each([
    ['a bare list', [1, 2], [1, 2]],
    ['an object without _success', { rows: [] }, { rows: [] }],
    ['a text', 'plain', 'plain'],
    ['success with data', { _success: true, _data: { logServerUrl: 'https://l' } }, { logServerUrl: 'https://l' }],
    ['success with null data', { _success: true, _data: null }, null],
    ['success without data', { _success: true }, null],
  ])('%s', async (_name, body, result) => {
    const { server, ApiClient } = await loadAuth();
    server.override('/system/globalConfig', { status: 200, body });
    expect(await ApiClient.request({ method: 'GET', url: '/system/globalConfig' })).toEqual(result);
  });

  it('a refusal without _msg: "请求失败", its toast and the exact log line', async () => {
    const { server, client, toastStore, logLines } = await loadAuth();
    server.override('/user/login', { status: 200, body: { _success: false } });
    const { error } = await settle(client.authClient.login({ email: 'a@b.c', password: 'pw-1' }));
    expect(error.message).toBe('请求失败');
    expect(toastStore.get()).toMatchObject({ isVisible: true, type: 'error', message: '请求失败', duration: 3000 });
    expect(logLines()).toEqual(['error Auth API Failed - POST /user/login - Response: {"success":false,"message":"请求失败"}']);
  });

  it('ApiClient refusal: its prefix, code and data in the line, message only on the error', async () => {
    const { server, ApiClient, logLines } = await loadAuth({ storedToken: 't1' });
    server.override('/user-data-source/types', {
      status: 200,
      body: { _success: false, _msg: '无权访问', _code: '7', _data: { x: 1 } },
    });
    const { error } = await settle(ApiClient.request({ method: 'POST', url: '/user-data-source/types' }));
    expect(error.message).toBe('无权访问');
    expect(error.bizCode).toBeUndefined();
    expect(logLines()).toEqual([
      'error API Request Failed - POST /user-data-source/types - Response: {"success":false,"message":"无权访问","code":"7","data":{"x":1}}',
    ]);
  });

  it('the account-status refusal is logged without a toast', async () => {
    const { server, toastStore, logLines } = await loadAuth({ storedToken: 't1' });
    const { fetchAccountStatus, ACCOUNT_STATUS_PATH } = await import('@/lib/auth/paths');
    server.override(ACCOUNT_STATUS_PATH, { status: 200, body: { _success: false, _msg: 'busy' } });
    expect((await settle(fetchAccountStatus())).error.message).toBe('busy');
    expect(toastStore.get().isVisible).toBe(false);
    expect(logLines()).toHaveLength(1);
  });

  it('business code 2059 passes through as text; a numeric 2059 stays a number', async () => {
    const { server, client } = await loadAuth();
    server.expiredCodes.add('135790');
    const form = { email: FIXTURE_USER.email, verificationCode: '135790', newPassword: 'N3w-pass', confirmPassword: 'N3w-pass' };
    const expired = await settle(client.resetPasswordWithCode(form));
    expect(expired.error).toMatchObject({ message: '验证码已过期', bizCode: '2059', bizMsg: '验证码已过期' });
    expect(server.requestsTo('/api/user/forgot-password/reset')[0].body).toEqual({
      email: FIXTURE_USER.email,
      verificationCode: '135790',
      newPassword: 'N3w-pass',
    });
    server.override('/user/forgot-password/reset', { status: 200, body: { _success: false, _msg: 'x', _code: 2059 } });
    const numeric = await settle(client.resetPasswordWithCode(form));
    expect(numeric.error.bizCode).not.toBe('2059');
  });
});

describe('AuthClient transport failures', () => {
  // status, body, code, message
  const TABLE: [number, unknown, string, string][] = [
    [400, { message: 'bad field' }, 'INVALID_REQUEST', 'bad field'],
    [400, '', 'INVALID_REQUEST', '请求参数错误'],
    [401, { message: 'token expired' }, 'UNAUTHORIZED', 'token expired'],
    [401, '', 'UNAUTHORIZED', '未认证或已过期'],
    [403, { error: 'denied' }, 'FORBIDDEN', 'denied'],
    [403, '', 'FORBIDDEN', '没有权限'],
    [404, '', 'NOT_FOUND', '资源不存在'],
    [409, '', 'CONFLICT', '资源冲突'],
    [429, '', 'RATE_LIMIT', '请求过于频繁'],
    [500, '', 'SERVER_ERROR', '服务器错误'],
    [500, { message: 'db down' }, 'SERVER_ERROR', 'db down'],
    [418, '', 'UNKNOWN_ERROR', 'HTTP 418 错误'],
  ];
  it.each(TABLE)('status %i with body %j: %s "%s", no toast', async (status, body, code, message) => {
    const { server, client, toastStore } = await loadAuth({ storedToken: 't1' });
    server.override('/user/me', { status, body });
    const { error } = await settle(client.authClient.getCurrentUser());
    expect(error).toMatchObject({ code, message });
    expect(toastStore.get().isVisible).toBe(false);
  });

  it('logs a transport failure with the details built field by field', async () => {
    const { server, client, logLines } = await loadAuth({ storedToken: 't1' });
    server.override('/user/me', { status: 418, body: '' });
    await settle(client.authClient.getCurrentUser());
    expect(logLines()).toEqual([
      'error Auth API Network Error - POST /user/me - Details: {"url":"/user/me","method":"POST","message":"Request failed with status code 418","code":"ERR_BAD_REQUEST","status":418,"statusText":"I\'m a teapot"}',
    ]);
  });

  it('gives up after 15 s ("请求超时"); ApiClient waits without limit', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { server, client, ApiClient, logLines } = await loadAuth({ storedToken: 't1' });
    server.override('/user/me', { hang: true });
    server.override('/user-data-source/types', { hang: true });
    const me = settle(client.authClient.getCurrentUser());
    let apiSettled = false;
    void ApiClient.request({ method: 'POST', url: '/user-data-source/types' }).finally(() => (apiSettled = true));
    await vi.advanceTimersByTimeAsync(14999);
    expect(server.requests).toHaveLength(2);
    let meSettled = false;
    void me.then(() => (meSettled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(meSettled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await me).error).toMatchObject({ code: 'NETWORK_ERROR', message: '请求超时' });
    expect(logLines()[0]).toMatch(/^error Auth API Network Error - POST \/user\/me - Details: \{"url":"\/user\/me","method":"POST","message":"timeout of 15000ms exceeded","code":"ECONNABORTED"\}$/);
    await vi.advanceTimersByTimeAsync(600000);
    expect(apiSettled).toBe(false);
  });

  it('no reply at all: "网络错误" from AuthClient, the HTTP error "Network Error" from ApiClient', async () => {
    const { server, client, ApiClient } = await loadAuth({ storedToken: 't1' });
    server.override('/user/me', { drop: true });
    server.override('/user-data-source/types', { drop: true });
    expect((await settle(client.authClient.getCurrentUser())).error).toMatchObject({
      code: 'NETWORK_ERROR',
      message: '网络错误',
    });
    expect((await settle(ApiClient.request({ method: 'POST', url: '/user-data-source/types' }))).error).toMatchObject({
      message: 'Network Error',
      code: 'ERR_NETWORK',
    });
  });

  it('ApiClient hands a bad status on as "Request failed with status code <n>"', async () => {
    const { server, ApiClient } = await loadAuth();
    const { error } = await settle(ApiClient.request({ method: 'POST', url: '/user-data-source/types' }));
    expect(server.requests[0].authorization).toBeUndefined();
    expect(error).toMatchObject({ message: 'Request failed with status code 401', status: 401 });
  });
});

describe('token', () => {
  it('is sent raw, only when held; requests wait for the first load', async () => {
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const { server, ApiClient } = await loadAuth({ storedToken: 'tok-stored', tokenGate: gate });
    server.tokens.set('tok-stored', FIXTURE_USER.email);
    const early = ApiClient.request({ method: 'POST', url: '/user-data-source/types' });
    await new Promise((r) => setTimeout(r, 10));
    expect(server.requests).toHaveLength(0);
    open();
    await early;
    expect(server.requests[0].authorization).toBe('tok-stored');
  });

  it('signed out: no Authorization header; logout sends nothing and still clears the store', async () => {
    const { server, client, calls } = await loadAuth();
    await settle(client.authClient.getCurrentUser());
    expect(server.requests[0].authorization).toBeUndefined();
    await client.authClient.logout();
    expect(server.requestsTo('/api/user/logout')).toHaveLength(0);
    expect(calls.map((c) => c.command)).toContain('clear_stored_tokens');
  });

  it('register: mismatched passwords fail before any request; a returned token is stored', async () => {
    const { server, client, store, calls } = await loadAuth();
    const form = { name: 'Bo', email: 'bo@example.com', password: 'Pass1234', confirmPassword: 'Pass1235', verificationCode: '246810' };
    expect((await settle(client.authClient.register(form))).error.message).toBe('Passwords do not match');
    expect((await settle(client.resetPasswordWithCode({ email: 'x', verificationCode: '1', newPassword: 'a', confirmPassword: 'b' }))).error.message).toBe('两次输入的密码不一致');
    expect(server.requests).toHaveLength(0);
    await store.register({ ...form, confirmPassword: 'Pass1234' });
    const stored = calls.find((c) => c.command === 'store_token')!.args.token as string;
    expect(server.tokens.get(stored)).toBe('bo@example.com');
    expect(store.authStore.get()).toMatchObject({ token: stored, isAuthenticated: false, isLoading: false });
  });

  it('handleOAuthCallback: error and empty code fail before a request; a token is stored, AuthStore too', async () => {
    const { server, client, store, calls } = await loadAuth();
    expect((await settle(client.handleOAuthCallback({ error: 'access_denied', error_description: 'no' }))).error.message).toBe('no');
    expect((await settle(client.handleOAuthCallback({ code: '' }))).error.message).toBe('No authorization code received');
    expect(server.requests).toHaveLength(0);
    server.oauthCodes.set('c1', { state: 's1' });
    await client.handleOAuthCallback({ code: 'c1', state: 's1' });
    expect(server.requests[0].body).toEqual({ code: 'c1', state: 's1' });
    const stored = calls.filter((c) => c.command === 'store_token');
    expect(stored).toHaveLength(1);
    expect(store.authStore.get().token).toBe(stored[0].args.token);
  });
});

describe('AuthStore', () => {
  const secretsIn = (texts: string[], secrets: string[]) => texts.filter((t) => secrets.some((s) => t.includes(s)));

  it('sign-in and sign-out: auth-storage holds only the user and the flag, never the token', async () => {
    const { store, calls } = await loadAuth();
    await store.tokenLoaded;
    const reply = await store.login({ email: FIXTURE_USER.email, password: FIXTURE_USER.password });
    expect(calls.find((c) => c.command === 'store_token')!.args).toEqual({ token: reply.token });
    expect(store.authStore.get()).toMatchObject({ token: reply.token, isAuthenticated: true, isLoading: false, error: null });
    expect(JSON.parse(localStorage.getItem('auth-storage')!)).toEqual({
      state: { user: { id: 1, name: 'Ann', email: FIXTURE_USER.email }, isAuthenticated: true },
      version: 0,
    });
    await store.logout();
    expect(JSON.parse(localStorage.getItem('auth-storage')!)).toEqual({ state: { user: null, isAuthenticated: false }, version: 0 });
    expect(store.authStore.get()).toMatchObject({ token: null, user: null, isAuthenticated: false });
    const storage = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
    expect(secretsIn(storage, [reply.token, FIXTURE_USER.password])).toEqual([]);
  });

  it('tokens and passwords reach neither the console nor the back-end log', async () => {
    const { server, store, client, calls } = await loadAuth({ storedToken: 'tok-secret-1' });
    await store.tokenLoaded;
    server.override('/user/me', { drop: true });
    await store.refreshUser();
    server.override('/user/me', { status: 401, body: '' });
    await store.refreshUser();
    await settle(store.login({ email: FIXTURE_USER.email, password: 'wrong-Passw0rd' }));
    server.override('/user/login', { drop: true });
    await settle(store.login({ email: FIXTURE_USER.email, password: 'wrong-Passw0rd' }));
    server.override('/user/logout', { status: 500, body: '' });
    await store.logout();
    await settle(client.resetPasswordWithCode({ email: 'x', verificationCode: '1', newPassword: 'N-secret-9', confirmPassword: 'N-secret-9' }));
    const texts = [
      ...consoleLines.map((args) => args.map((a) => (a instanceof Error ? `${a.message} ${JSON.stringify(a)}` : JSON.stringify(a))).join(' ')),
      ...calls.filter((c) => c.command === 'log_from_frontend').map((c) => JSON.stringify(c.args)),
    ];
    expect(texts.length).toBeGreaterThan(3);
    expect(secretsIn(texts, ['tok-secret-1', 'wrong-Passw0rd', 'N-secret-9'])).toEqual([]);
  });

  it('a failed sign-in records LOGIN_ERROR and passes the failure on', async () => {
    const { store } = await loadAuth();
    const { error } = await settle(store.login({ email: FIXTURE_USER.email, password: 'nope' }));
    expect(error.message).toBe('邮箱或密码错误');
    expect(store.authStore.get()).toMatchObject({
      user: null,
      token: null,
      isAuthenticated: false,
      isLoading: false,
      error: { message: '邮箱或密码错误', code: 'LOGIN_ERROR' },
    });
  });

  const signedIn = { state: { user: { name: 'Ann', email: FIXTURE_USER.email }, isAuthenticated: true }, version: 0 };

  it.each([
    ['HTTP 401', { status: 401, body: { message: 'expired' } }, false],
    ['HTTP 403', { status: 403, body: '' }, false],
    ['the invalid-token envelope code', { status: 200, body: { _success: false, _msg: 'token invalid', _code: '401' } }, false],
    ['no reply', { drop: true }, true],
    ['HTTP 500', { status: 500, body: '' }, true],
  ] as const)('refreshUser answered with %s (reply %j) keeps the sign-in: %s', async (_name, reply, kept) => {
    const { server, store } = await loadAuth({ storedToken: 'tok-old', persisted: signedIn });
    server.override('/user/me', reply as never);
    await store.refreshUser();
    const state = store.authStore.get();
    expect(state.isAuthenticated).toBe(kept);
    expect(state.isLoading).toBe(false);
    if (kept) expect(state.user).toEqual(signedIn.state.user);
    else expect(state).toMatchObject({ user: null, token: null, error: { message: 'Session expired', code: 'SESSION_EXPIRED' } });
  });

  it('refreshUser with a good token takes the user; without one sends nothing and signs out', async () => {
    let h = await loadAuth({ storedToken: 'tok-good' });
    h.server.tokens.set('tok-good', FIXTURE_USER.email);
    await h.store.refreshUser();
    expect(h.store.authStore.get()).toMatchObject({ isAuthenticated: true, user: { name: 'Ann' } });

    let open!: () => void;
    h = await loadAuth({ persisted: signedIn, tokenGate: new Promise<void>((resolve) => (open = resolve)) });
    expect(h.store.authStore.get().isAuthenticated).toBe(true);
    const refreshed = h.store.refreshUser();
    open();
    await refreshed;
    expect(h.server.requests).toHaveLength(0);
    expect(h.store.authStore.get()).toMatchObject({ isAuthenticated: false, user: null });
    expect(JSON.parse(localStorage.getItem('auth-storage')!).state.isAuthenticated).toBe(false);
  });

  it('bad auth-storage JSON starts signed out', async () => {
    vi.resetModules();
    localStorage.setItem('auth-storage', '{not json');
    const { readPersisted } = await import('@/lib/auth/authStore');
    expect(readPersisted()).toEqual({ user: null, isAuthenticated: false });
  });
});

describe('account server address check', () => {
  it.each([
    ['', false, ''],
    ['   ', false, ''],
    ['https://api.example.test/', false, 'https://api.example.test'],
    ['https://api.example.test/base//', false, 'https://api.example.test/base'],
    ['http://127.0.0.1:14290', true, 'http://127.0.0.1:14290'],
    ['http://127.0.0.1:14290', false, Error],
    ['http://api.example.test', true, Error],
    ['ftp://api.example.test', true, Error],
    ['https://user:pw@api.example.test', false, Error],
    ['https://api.example.test/?a=1', false, Error],
    ['https://api.example.test/#x', false, Error],
    ['api.example.test', false, Error],
  ])('%j (loopback http allowed: %s) gives %s', async (address, allowLoopbackHttp, expected) => {
    const { checkAccountServer } = await import('@/lib/auth/serverAddress');
    const checked = checkAccountServer(address, allowLoopbackHttp);
    if (expected === Error) expect(checked).toBeInstanceOf(Error);
    else expect(checked).toBe(expected);
  });
});
