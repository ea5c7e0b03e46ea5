import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileView, PagedSearchResult } from '@/lib/bridge';
import type { CloudSearchPage, CloudSource } from '@/lib/search/cloud';
import { resultItemsOf, SearchController } from '@/lib/search/useSearch';

// A request whose reply the test hands in when it likes.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const file = (name: string): FileView => ({
  abs_path: `/d/${name}`,
  name,
  created_at: 1,
  mod_at: 1,
  size: 1,
  is_dir: false,
  content_snippet: null,
});
const localPage = (names: string[], total = names.length, tokenized = 'q q'): PagedSearchResult => ({
  page_no: 1,
  page_size: 20,
  total,
  rows: names.map(file),
  tokenized,
});

function setUp({ withCloud = true } = {}) {
  const local: ReturnType<typeof deferred<PagedSearchResult>>[] = [];
  const remote: ReturnType<typeof deferred<CloudSearchPage>>[] = [];
  const searchLocal = vi.fn(() => {
    const d = deferred<PagedSearchResult>();
    local.push(d);
    return d.promise;
  });
  const cloud: CloudSource = {
    isSignedIn: () => true,
    subscribe: () => () => {},
    fetchSupportedTypes: vi.fn(async () => [{ type: 10, name: 'Google Drive' }]),
    fetchBoundSources: vi.fn(async () => null),
    fetchAccountStatus: vi.fn(async () => null),
    searchCloud: vi.fn(() => {
      const d = deferred<CloudSearchPage>();
      remote.push(d);
      return d.promise;
    }),
  };
  const controller = new SearchController({
    searchLocal,
    cloud: withCloud ? cloud : null,
    translate: (key, fallback) => fallback ?? key,
  });
  return { controller, searchLocal, cloud, local, remote };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('SearchController', () => {
  it('sends both sources at once and merges them one by one into tabs with counts', async () => {
    const { controller, searchLocal, cloud, local, remote } = setUp();
    await controller.loadSupportedTypes();
    controller.setSearchValue('q');
    controller.handleSubmit({ pageNo: 1, pageSize: 20, sort: { field: 'modifiedTime', order: 'desc' } });
    expect(searchLocal).toHaveBeenCalledWith('q', 1, 20, { sort: { field: 'modifiedTime', order: 'desc' } });
    expect(cloud.searchCloud).toHaveBeenCalledWith('q', 1, 20, expect.objectContaining({ pageNo: 1 }));
    expect(controller.state).toMatchObject({ isLoadingLocal: true, isLoadingCloud: true, dataSources: [] });

    remote[0].resolve({ total: 0, rows: [{ name: 'c1', relativePath: '/c1', sourceType: 10 }, { name: 'c2', relativePath: '/c2' }] });
    await flush();
    expect(controller.state.isLoadingCloud).toBe(false);
    local[0].resolve(localPage(['l1', 'l2', 'l3'], 57, 'q Q'));
    await flush();
    const s = controller.state;
    expect(s.unifiedItems.map((i) => i.name)).toEqual(['l1', 'c1', 'l2', 'c2', 'l3']);
    // A total of 0 counts the rows in hand.
    expect(s.dataSources).toEqual([
      { id: 'cloud', name: '云端', type: 'api', count: 2 },
      { id: 'local', name: 'search.dataSource.localFiles', type: 'local', count: 57 },
    ]);
    expect(s.tokenized).toBe('q Q');
    expect(s.cloudRows[0].sourceTypeName).toBe('Google Drive');
    expect(resultItemsOf(s).map((i) => i.name)).toEqual(['c1', 'c2']);
    controller.handleDataSourceChange('local');
    expect(resultItemsOf(controller.state).map((i) => i.name)).toEqual(['l1', 'l2', 'l3']);
  });

  it('drops the replies of a replaced search even when they arrive last', async () => {
    const { controller, local, remote } = setUp();
    controller.handleSearch('first', true);
    controller.handleSearch('second', true);
    local[1].resolve(localPage(['new'], 1, 'second second'));
    remote[1].resolve({ total: 1, rows: [{ name: 'new cloud', relativePath: '/n' }] });
    await flush();
    local[0].resolve(localPage(['old'], 9, 'first first'));
    remote[0].resolve({ total: 9, rows: [{ name: 'old cloud', relativePath: '/o' }] });
    await flush();
    expect(controller.state.unifiedItems.map((i) => i.name)).toEqual(['new', 'new cloud']);
    expect(controller.state).toMatchObject({ localTotal: 1, cloudTotal: 1, tokenized: 'second second' });
  });

  it('a page change of one source clears the other flag and keeps the other rows', async () => {
    const { controller, searchLocal, cloud, local, remote } = setUp();
    controller.handleSearch('q', true);
    local[0].resolve(localPage(['l1'], 30));
    await flush();
    // The cloud reply of the first search is still out when the local tab asks for page 2.
    controller.handleSearch('q', true, { pageNo: 2, pageSize: 20 }, 'local');
    expect(controller.state).toMatchObject({ isLoadingLocal: true, isLoadingCloud: false });
    expect(searchLocal).toHaveBeenLastCalledWith('q', 2, 20, { filters: undefined, sort: undefined });
    expect(cloud.searchCloud).toHaveBeenCalledTimes(1);
    remote[0].resolve({ total: 5, rows: [{ name: 'late', relativePath: '/late' }] });
    local[1].resolve(localPage(['l21'], 30));
    await flush();
    expect(controller.state).toMatchObject({ isLoadingLocal: false, isLoadingCloud: false });
    expect(controller.state.unifiedItems.map((i) => i.name)).toEqual(['l21']);

    // A cloud page keeps the local rows and the last tokenized text.
    controller.handleSearch('q', true, { pageNo: 2, pageSize: 20 }, 'cloud');
    expect(controller.state.isLoadingLocal).toBe(false);
    remote[1].resolve({ total: 25, rows: [{ name: 'c21', relativePath: '/c21' }] });
    await flush();
    expect(controller.state.unifiedItems.map((i) => i.name)).toEqual(['l21', 'c21']);
    expect(controller.state.tokenized).toBe('q q');
    expect(searchLocal).toHaveBeenCalledTimes(2);
  });

  it('debounces: two calls within 300 ms send one search, and the list empties at the first', async () => {
    const { controller, searchLocal, local } = setUp();
    controller.handleSearch('q', true);
    local[0].resolve(localPage(['l1']));
    await flush();
    controller.handleSearch('q', false, { pageNo: 1, pageSize: 20 });
    expect(controller.state.unifiedItems).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    controller.handleSearch('q', false, { pageNo: 1, pageSize: 20, filters: { isDir: true } });
    await vi.advanceTimersByTimeAsync(299);
    expect(searchLocal).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(searchLocal).toHaveBeenCalledTimes(2);
    expect(searchLocal).toHaveBeenLastCalledWith('q', 1, 20, { filters: { isDir: true }, sort: undefined });
  });

  it('a local failure keeps the last total and clears its flag; a cloud reply without rows likewise', async () => {
    const { controller, local, remote } = setUp();
    controller.handleSearch('q', true);
    local[0].resolve(localPage(['a'], 4));
    remote[0].resolve({ total: 3, rows: [{ name: 'c', relativePath: '/c' }] });
    await flush();
    controller.handleSearch('q', true);
    local[1].reject('index closed');
    remote[1].resolve({ total: 8 } as CloudSearchPage);
    await flush();
    expect(console.error).toHaveBeenCalledWith('Local search error:', 'index closed');
    expect(console.error).toHaveBeenCalledWith('API search error:', expect.any(Error));
    expect(controller.state).toMatchObject({ isLoadingLocal: false, isLoadingCloud: false, localTotal: 4, cloudTotal: 3 });
    expect(controller.state.dataSources.map((d) => d.count)).toEqual([3, 4]);
  });

  it('a page number below 1 is raised to 1 for the local source', () => {
    const { controller, searchLocal } = setUp();
    controller.handleSearch('q', true, { pageNo: 0 });
    expect(searchLocal).toHaveBeenCalledWith('q', 1, 20, expect.anything());
  });

  it('without a cloud source only the local tab exists and is active', async () => {
    const { controller, local } = setUp({ withCloud: false });
    expect(controller.state.activeDataSource).toBe('local');
    controller.handleSearch('q', true);
    expect(controller.state.isLoadingCloud).toBe(false);
    local[0].resolve(localPage(['a']));
    await flush();
    expect(controller.state.dataSources.map((d) => d.id)).toEqual(['local']);
    expect(resultItemsOf(controller.state).map((i) => i.name)).toEqual(['a']);
  });

  it('dispose drops a pending debounce and the replies in flight', async () => {
    const { controller, searchLocal, local } = setUp();
    controller.handleSearch('q', true);
    controller.dispose();
    local[0].resolve(localPage(['late']));
    controller.handleSearch('q2', false);
    controller.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(searchLocal).toHaveBeenCalledTimes(1);
    expect(controller.state.unifiedItems).toEqual([]);
  });
});
