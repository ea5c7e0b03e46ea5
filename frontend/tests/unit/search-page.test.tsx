import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { applyTypeChange, CustomTimeDialog, hasSelectedFilter } from '@/components/search/FilterBar';
import { fittedHeight } from '@/components/search/SearchInput';
import type { CloudSource } from '@/lib/search/cloud';
import type { FileTypeFilter, SearchFilters } from '@/lib/search/params';
import { acceptingAccountServer } from './auth-harness';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__TROVIA_INTERNALS__;
});

// The search page at /search with `cloud` as its cloud source, imported after the test's
// vi.resetModules() so that it reads the window the test set up.
async function renderSearchPage(cloud: CloudSource) {
  const { default: SearchPage } = await import('@/pages/search');
  const { CloudSourceContext } = await import('@/lib/search/cloud');
  render(
    <MemoryRouter initialEntries={['/search']}>
      <CloudSourceContext.Provider value={cloud}>
        <SearchPage />
      </CloudSourceContext.Provider>
    </MemoryRouter>,
  );
}

describe('filter rules', () => {
  it.each<[FileTypeFilter[], FileTypeFilter[], FileTypeFilter[]]>([
    [['image', 'doc'], ['image', 'doc', 'folder'], ['folder']],
    [['folder'], ['folder', 'video'], ['video']],
    [['image'], ['image', 'other'], ['other']],
    [[], ['other', 'folder'], ['folder']],
    [['other'], ['other', 'audio', 'sheet'], ['audio', 'sheet']],
    [['image', 'doc'], ['doc'], ['doc']],
    [['folder'], [], []],
  ])('%j changed to %j gives %j', (old, next, expected) => {
    expect(applyTypeChange(old, next)).toEqual(expected);
  });

  it.each<[SearchFilters, 'cloud' | 'local', boolean]>([
    [{}, 'cloud', false],
    [{ modifiedTime: 'any', fileSize: 'any', fileTypes: [] }, 'cloud', false],
    [{ modifiedTime: '7d' }, 'local', true],
    [{ fileSize: '<1m' }, 'local', true],
    [{ fileTypes: ['doc'] }, 'local', true],
    [{ sources: ['10'] }, 'cloud', true],
    [{ sources: ['local'] }, 'local', false],
  ])('%j on the %s tab counts as selected: %j', (filters, tab, selected) => {
    expect(hasSelectedFilter(filters, tab)).toBe(selected);
  });

  it.each([
    [100, 24, 24],
    [471, 24, 48],
    [100, 72, 72],
    [600, 1000, 240],
  ])('first line %i px wide, scroll height %i px: fitted to %i px', (width, scroll, height) => {
    expect(fittedHeight(width, scroll)).toBe(height);
  });
});

