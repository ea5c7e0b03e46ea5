import { lazy, Suspense, useContext, useEffect, useRef, useState } from 'react';
import { CircleHelp } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Sidebar } from '@/components/Sidebar';
import { SearchInput } from '@/components/search/SearchInput';
import { FilterBar } from '@/components/search/FilterBar';
import { useRequireAuth } from '@/lib/auth/useAuthGuard';
import { isLinux, isWindows } from '@/lib/bridge';
import { useIndexProgress } from '@/lib/indexProgress';
import { useLanguage } from '@/lib/i18n/useLanguage';
import { CloudSourceContext, sourceIcon, useCloudSignedIn, type DataSourceBinding, type DataSourceType } from '@/lib/search/cloud';
import { useAccountStatusPoll } from '@/lib/search/useAccountStatus';
import { buildSearchParams, type SearchFilters } from '@/lib/search/params';
import { useSearch, type DataSourceTab } from '@/lib/search/useSearch';
import { useDailyUpdateCheck } from '@/lib/update';
import { cn } from '@/lib/utils';
import styles from '@/styles/search.module.css';

// The heavier parts load when first shown.
const ResultList = lazy(() => import('@/components/search/ResultList'));
const EmptyState = lazy(() => import('@/components/search/EmptyState'));
const IndexStatus = lazy(() => import('@/components/IndexStatus'));
const OnboardingDialog = lazy(() => import('@/components/search/OnboardingDialog'));
const CloudIndexStatus = lazy(() => import('@/components/search/CloudIndexStatus'));

export const PAGE_SIZE = 20;

const Placeholder = () => <div data-placeholder="" className="h-4 w-full animate-pulse rounded bg-gray-700/50" />;

function LoadingView({ label }: { label: string }) {
  return (
    <div data-loading-view="" className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-[#2B2E39]">
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
      <p className="text-sm text-gray-300">{label}</p>
    </div>
  );
}

// true once the translation set-up has initialised, its hook is ready and a language is in force.
function useTranslationsReady() {
  const { i18n, ready } = useTranslation();
  const { currentLanguage } = useLanguage();
  const check = () => i18n.isInitialized && ready && !!currentLanguage;
  const [translationsReady, setTranslationsReady] = useState(check);
  useEffect(() => {
    if (translationsReady) return;
    const recheck = () => setTranslationsReady(check());
    recheck();
    i18n.on('initialized', recheck);
    i18n.on('languageChanged', recheck);
    return () => {
      i18n.off('initialized', recheck);
      i18n.off('languageChanged', recheck);
    };
  });
  return translationsReady;
}

// The dot spinner ringing a 24 px icon: its own 36 px box, centred on the icon by a wrapper
// (the spinner's class sets its own position, so it cannot be placed by utilities of its own).
const Spinner = () => (
  <div className="pointer-events-none absolute -inset-1.5">
    <div className="icon-loading">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} />
      ))}
    </div>
  </div>
);

