import { createContext, useSyncExternalStore } from 'react';
import type { SearchParams } from '@/lib/search/params';
import type { CloudRow } from '@/lib/search/items';
import type { DataSourceType } from '@/lib/auth/types';

// The account server's source records are the account client's.
export type { DataSourceBinding, DataSourceType } from '@/lib/auth/types';

export interface CloudSearchPage {
  pageNo?: number;
  pageSize?: number;
  total?: number;
  rows?: CloudRow[];
}

// The account server's indexing state of the bound cloud sources.
export interface AccountStatus {
  allDatasourceStatus?: string;
  usedTotalDocCount?: number;
  usedTotalOnlyDocNameCount?: number;
}

export const CLOUD_STATUS_REPOLL_MS = 5000;

// What the search page needs of the account client: the sign-in state, the server's source
// types, the account's bindings and indexing state, and the cloud search. A build with an
// account server provides it at the root of the page tree through `CloudSourceContext`
// (lib/search/accountSource.ts); without a provider the page searches the local index alone.
export interface CloudSource {
  isSignedIn(): boolean;
  // Calls `listener` after each change of the sign-in state; returns the unsubscribe function.
  subscribe(listener: () => void): () => void;
  fetchSupportedTypes(): Promise<DataSourceType[]>;
  // The reply data of the bind list (`currentPage` 1, `pageSize` 1000).
  fetchBoundSources(): Promise<{ records?: unknown } | null | undefined>;
  fetchAccountStatus(): Promise<AccountStatus | null | undefined>;
  searchCloud(keyword: string, pageNo: number, pageSize: number, params: SearchParams): Promise<CloudSearchPage>;
}

export const CloudSourceContext = createContext<CloudSource | null>(null);

const noSource = () => () => {};

// Whether a user is signed in to `cloud`, followed as it changes; false without a source.
export function useCloudSignedIn(cloud: CloudSource | null): boolean {
  return useSyncExternalStore(
    cloud?.subscribe ?? noSource,
    () => cloud?.isSignedIn() ?? false,
    () => cloud?.isSignedIn() ?? false,
  );
}

export const CLOUD_SEARCH_PATH = '/supersearch/searchByKeyword';

// The body of a cloud search: the filters travel only when set, with exactly their own keys.
export function cloudSearchBody(keyword: string, pageNo: number, pageSize: number, params: SearchParams) {
  const body: Record<string, unknown> = { keyword, pageNo, pageSize };
  const f = params.filters;
  if (f) {
    const filters: Record<string, unknown> = {};
    for (const key of ['modifiedTime', 'size', 'extensions', 'excludeExtensions', 'sourceTypes', 'isDir'] as const)
      if (f[key] !== undefined) filters[key] = f[key];
    body.filters = filters;
  }
  if (params.sort) body.sort = params.sort;
  return body;
}

// The cloud search over the account client's request layer (`post` sends the body to
// CLOUD_SEARCH_PATH, resolves with the reply's data and rejects on a transport failure or a
// refused envelope, which the layer has already reported). It never fails: a failure yields
// an empty page.
export async function searchCloudThrough(
  post: (body: unknown) => Promise<CloudSearchPage>,
  keyword: string,
  pageNo = 0,
  pageSize = 10,
  params: SearchParams = {},
): Promise<CloudSearchPage> {
  try {
    const data = await post(cloudSearchBody(keyword, pageNo, pageSize, params));
    console.log('API搜索结果:', data);
    return data;
  } catch (error) {
    console.error('API搜索失败:', error);
    return { pageNo, pageSize, total: 0, rows: [] };
  }
}

const DRIVE_NAME = /google\s*drive/i;

// The icon of a source type: by its code, else by its name, else the generic document.
export function sourceIcon(type: Pick<DataSourceType, 'type' | 'name'>) {
  if (type.type === 10 || DRIVE_NAME.test(type.name)) return '/icons/drive.svg';
  if (type.type === 11 || /dropbox/i.test(type.name)) return '/icons/dropbox.svg';
  return '/file.svg';
}
