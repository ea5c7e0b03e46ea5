// The account build's cloud source over the fake account server: what each call sends, and how
// a failure of each kind reaches the page and the sign-in.
import { describe, expect, it } from 'vitest';
import { FIXTURE_USER, type FakeReply } from '../fake-account-server.mjs';
import { loadAuth, useAuthSuite } from './auth-harness';

useAuthSuite();

const signedIn = { state: { user: { name: 'Ann', email: FIXTURE_USER.email }, isAuthenticated: true }, version: 0 };

// A page of the account build, signed in with a token the fake server accepts.
async function loadSource() {
  const harness = await loadAuth({ storedToken: 'tok-ann', persisted: signedIn });
  harness.server.tokens.set('tok-ann', FIXTURE_USER.email);
  await harness.store.tokenLoaded;
  const { accountCloudSource } = await import('@/lib/search/accountSource');
  return { ...harness, source: accountCloudSource };
}

const SEARCH = '/supersearch/searchByKeyword';
const SORT = { field: 'modifiedTime', order: 'desc' } as const;

describe('account cloud source', () => {
  it('searches with the token, the body of the parameters, and hands back the reply data', async () => {
    const { server, source } = await loadSource();
    server.searchRows = [{ name: 'plan.gdoc', relativePath: '/Drive/plan.gdoc', sourceType: 10 }];
    const filters = { sourceTypes: [10], isDir: false, extensions: ['pdf'] };
    expect(await source.searchCloud('plan', 1, 20, { filters, sort: SORT, pageNo: 1, pageSize: 20 })).toEqual({
      pageNo: 1,
      pageSize: 20,
      total: 1,
      rows: server.searchRows,
    });
    expect(server.requestsTo(`/api${SEARCH}`)).toEqual([
      {
        method: 'POST',
        path: `/api${SEARCH}`,
        authorization: 'tok-ann',
        body: { keyword: 'plan', pageNo: 1, pageSize: 20, filters, sort: SORT },
      },
    ]);
  });

  it('reads the types, the bind list and the account status at their paths', async () => {
    const { server, source } = await loadSource();
    server.bindings.push({ id: 3, type: 10, userEmail: 'd@example.test', owner: FIXTURE_USER.email });
    expect(await source.fetchSupportedTypes()).toEqual(server.dataSourceTypes);
    expect(await source.fetchBoundSources()).toMatchObject({ records: [{ id: 3, type: 10 }] });
    expect(await source.fetchAccountStatus()).toEqual(server.accountStatus);
    expect(server.requestsTo('/api/user-data-source/bindList')[0].body).toEqual({ currentPage: 1, pageSize: 1000 });
    expect(server.requests.map((r) => r.authorization)).toEqual(['tok-ann', 'tok-ann', 'tok-ann']);
  });

  const EMPTY = { pageNo: 1, pageSize: 20, total: 0, rows: [] };

  // The controller takes a page without rows for a failed reply (tested there).
  it.each<[string, FakeReply, unknown, string | null, boolean]>([
    ['no reply', { drop: true }, EMPTY, null, true],
    ['HTTP 500', { status: 500, body: '' }, EMPTY, null, true],
    ['a refused envelope', { status: 200, body: { _success: false, _msg: '搜索服务繁忙' } }, EMPTY, '搜索服务繁忙', true],
    ['a reply without rows', { status: 200, body: { _success: true, _data: { total: 3 } } }, { total: 3 }, null, true],
    ['HTTP 401', { status: 401, body: { message: 'token expired' } }, EMPTY, null, false],
    ['HTTP 403', { status: 403, body: '' }, EMPTY, null, false],
  ])('a search answered with %s (%j) gives %j, toast %j, still signed in: %j', async (_name, reply, page, toast, kept) => {
    const { server, source, store, toastStore } = await loadSource();
    server.override(SEARCH, reply);
    expect(await source.searchCloud('plan', 1, 20, { sort: SORT })).toEqual(page);
    expect(toastStore.get().isVisible ? toastStore.get().message : null).toBe(toast);
    expect(store.authStore.get().isAuthenticated).toBe(kept);
    if (!kept) expect(store.authStore.get().error).toEqual({ message: 'Session expired', code: 'SESSION_EXPIRED' });
  });

  it('a rejected token on the status poll signs out too; a failed poll otherwise keeps the sign-in', async () => {
    const { server, source, store } = await loadSource();
    server.override('/user-data-source/accountStatus', { drop: true });
    await expect(source.fetchAccountStatus()).rejects.toThrow('Network Error');
    expect(store.authStore.get().isAuthenticated).toBe(true);
    server.override('/user-data-source/accountStatus', { status: 401, body: '' });
    await expect(source.fetchAccountStatus()).rejects.toThrow('Request failed with status code 401');
    expect(store.authStore.get()).toMatchObject({ isAuthenticated: false, user: null, token: null });
  });

  it('follows the sign-in state', async () => {
    const { source, store } = await loadSource();
    let changes = 0;
    const stop = source.subscribe(() => changes++);
    expect(source.isSignedIn()).toBe(true);
    await store.logout();
    expect(source.isSignedIn()).toBe(false);
    expect(changes).toBeGreaterThan(0);
    stop();
  });
});
