import { useContext, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { searchLocal, type FileView, type PagedSearchResult } from '@/lib/bridge';
import { createStore, useStore, type Store } from '@/lib/store';
import { CloudSourceContext, useCloudSignedIn, type CloudSource, type DataSourceType } from '@/lib/search/cloud';
import { cloudItem, interleave, localItem, normaliseCloudRow, type CloudRow, type ResultItem } from '@/lib/search/items';
import type { DataSourceId, SearchParams } from '@/lib/search/params';

export const SEARCH_DEBOUNCE_MS = 300;

export type SearchMode = 'both' | 'local' | 'cloud';

export interface DataSourceTab {
  id: DataSourceId;
  name: string;
  type: 'api' | 'local';
  count: number;
}

export interface SearchState {
  searchValue: string;
  localRows: FileView[];
  cloudRows: CloudRow[];
  unifiedItems: ResultItem[];
  localTotal: number;
  cloudTotal: number;
  tokenized: string;
  isLoadingLocal: boolean;
  isLoadingCloud: boolean;
  activeDataSource: DataSourceId;
  dataSources: DataSourceTab[];
  supportedTypes: DataSourceType[];
}

interface AbortMark {
  aborted: boolean;
}

export interface SearchControllerDeps {
  searchLocal: (kw: string, pageNo: number, pageSize: number, params: SearchParams) => Promise<PagedSearchResult>;
  // Absent when no account client is there: the page then has the local tab alone.
  cloud: CloudSource | null;
  translate: (key: string, fallback?: string) => string;
}

// The search page's controller: sends a query to the local index and the cloud search side
// by side, keeps each source's rows, totals and loading flag, and merges both into result
// items and tabs. Only the latest search's replies are applied; older ones are dropped when
// they arrive.
export class SearchController {
  readonly store: Store<SearchState>;
  private typeNames = new Map<number, string>();
  private debounce: ReturnType<typeof setTimeout> | undefined;
  private current: AbortMark | undefined;

  constructor(private readonly deps: SearchControllerDeps) {
    this.store = createStore<SearchState>({
      searchValue: '',
      localRows: [],
      cloudRows: [],
      unifiedItems: [],
      localTotal: 0,
      cloudTotal: 0,
      tokenized: '',
      isLoadingLocal: false,
      isLoadingCloud: false,
      activeDataSource: deps.cloud ? 'cloud' : 'local',
      dataSources: [],
      supportedTypes: [],
    });
  }

  get state() {
    return this.store.get();
  }

  async loadSupportedTypes() {
    const cloud = this.deps.cloud;
    if (!cloud?.isSignedIn()) return;
    try {
      const types = await cloud.fetchSupportedTypes();
      const list = Array.isArray(types) ? types : [];
      this.typeNames = new Map(list.map((t) => [t.type, t.name]));
      this.store.set({ supportedTypes: list });
    } catch (error) {
      console.error('Failed to fetch supported data source types', error);
    }
  }

  setSearchValue = (value: string) => this.store.set({ searchValue: value });

  handleDataSourceChange = (id: DataSourceId) => this.store.set({ activeDataSource: id });

  handleSubmit = (params: SearchParams) => {
    console.log(`${this.deps.translate('search.actions.submitSearch')}:`, this.state.searchValue);
    this.handleSearch(this.state.searchValue, true, params, 'both');
  };

  handleSearch = (keyword: string, immediate = false, params: SearchParams = {}, mode: SearchMode = 'both') => {
    this.cancelPending();
    this.store.set({ searchValue: keyword });
    if (mode === 'both') this.store.set({ localRows: [], cloudRows: [], unifiedItems: [], dataSources: [] });
    const mark: AbortMark = { aborted: false };
    this.current = mark;
    const run = () => {
      try {
        this.run(keyword, mark, params, mode);
      } catch (error) {
        console.error('Search failed:', error);
        this.store.set({ isLoadingLocal: false, isLoadingCloud: false });
      }
    };
    if (immediate) run();
    else this.debounce = setTimeout(run, SEARCH_DEBOUNCE_MS);
  };

  // Cancels the pending debounce and marks the search in flight, so its replies are dropped.
  dispose() {
    this.cancelPending();
  }

  private cancelPending() {
    if (this.debounce !== undefined) clearTimeout(this.debounce);
    this.debounce = undefined;
    if (this.current) this.current.aborted = true;
  }

  private run(keyword: string, mark: AbortMark, params: SearchParams, mode: SearchMode) {
    if (mark.aborted) return;
    const cloud = this.deps.cloud;
    const sendLocal = mode !== 'cloud';
    const sendCloud = mode !== 'local' && cloud !== null;
    // A source this run does not send has no reply coming that this run would apply; a flag
    // left set by the replaced search would stay on for ever.
    this.store.set({ isLoadingLocal: sendLocal, isLoadingCloud: sendCloud });
    try {
      const request = { filters: params.filters, sort: params.sort };
      if (sendLocal) {
        const pageNo = Math.max(1, params.pageNo ?? 1);
        this.deps
          .searchLocal(keyword, pageNo, params.pageSize ?? 20, request)
          .then((reply) => {
            if (mark.aborted) return;
            this.store.set({
              localRows: Array.isArray(reply?.rows) ? reply.rows : [],
              localTotal: Number(reply?.total) || 0,
              ...(typeof reply?.tokenized === 'string' ? { tokenized: reply.tokenized } : {}),
              isLoadingLocal: false,
            });
            this.merge();
          })
          .catch((error) => {
            if (mark.aborted) return;
            console.error('Local search error:', error);
            this.store.set({ isLoadingLocal: false });
            this.merge();
          });
      }
      if (sendCloud) {
        cloud
          .searchCloud(keyword, params.pageNo ?? 0, params.pageSize ?? 20, params)
          .then((page) => {
            if (mark.aborted) return;
            try {
              if (!Array.isArray(page.rows)) throw new Error('the reply has no rows');
              this.store.set({
                cloudRows: page.rows.map((row) => normaliseCloudRow(row, this.typeNames)),
                cloudTotal: Number(page.total) || 0,
              });
            } catch (error) {
              console.error('API search error:', error);
            }
            this.store.set({ isLoadingCloud: false });
            this.merge();
          })
          .catch((error) => {
            if (mark.aborted) return;
            console.error('API search error:', error);
            this.store.set({ isLoadingCloud: false });
            this.merge();
          });
      }
    } catch (error) {
      if (mark.aborted) return;
      console.error('search error:', error);
      this.store.set({ isLoadingLocal: false, isLoadingCloud: false });
    }
  }

  private merge() {
    const s = this.state;
    const unifiedItems = interleave(s.localRows.map(localItem), s.cloudRows.map(cloudItem));
    const count = (total: number, rows: unknown[]) => (total === 0 ? rows.length : total);
    const dataSources: DataSourceTab[] = [];
    if (this.deps.cloud)
      dataSources.push({
        id: 'cloud',
        name: this.deps.translate('search.dataSource.cloud', '云端'),
        type: 'api',
        count: count(s.cloudTotal, s.cloudRows),
      });
    dataSources.push({
      id: 'local',
      name: this.deps.translate('search.dataSource.localFiles'),
      type: 'local',
      count: count(s.localTotal, s.localRows),
    });
    const activeDataSource = dataSources.some((d) => d.id === s.activeDataSource)
      ? s.activeDataSource
      : dataSources[0].id;
    this.store.set({ unifiedItems, dataSources, activeDataSource });
  }
}

export function resultItemsOf(state: Pick<SearchState, 'unifiedItems' | 'activeDataSource'>) {
  const source = state.activeDataSource === 'cloud' ? 'api' : 'local';
  return state.unifiedItems.filter((item) => item.source === source);
}

export function useSearch() {
  const { t } = useTranslation();
  const cloud = useContext(CloudSourceContext);
  const [controller] = useState(
    () =>
      new SearchController({
        searchLocal,
        cloud,
        translate: (key, fallback) => t(key, fallback === undefined ? undefined : { defaultValue: fallback }),
      }),
  );
  const state = useStore(controller.store);
  const signedIn = useCloudSignedIn(cloud);

  useEffect(() => () => controller.dispose(), [controller]);

  // The page mounts before its guard has confirmed the sign-in; the types are asked for once
  // it stands.
  useEffect(() => {
    if (signedIn) void controller.loadSupportedTypes();
  }, [controller, signedIn]);

  return {
    searchValue: state.searchValue,
    resultItems: resultItemsOf(state),
    tokenized: state.tokenized,
    isLoading: state.isLoadingLocal || state.isLoadingCloud,
    isLoadingLocal: state.isLoadingLocal,
    isLoadingCloud: state.isLoadingCloud,
    activeDataSource: state.activeDataSource,
    dataSources: state.dataSources,
    supportedTypes: state.supportedTypes,
    cloudTotal: state.cloudTotal,
    localTotal: state.localTotal,
    setSearchValue: controller.setSearchValue,
    handleSearch: controller.handleSearch,
    handleSubmit: controller.handleSubmit,
    handleDataSourceChange: controller.handleDataSourceChange,
  };
}