describe('CustomTimeDialog', () => {
  it('confirms only two valid bounds in order, in local time', async () => {
    const onConfirm = vi.fn();
    render(<CustomTimeDialog open startMs={undefined} endMs={undefined} onConfirm={onConfirm} onCancel={() => {}} />);
    const [start, end] = screen.getAllByDisplayValue('');
    fireEvent.change(start, { target: { value: '2024-03-02T10:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(end, { target: { value: '2024-03-01T10:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(end, { target: { value: '2024-03-02T11:30' } });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).toHaveBeenCalledWith(new Date(2024, 2, 2, 10, 0).getTime(), new Date(2024, 2, 2, 11, 30).getTime());
  });
});

describe('result list', () => {
  it('shows a cloud snippet with only its em elements and a local one as plain text', async () => {
    const { ResultList } = await import('@/components/search/ResultList');
    const base = { mod_at: 1, size: 1, is_dir: false, created_at: 1 };
    const { container } = render(
      <ResultList
        data={[
          { ...base, id: 'api_1', name: 'c', path: '/c', source: 'api', content_snippet: 'x <em>hit</em><img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>' },
          { ...base, id: 'local_/l', name: 'l', path: '/l', source: 'local', content_snippet: '<b>not markup</b> hit' },
        ]}
        tokenized="hit hit"
        page={1}
        pageSize={20}
        total={2}
        activeDataSource="cloud"
        onPageChange={() => {}}
      />,
    );
    const snippet = container.querySelector('.api_content_snippet')!;
    expect(snippet.innerHTML).toBe('x <em>hit</em>');
    expect(container.querySelector('img, script')).toBeNull();
    expect(screen.getByText('<b>not markup</b>', { exact: false })).toBeInTheDocument();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  const localRow = (name: string, path: string) => ({
    id: `local_${path}`,
    name,
    path,
    source: 'local' as const,
    content_snippet: null,
    mod_at: 1,
    size: 1,
    is_dir: false,
    created_at: 1,
  });

  const renderLocalList = async (data: ReturnType<typeof localRow>[]) => {
    const { ResultList } = await import('@/components/search/ResultList');
    return render(<ResultList data={data} page={1} pageSize={20} total={data.length} activeDataSource="local" onPageChange={() => {}} />);
  };

  it('names the menu items in the page language: three for a local row, only open for a cloud row', async () => {
    const i18n = (await import('@/lib/i18n')).default;
    const { ResultList } = await import('@/components/search/ResultList');
    const cloudRow = { ...localRow('c', '/c'), id: 'api_1', source: 'api' as const };
    const labels = () => screen.getAllByRole('menuitem').map((i) => i.textContent);
    try {
      for (const [language, local, cloud] of [
        ['en', ['Open file', 'Open containing folder', 'Copy path'], ['Open file']],
        ['zh', ['打开文件', '打开文件所在目录', '复制路径'], ['打开文件']],
      ] as const) {
        await act(() => i18n.changeLanguage(language));
        const { unmount } = render(
          <ResultList data={[localRow('l', '/l'), cloudRow]} page={1} pageSize={20} total={2} activeDataSource="local" onPageChange={() => {}} />,
        );
        fireEvent.contextMenu(screen.getByText('l'));
        expect(labels()).toEqual(local);
        fireEvent.contextMenu(screen.getByText('c'));
        expect(labels()).toEqual(cloud);
        unmount();
      }
    } finally {
      await act(() => i18n.changeLanguage('en'));
    }
  });

  it('shows names and paths with their spaces, and direction controls as code points', async () => {
    const { container } = await renderLocalList([
      localRow('invoice\u202Etxt.exe', '/h/bills\u2067  2023/invoice\u202Etxt.exe'),
      localRow('a   b.txt', '/h/a   b.txt'),
    ]);
    const names = [...container.querySelectorAll('[data-name]')];
    const paths = [...container.querySelectorAll('[data-path-text]')];
    expect(names.map((n) => n.textContent)).toEqual(['invoice<U+202E>txt.exe', 'a   b.txt']);
    expect(paths.map((p) => p.textContent)).toEqual(['/h/bills<U+2067>  2023/invoice<U+202E>txt.exe', '/h/a   b.txt']);
    expect(paths[0].getAttribute('title')).toBe('/h/bills<U+2067>  2023/invoice<U+202E>txt.exe');
    for (const el of [...names, ...paths]) {
      expect(el.className).toContain('whitespace-pre');
      expect(el.getAttribute('dir')).toBe('ltr');
    }
  });

  it('a file that no program opens shows the desktop\'s error in a toast; one that opens shows none', async () => {
    vi.resetModules();
    const invoke = vi.fn(async (command: string, args?: { path?: string }) => {
      if (command === 'plugin:opener|open_path' && args?.path === '/h/data.xyz')
        throw 'No application is registered as handling this file';
      return null;
    });
    window.__TROVIA_INTERNALS__ = { invoke, listen: vi.fn(async () => vi.fn()) };
    const { toastStore } = await import('@/lib/toast');
    await renderLocalList([localRow('fine.txt', '/h/fine.txt'), localRow('data.xyz', '/h/data.xyz')]);
    fireEvent.click(screen.getByText('fine.txt'));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('plugin:opener|open_path', { path: '/h/fine.txt' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(toastStore.get().isVisible).toBe(false);
    fireEvent.contextMenu(screen.getByText('data.xyz'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open file' }));
    await vi.waitFor(() =>
      expect(toastStore.get()).toMatchObject({
        isVisible: true,
        type: 'error',
        message: 'Could not open: No application is registered as handling this file',
      }),
    );
  });
});

// Whole pages with their lazy parts: slow to compile on a busy machine.
const PAGE_TEST = { timeout: 30000 };

describe('search page with a cloud source', () => {
  it('shows both tabs with their counts, each tab its own rows, and swaps the footer status', PAGE_TEST, async () => {
    vi.resetModules();
    const { token } = acceptingAccountServer();
    const invoke = vi.fn(async (command: string) => {
      if (command === 'get_stored_token') return token;
      if (command === 'search_local_paginated')
        return {
          page_no: 1,
          page_size: 20,
          total: 57,
          tokenized: 'plan plan',
          rows: ['plan.md', 'plan.txt'].map((name) => ({ abs_path: `/h/${name}`, name, created_at: 1, mod_at: 1, size: 9, is_dir: false, content_snippet: null })),
        };
      if (command === 'walk_metrics') return { percent: 100, total_files: 4321, indexed_files: 1 };
      return null;
    });
    window.__TROVIA_INTERNALS__ = { invoke, listen: vi.fn(async () => vi.fn()) };
    const cloud: CloudSource = {
      isSignedIn: () => true,
      subscribe: () => () => {},
      fetchSupportedTypes: async () => [{ type: 10, name: 'Google Drive' }],
      fetchBoundSources: async () => ({ records: [] }),
      fetchAccountStatus: async () => ({ allDatasourceStatus: 'idle', usedTotalDocCount: 1200, usedTotalOnlyDocNameCount: 34 }),
      searchCloud: async () => ({ total: 12, rows: [{ name: 'plan.gdoc', relativePath: '/Drive/plan.gdoc', sourceType: 10 }] }),
    };
    await renderSearchPage(cloud);
    const box = await screen.findByLabelText('Search content');
    // The server's source type shows as an icon under the idle box.
    expect(await screen.findByAltText('Google Drive')).toHaveAttribute('src', '/icons/drive.svg');
    await userEvent.type(box, 'plan{Enter}');
    const tabs = await screen.findAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Cloud12', 'Local Files57']);
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');
    expect(await screen.findByText('Drive/plan.gdoc', { exact: false })).toBeInTheDocument();
    expect(screen.queryByText('/h/plan.md')).toBeNull();
    expect(document.querySelector('[data-index-status]')).toBeNull();
    expect(await screen.findByText('Indexed: 1,234 cloud files')).toBeInTheDocument();

    await act(async () => fireEvent.click(tabs[1]));
    expect(await screen.findByText('/h/plan.md')).toBeInTheDocument();
    expect(await screen.findByText('Indexed: 4,321 local files')).toBeInTheDocument();
    expect(document.querySelector('[data-cloud-index-status]')).toBeNull();
    expect(within(screen.getByRole('navigation', { name: 'pagination' })).getAllByRole('button').map((b) => b.textContent)).toEqual(['1', '2', '3']);
    expect(invoke.mock.calls.filter(([c]) => c === 'search_local_paginated')).toHaveLength(1);
  });
});

describe('cloud source icons and the account status', () => {
  it('asks for the types and bindings once the sign-in stands, not before', PAGE_TEST, async () => {
    vi.resetModules();
    const { token } = acceptingAccountServer();
    window.__TROVIA_INTERNALS__ = {
      invoke: async (command) => (command === 'get_stored_token' ? token : null),
      listen: async () => () => {},
    };
    // Signed out at mount, as a page is while its guard still asks the server.
    let signedIn = false;
    const listeners = new Set<() => void>();
    const cloud: CloudSource = {
      isSignedIn: () => signedIn,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      fetchSupportedTypes: vi.fn(async () => [{ type: 10, name: 'Google Drive' }]),
      fetchBoundSources: vi.fn(async () => ({ records: [{ id: 1, type: 10 }] })),
      fetchAccountStatus: vi.fn(async () => ({ allDatasourceStatus: 'done' })),
      searchCloud: async () => ({ total: 0, rows: [] }),
    };
    await renderSearchPage(cloud);
    await screen.findByLabelText('Search content');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(cloud.fetchSupportedTypes).not.toHaveBeenCalled();
    expect(cloud.fetchBoundSources).not.toHaveBeenCalled();
    act(() => {
      signedIn = true;
      for (const listener of listeners) listener();
    });
    await vi.waitFor(() => expect(document.querySelector('[data-source-icon="10"]')).toHaveAttribute('data-bound', 'true'));
    expect(cloud.fetchSupportedTypes).toHaveBeenCalledTimes(1);
    expect(cloud.fetchBoundSources).toHaveBeenCalledTimes(1);
    expect(cloud.fetchAccountStatus).toHaveBeenCalledTimes(1);
  });

  it('bound types spin while the server indexes; polling stops when it is done; unbound ones lead to the bindings', PAGE_TEST, async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.resetModules();
    const { token } = acceptingAccountServer();
    window.__TROVIA_INTERNALS__ = {
      invoke: async (command) => (command === 'get_stored_token' ? token : null),
      listen: async () => () => {},
    };
    let serverStatus = 'running';
    const fetchAccountStatus = vi.fn(async () => ({ allDatasourceStatus: serverStatus }));
    const cloud: CloudSource = {
      isSignedIn: () => true,
      subscribe: () => () => {},
      fetchSupportedTypes: async () => [
        { type: 10, name: 'Google Drive' },
        { type: 11, name: 'Dropbox' },
        { type: 12, name: 'Box' },
      ],
      fetchBoundSources: async () => ({ records: [{ id: 1, type: 10 }] }),
      fetchAccountStatus,
      searchCloud: async () => ({ total: 0, rows: [] }),
    };
    const { default: SearchPage } = await import('@/pages/search');
    const { CloudSourceContext } = await import('@/lib/search/cloud');
    const { Routes, Route } = await import('react-router');
    render(
      <MemoryRouter initialEntries={['/search']}>
        <CloudSourceContext.Provider value={cloud}>
          <Routes>
            <Route path="/search" element={<SearchPage />} />
            <Route path="/setting" element={<p>settings</p>} />
          </Routes>
        </CloudSourceContext.Provider>
      </MemoryRouter>,
    );
    await screen.findByAltText('Google Drive');
    const icon = async (type: number) => document.querySelector<HTMLElement>(`[data-source-icon="${type}"]`)!;
    await vi.waitFor(async () => expect(await icon(10)).toHaveAttribute('data-loading', 'true'));
    expect(await icon(11)).toHaveAttribute('data-bound', 'false');
    expect((await icon(11)).querySelector('img')).toHaveAttribute('src', '/icons/dropbox.svg');
    expect((await icon(12)).querySelector('img')).toHaveAttribute('src', '/file.svg');
    expect(within(await icon(10)).getByText('Data analyzing')).toBeInTheDocument();
    const polls = fetchAccountStatus.mock.calls.length;
    serverStatus = 'done';
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(fetchAccountStatus.mock.calls.length).toBe(polls + 1);
    await vi.waitFor(async () => expect(await icon(10)).toHaveAttribute('data-loading', 'false'));
    await act(() => vi.advanceTimersByTimeAsync(20000));
    expect(fetchAccountStatus.mock.calls.length).toBe(polls + 1);
    fireEvent.click(within(await icon(11)).getByRole('button', { name: 'Bind now' }));
    expect(await screen.findByText(/settings/)).toBeInTheDocument();
    vi.useRealTimers();
  });
});