// The server's cloud source types under the idle search box: a bound one at full strength (with
// the dot spinner while the server indexes it), an unbound one greyed, leading to the bindings.
function SourceIcons({
  types,
  bound,
  status,
}: {
  types: DataSourceType[];
  bound: DataSourceBinding[];
  status: string;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  if (types.length === 0) return null;
  const bind = () => navigate('/setting?tab=bindings');
  return (
    <div className="mt-5 flex justify-center gap-4">
      {types.map((type) => {
        const isBound = bound.some((b) => b.type === type.type);
        const isLoading = isBound && status === 'running';
        return (
          <div key={type.type} className="group relative" data-source-icon={type.type} data-bound={isBound} data-loading={isLoading}>
            <button
              type="button"
              onClick={isBound ? undefined : bind}
              className={cn('relative flex size-6 items-center justify-center', isBound ? 'opacity-90' : 'cursor-pointer opacity-50 grayscale')}
            >
              <img src={sourceIcon(type)} width={24} height={24} alt={type.name} />
              {isLoading && <Spinner />}
            </button>
            <div className="invisible absolute bottom-full left-1/2 mb-2 -translate-x-1/2 whitespace-nowrap rounded bg-black/80 px-2 py-1 text-xs text-white group-hover:visible">
              {isBound ? (
                isLoading ? t('search.dataSourceIndexing', '数据分析中') : type.name
              ) : (
                <>
                  {t('search.unboundAccount')}{' '}
                  <button type="button" className="cursor-pointer text-[var(--blue-primary)] underline" onClick={bind}>
                    {t('search.goBind')}
                  </button>
                </>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function DataSourceTabs({
  tabs,
  active,
  onChange,
}: {
  tabs: DataSourceTab[];
  active: string;
  onChange: (id: DataSourceTab['id']) => void;
}) {
  if (tabs.length <= 1) return null;
  return (
    <div role="tablist" className="flex gap-6 border-b px-4">
      {tabs.map((tab) => {
        const selected = tab.id === active;
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={selected}
            data-tab={tab.id}
            onClick={() => onChange(tab.id)}
            className={cn(
              'flex cursor-pointer items-center gap-2 border-b-2 py-2 text-sm font-medium',
              selected ? 'border-[var(--blue-primary)] text-[var(--blue-primary)]' : 'border-transparent text-gray-400',
            )}
          >
            {tab.name}
            {tab.count > 0 && (
              <span
                data-count=""
                className={cn('rounded-full px-2 text-xs', selected ? 'bg-blue-200 text-blue-900' : 'bg-gray-700 text-gray-300')}
              >
                {tab.count}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

function LocalIndexStatus() {
  const { percent, totalFiles, indexedFiles } = useIndexProgress();
  return <IndexStatus percent={percent} totalFiles={totalFiles} indexedFiles={indexedFiles} />;
}

export default function SearchPage() {
  const { t } = useTranslation();
  const guard = useRequireAuth();
  const translationsReady = useTranslationsReady();
  const search = useSearch();
  const [pageShown, setPageShown] = useState(false);
  const [searchStarted, setSearchStarted] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  const [filters, setFilters] = useState<SearchFilters>({});
  const [page, setPage] = useState(1);
  const filtersChanged = useRef(false);
  const cloud = useContext(CloudSourceContext);
  const signedIn = useCloudSignedIn(cloud) && translationsReady;
  const [boundSources, setBoundSources] = useState<DataSourceBinding[]>([]);
  const [dataSourceStatus, setDataSourceStatus] = useState('');

  useEffect(() => {
    if (!signedIn || !cloud) return;
    let live = true;
    cloud
      .fetchBoundSources()
      .then((reply) => live && setBoundSources(Array.isArray(reply?.records) ? (reply.records as DataSourceBinding[]) : []))
      .catch((error) => console.error('Failed to fetch bound data sources', error));
    return () => {
      live = false;
    };
  }, [signedIn, cloud]);

  useDailyUpdateCheck();

  useAccountStatusPoll(
    cloud,
    signedIn,
    (status) => {
      if (status.allDatasourceStatus) setDataSourceStatus(status.allDatasourceStatus);
    },
    'Failed to fetch datasource status',
  );

  // The window itself is shown by the root layout in its first frame, on every route.
  useEffect(() => {
    if (!translationsReady) return;
    const frame = requestAnimationFrame(() => setPageShown(true));
    return () => cancelAnimationFrame(frame);
  }, [translationsReady]);

  const params = (pageNo: number) => ({
    ...buildSearchParams(filters, search.activeDataSource),
    pageNo,
    pageSize: PAGE_SIZE,
  });

  // A filter change searches both sources after the debounce, once the results view is shown.
  useEffect(() => {
    if (!filtersChanged.current) return;
    filtersChanged.current = false;
    if (!searchStarted || search.searchValue.trim() === '') return;
    if (filters.modifiedTime === 'custom' && (filters.customStartMs == null || filters.customEndMs == null)) return;
    search.handleSearch(search.searchValue, false, params(1), 'both');
    // Only a change of the filters sends; the other values are read as they stand.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filters]);

  const changeFilters = (next: SearchFilters) => {
    filtersChanged.current = true;
    setPage(1);
    setFilters(next);
  };

  const submit = () => {
    if (search.searchValue.trim() === '') return;
    setSearchStarted(true);
    setPage(1);
    search.handleSubmit(params(1));
  };

  const changePage = (next: number) => {
    setPage(next);
    if (search.searchValue.trim() === '') return;
    search.handleSearch(search.searchValue, true, params(next), search.activeDataSource === 'cloud' ? 'cloud' : 'local');
  };

  const changeTab = (id: DataSourceTab['id']) => {
    setPage(1);
    search.handleDataSourceChange(id);
  };

  const changeQuery = (value: string) => {
    setPage(1);
    search.setSearchValue(value);
  };

  // A visitor who is not signed in sees the loading view until the guard has moved on to /auth.
  if (!guard.isAllowed) return <LoadingView label={t('auth.authenticating')} />;
  if (!translationsReady) return <LoadingView label={t('common.loading')} />;

  const activeLoading = search.activeDataSource === 'cloud' ? search.isLoadingCloud : search.isLoadingLocal;
  const total = search.activeDataSource === 'cloud' ? search.cloudTotal : search.localTotal;

  return (
    <main
      data-page="search"
      data-trovia-drag-region=""
      className={cn(
        'fixed inset-0 flex bg-[#2B2E39] text-foreground',
        !isWindows && 'rounded-xl',
        isLinux && 'border border-[#272626]',
        isWindows && 'border-t border-[#333]',
      )}
    >
      <Sidebar currentPage="search" />
      <div className="flex min-w-0 flex-1 flex-col">
        {!searchStarted ? (
          <div className="flex flex-1 items-center justify-center">
            <div className="w-full max-w-[90%] px-8">
              <div className={cn('mx-auto max-w-5xl', styles.liquid_class)} data-idle-block="">
                <h1 className="text-5xl font-bold text-white">{t('app.title')}</h1>
                <p className="mb-12 mt-3 text-xl font-light text-gray-400">{t('search.subtitle')}</p>
                <SearchInput large value={search.searchValue} onChange={changeQuery} onSubmit={submit} />
                <SourceIcons types={search.supportedTypes} bound={boundSources} status={dataSourceStatus} />
              </div>
            </div>
            {pageShown && (
              <button
                type="button"
                title={t('common.help', '新手指引')}
                aria-label={t('common.help', '新手指引')}
                onClick={() => setOnboardingOpen(true)}
                className="fixed bottom-7 right-6 flex size-10 cursor-pointer items-center justify-center rounded-full bg-[var(--gray-18)] text-gray-300 shadow-lg hover:text-white"
              >
                <CircleHelp className="size-5" />
              </button>
            )}
          </div>
        ) : (
          <div data-results-view="" className="flex min-h-0 flex-1 flex-col">
            <div>
              <SearchInput value={search.searchValue} onChange={changeQuery} onSubmit={submit} />
              <FilterBar
                filters={filters}
                onChange={changeFilters}
                activeDataSource={search.activeDataSource}
                supportedTypes={search.supportedTypes}
                onSourceTab={changeTab}
              />
            </div>
            {pageShown && (
              <div className="mt-3">
                <DataSourceTabs tabs={search.dataSources} active={search.activeDataSource} onChange={changeTab} />
              </div>
            )}
            <div data-results-area="" className="min-h-0 flex-1 p-4 pb-2">
              {pageShown && (
                <Suspense fallback={<Placeholder />}>
                  {activeLoading ? (
                    <div data-searching="" className="mt-40 flex flex-col items-center gap-3 text-gray-400">
                      <div className="h-8 w-8 animate-spin rounded-full border-2 border-transparent border-b-sky-400" />
                      {t('search.searching')}
                    </div>
                  ) : search.resultItems.length > 0 ? (
                    <ResultList
                      data={search.resultItems}
                      tokenized={search.tokenized}
                      page={page}
                      pageSize={PAGE_SIZE}
                      total={total}
                      activeDataSource={search.activeDataSource}
                      onPageChange={changePage}
                    />
                  ) : (
                    <EmptyState noResults={search.searchValue.trim() !== ''} />
                  )}
                </Suspense>
              )}
            </div>
            {pageShown && (
              <footer className="flex items-center gap-4 px-4 pb-3">
                <div className="flex-1" />
                <p className="text-xs text-gray-500">
                  {/* The local index lies unencrypted on disk: the tip claims nothing about it. */}
                  {t('search.securityTip', 'For data security, we do not store your files.')}
                </p>
                <div className="flex flex-1 justify-end">
                  <Suspense fallback={<Placeholder />}>
                    {search.activeDataSource === 'local' ? <LocalIndexStatus /> : <CloudIndexStatus />}
                  </Suspense>
                </div>
              </footer>
            )}
          </div>
        )}
      </div>
      {pageShown && (
        <Suspense fallback={null}>
          {onboardingOpen && <OnboardingDialog open={onboardingOpen} onClose={() => setOnboardingOpen(false)} />}
        </Suspense>
      )}
    </main>
  );
}
