import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/lib/i18n';
import { formatSizeLimit } from '@/lib/format';
import { createFakeAccountServer, FIXTURE_USER, type FakeAccountServer } from '../fake-account-server.mjs';
import { SETTINGS_SHELL_REPLIES } from './settings-shell';

// Whole pages with their lazy parts: slow to compile on a busy machine.
const PAGE_TEST = { timeout: 30000 };

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

const TOKEN = 'tok-settings';

// Shows where the router is.
function LocationProbe() {
  const location = useLocation();
  return <div data-location={`${location.pathname}${location.search}`} />;
}

// The settings page at `path` over a fake shell answering from `replies` and the fake account
// server, signed in as the fixture user unless `signedIn` is false; the back end's defaults
// stand for anything not given.
async function openSettings(
  path: string,
  replies: Record<string, Reply> = {},
  { signedIn = true, prepare = (_server: FakeAccountServer) => {} } = {},
) {
  vi.resetModules();
  const server = createFakeAccountServer();
  server.tokens.set(TOKEN, FIXTURE_USER.email);
  prepare(server);
  vi.stubGlobal('fetch', server.fetch);
  const answers: Record<string, Reply> = {
    get_stored_token: () => (signedIn ? TOKEN : Promise.reject('No auth token found')),
    ...SETTINGS_SHELL_REPLIES,
    ...replies,
  };
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const reply = answers[command];
    return typeof reply === 'function' ? reply(args) : (reply ?? null);
  });
  window.__TROVIA_INTERNALS__ = { invoke, listen: vi.fn(async () => vi.fn()) };
  const { default: SettingPage } = await import('@/pages/setting');
  render(
    <MemoryRouter initialEntries={[path]}>
      <LocationProbe />
      <Routes>
        <Route path="/setting" element={<SettingPage />} />
        <Route path="/auth" element={<div data-auth-page="" />} />
      </Routes>
    </MemoryRouter>,
  );
  if (signedIn) await screen.findByRole('tablist');
  const sent = (command: string) => invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);
  return { invoke, sent, server };
}

const location = () => document.querySelector('[data-location]')!.getAttribute('data-location');
const toast = () => document.querySelector('[data-toast]');
const failing = (message: string) => () => Promise.reject(message);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__TROVIA_INTERNALS__;
  window.localStorage.clear();
});

describe('size limit text', () => {
  it.each([
    [262144, '256.0 KB'],
    [1048576, '1.0 MB'],
    [1310720, '1.3 MB'],
    [536870912, '512.0 MB'],
    [1023, '1023.0 B'],
  ])('%i bytes show as %s', (bytes, text) => {
    expect(formatSizeLimit(bytes)).toBe(text);
  });
});

describe('settings tabs', () => {
  it.each([
    ['/setting', 'Profile', 'My Account'],
    ['/setting?tab=profile', 'Profile', 'My Account'],
    ['/setting?tab=bindings', 'Storage Platform Link', 'Link your third-party storage platforms to index and search cloud files.'],
    ['/setting?tab=general', 'Local Search Settings', 'Maximum results'],
    ['/setting?tab=about', 'About', 'Current Version'],
    ['/setting?tab=nonsense', null, null],
  ])('%s selects the tab %j', PAGE_TEST, async (path, selected, content) => {
    await openSettings(path);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Profile', 'Storage Platform Link', 'Local Search Settings', 'About']);
    expect(tabs.filter((t) => t.getAttribute('aria-selected') === 'true').map((t) => t.textContent)).toEqual(selected ? [selected] : []);
    const panel = document.querySelector('[data-setting-panel]')!;
    if (content) expect(await within(panel as HTMLElement).findByText(content)).toBeInTheDocument();
    else expect(panel.textContent).toBe('');
  });

  it("a click switches the tab but not the address; the sidebar button's /setting rebuilds the view from its query", PAGE_TEST, async () => {
    await openSettings('/setting?tab=bindings');
    await act(async () => fireEvent.mouseDown(screen.getByRole('tab', { name: 'About' }), { button: 0 }));
    expect(screen.getByRole('tab', { name: 'About' })).toHaveAttribute('aria-selected', 'true');
    expect(location()).toBe('/setting?tab=bindings');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Settings' })));
    expect(location()).toBe('/setting');
    expect(await screen.findByRole('tab', { name: 'Profile', selected: true })).toBeInTheDocument();
  });

  it('signed out, the page moves to the sign-in page', PAGE_TEST, async () => {
    await openSettings('/setting?tab=bindings', {}, { signedIn: false });
    await vi.waitFor(() => expect(location()).toBe('/auth'));
    expect(document.querySelector('[data-auth-page]')).not.toBeNull();
  });
});

describe('profile tab', () => {
  it('shows the account and the local file count; sign-out clears the sign-in and ends on /auth', PAGE_TEST, async () => {
    const { sent, server } = await openSettings('/setting');
    const panel = document.querySelector('[data-profile-tab]') as HTMLElement;
    expect(within(panel).getByText(FIXTURE_USER.email)).toBeInTheDocument();
    expect(within(panel).getByRole('button', { name: 'Change Password(Coming Soon)' })).toBeDisabled();
    expect(await within(panel).findByText('4,321')).toBeInTheDocument();

    await act(async () => fireEvent.click(within(panel).getByRole('button', { name: 'Logout' })));
    await vi.waitFor(() => expect(location()).toBe('/auth'));
    expect(server.requestsTo('/api/user/logout').map((r) => r.authorization)).toEqual([TOKEN]);
    expect(sent('clear_stored_tokens')).toHaveLength(1);
    expect(JSON.parse(window.localStorage.getItem('auth-storage')!)).toEqual({ state: { user: null, isAuthenticated: false }, version: 0 });
  });
});

describe('file counts', () => {
  it('group digits by the page language, not by the webview default locale', PAGE_TEST, async () => {
    // A webview started under the C locale groups nothing when no locale is named.
    const ownToLocale = Number.prototype.toLocaleString;
    const OwnNumberFormat = Intl.NumberFormat;
    vi.spyOn(Number.prototype, 'toLocaleString').mockImplementation(function (this: number, ...args: unknown[]) {
      return args[0] === undefined ? String(Number(this)) : ownToLocale.apply(this, args as []);
    });
    vi.spyOn(Intl, 'NumberFormat').mockImplementation(((locales?: string | string[], options?: Intl.NumberFormatOptions) =>
      new OwnNumberFormat(locales ?? 'en-US-u-nu-latn', { useGrouping: locales !== undefined, ...options })) as never);
    await openSettings('/setting', { walk_metrics: { percent: 100, total_files: 1234567, indexed_files: 1 } });
    const panel = document.querySelector('[data-profile-tab]') as HTMLElement;
    expect(await within(panel).findByText('1,234,567')).toBeInTheDocument();
  });
});

describe('bindings tab', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it('a card per type in server order: bound with e-mail, sync time and Select Files; unbound with Link', PAGE_TEST, async () => {
    process.env.TZ = 'Asia/Shanghai';
    await openSettings('/setting?tab=bindings', {}, {
      prepare(server) {
        server.dataSourceTypes = [
          { type: 10, name: 'Google Drive', authorizeUrl: 'https://accounts.example.test/auth?state=s10', state: 'x' },
          { type: 11, name: 'Dropbox', authorizeUrl: 'https://dropbox.example.test/auth?state=s11', state: 'y' },
          { type: 42, name: 'Box', authorizeUrl: '', state: 'z' },
        ];
        server.bindings.push({ id: 3, type: 10, userEmail: 'ann@drive.test', lastSyncTime: '2025-01-02 03:04:05', owner: FIXTURE_USER.email });
      },
    });
    await screen.findByText('Google Drive');
    const cards = [...document.querySelectorAll<HTMLElement>('[data-binding-card]')];
    expect(cards.map((c) => [c.dataset.bindingCard, c.dataset.bound, c.querySelector('img')!.getAttribute('src')])).toEqual([
      ['10', 'true', '/icons/drive.svg'],
      ['11', 'false', '/icons/dropbox.svg'],
      ['42', 'false', '/file.svg'],
    ]);
    const drive = within(cards[0]);
    expect(drive.getByText('ann@drive.test')).toBeInTheDocument();
    expect(drive.getByText('Last synced:2025-01-02 11:04:05')).toBeInTheDocument();
    expect(drive.getAllByRole('button').map((b) => b.textContent)).toEqual(['Unlink', 'Select Files']);
    expect(within(cards[1]).getAllByRole('button').map((b) => b.textContent)).toEqual(['Link']);
    expect(document.querySelector('[data-privacy-notice]')).not.toBeNull();
  });

  it('no types: the empty text and no privacy notice', PAGE_TEST, async () => {
    await openSettings('/setting?tab=bindings', {}, { prepare: (server) => void (server.dataSourceTypes = []) });
    expect(await screen.findByText('No bindable data sources available')).toBeInTheDocument();
    expect(document.querySelector('[data-privacy-notice]')).toBeNull();
  });
});

describe('general tab', () => {
  it('a drag sends one save 800 ms after the thumb rests; a failed save shows the error, never success', PAGE_TEST, async () => {
    let saveFails = false;
    const { sent } = await openSettings('/setting?tab=general', {
      change_max_search_results: () => (saveFails ? Promise.reject('disk full') : null),
    });
    vi.useFakeTimers();
    const thumb = screen.getAllByRole('slider')[0];
    for (let i = 0; i < 10; i++) fireEvent.keyDown(thumb, { key: 'ArrowRight' });
    await act(() => vi.advanceTimersByTimeAsync(500));
    fireEvent.keyDown(thumb, { key: 'End' });
    expect(screen.getByText('1000')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(799));
    expect(sent('change_max_search_results')).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sent('change_max_search_results')).toEqual([{ maxSearchResults: 1000 }]);
    expect(toast()).toHaveTextContent('Maximum search results saved');

    saveFails = true;
    fireEvent.keyDown(thumb, { key: 'ArrowLeft' });
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(sent('change_max_search_results')).toEqual([{ maxSearchResults: 1000 }, { maxSearchResults: 980 }]);
    expect(toast()).toHaveAttribute('data-toast', 'error');
    expect(toast()).toHaveTextContent('Failed to save settings');
    // The slider keeps the moved value.
    expect(screen.getByText('980')).toBeInTheDocument();
  });

  it('a save still pending when the page is left is carried out', PAGE_TEST, async () => {
    const { sent } = await openSettings('/setting?tab=general', { get_index_file_content: true });
    vi.useFakeTimers();
    fireEvent.keyDown(screen.getAllByRole('slider')[1], { key: 'ArrowRight' });
    cleanup();
    await vi.advanceTimersByTimeAsync(800);
    expect(sent('change_max_read_content_file_size')).toEqual([{ maxReadContentFileSize: 1310720 + 262144 }]);
  });

  it('a size limit the back end cannot save shows the settings error, never its success', PAGE_TEST, async () => {
    // The back end's reply when preference.json cannot be written.
    const { sent } = await openSettings('/setting?tab=general', {
      get_index_file_content: true,
      change_max_read_content_file_size: failing('cannot save the settings to /home/ann/.local/share/com.trovia/preference.json: No space left on device (os error 28)'),
    });
    vi.useFakeTimers();
    fireEvent.keyDown(screen.getAllByRole('slider')[1], { key: 'ArrowRight' });
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(sent('change_max_read_content_file_size')).toEqual([{ maxReadContentFileSize: 1310720 + 262144 }]);
    expect(toast()).toHaveAttribute('data-toast', 'error');
    expect(toast()).toHaveTextContent('Failed to save settings');
  });

  it('the size slider is shown only while content indexing is on, at the stored value', PAGE_TEST, async () => {
    let enableFails = true;
    await openSettings('/setting?tab=general', {
      change_index_file_content: () => (enableFails ? Promise.reject('locked') : null),
    });
    expect(screen.getAllByRole('slider')).toHaveLength(1);
    const contentSwitch = screen.getByRole('switch');
    await act(async () => fireEvent.click(contentSwitch));
    expect(toast()).toHaveTextContent('Failed to set file content indexing');
    expect(contentSwitch).toHaveAttribute('aria-checked', 'false');
    expect(screen.getAllByRole('slider')).toHaveLength(1);

    enableFails = false;
    await act(async () => fireEvent.click(contentSwitch));
    expect(toast()).toHaveTextContent('File content index settings saved');
    expect(screen.getAllByRole('slider')).toHaveLength(2);
    expect(screen.getByText('1.3 MB')).toBeInTheDocument();
    expect(screen.getAllByRole('slider')[1]).toHaveAttribute('aria-valuenow', '1310720');
  });

  it.each([
    // reply of add_exclude_path, toast, input afterwards, list re-read
    [0, 'Exclude path added', '', true],
    [1, 'Failed to add path: path is invalid or already exists', ' /srv/cache ', false],
    [failing('cannot save the settings to /p/preference.json: Read-only file system (os error 30)'), 'Failed to save settings', ' /srv/cache ', false],
  ])('add answered %s: toast %j, input %j', PAGE_TEST, async (reply, message, input, reread) => {
    let list = ['/home/ann/tmp'];
    const { sent } = await openSettings('/setting?tab=general', {
      get_exclude_paths: () => list,
      add_exclude_path: (args: Record<string, unknown>) => {
        if (reply === 0) list = [...list, String(args.path).replace(/\\/g, '/')];
        return typeof reply === 'function' ? reply() : reply;
      },
    });
    const box = screen.getByPlaceholderText(/Enter path or Glob pattern/);
    fireEvent.change(box, { target: { value: ' /srv/cache ' } });
    await act(async () => fireEvent.keyDown(box, { key: 'Enter' }));
    expect(sent('add_exclude_path')).toEqual([{ path: '/srv/cache' }]);
    expect(toast()).toHaveTextContent(message);
    expect(box).toHaveValue(input);
    expect(sent('get_exclude_paths')).toHaveLength(reread ? 2 : 1);
    expect([...document.querySelectorAll('[data-exclude-path]')].map((e) => e.getAttribute('data-exclude-path'))).toEqual(
      reread ? ['/home/ann/tmp', '/srv/cache'] : ['/home/ann/tmp'],
    );
  });

  it('two quick Enters add once; blanks do not enable the add button or send', PAGE_TEST, async () => {
    let answer: (v: number) => void = () => {};
    const { sent } = await openSettings('/setting?tab=general', {
      add_exclude_path: () => new Promise<number>((resolve) => (answer = resolve)),
    });
    const box = screen.getByPlaceholderText(/Enter path or Glob pattern/);
    const add = screen.getByRole('button', { name: 'Add' });
    fireEvent.change(box, { target: { value: '   ' } });
    expect(add).toBeDisabled();
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.change(box, { target: { value: 'node_modules/' } });
    expect(add).toBeEnabled();
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(add).toBeDisabled();
    await act(async () => answer(0));
    expect(sent('add_exclude_path')).toEqual([{ path: 'node_modules/' }]);
  });

  it.each([
    [null, 'Reindexing started', 'success'],
    ['the index is locked', 'Failed to reindex', 'error'],
  ])('reindex answered %j: button busy while it runs, then %j', PAGE_TEST, async (failure, message, type) => {
    let finish: () => void = () => {};
    const { sent } = await openSettings('/setting?tab=general', {
      reindex: () => new Promise<null>((resolve, reject) => (finish = () => (failure ? reject(failure) : resolve(null)))),
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reindex' })));
    const busy = screen.getByRole('button', { name: 'Reindexing...' });
    expect(busy).toBeDisabled();
    expect(screen.getByText('Scanning and indexing files, please wait...')).toBeInTheDocument();
    fireEvent.click(busy);
    await act(async () => finish());
    expect(sent('reindex')).toHaveLength(1);
    expect(toast()).toHaveAttribute('data-toast', type);
    expect(toast()).toHaveTextContent(message);
    expect(screen.getByRole('button', { name: 'Reindex' })).toBeEnabled();
    expect(screen.queryByText('Scanning and indexing files, please wait...')).toBeNull();
  });

  it('removing takes the entry out without re-reading; a failed remove keeps it', PAGE_TEST, async () => {
    let removeFails = true;
    const { sent } = await openSettings('/setting?tab=general', {
      get_exclude_paths: ['/a', '/b'],
      remove_exclude_path: () => (removeFails ? Promise.reject('io') : null),
    });
    const entries = () => [...document.querySelectorAll('[data-exclude-path]')].map((e) => e.getAttribute('data-exclude-path'));
    const removeFirst = () => fireEvent.click(screen.getAllByRole('button', { name: 'Remove path' })[0]);
    await act(async () => removeFirst());
    expect(toast()).toHaveTextContent('Failed to remove exclude path');
    expect(entries()).toEqual(['/a', '/b']);
    removeFails = false;
    await act(async () => removeFirst());
    expect(toast()).toHaveTextContent('Exclude path removed');
    expect(entries()).toEqual(['/b']);
    expect(sent('get_exclude_paths')).toHaveLength(1);
  });
});

describe('about tab', () => {
  it.each([
    // check reply, confirm reply, stored declined version before, toast, stored after
    [null, undefined, '0.2.9', "You're up to date", null],
    [{ version: '0.3.0' }, false, null, 'Update cancelled', '0.3.0'],
    [{ version: '0.3.0' }, true, null, 'Downloading and installing update, the app will relaunch', null],
    [failing('unreachable'), undefined, '0.2.9', 'Failed to check for updates', '0.2.9'],
  ])('check answering %j, confirm answering %j, %j declined before', PAGE_TEST, async (offer, confirmed, before, message, after) => {
    if (before) window.localStorage.setItem('trovia.availableUpdateVersion', before);
    await openSettings('/setting?tab=about', { 'plugin:updater|check': offer, 'plugin:dialog|confirm': confirmed });
    expect(await screen.findByText('0.2.8')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' })));
    expect(toast()).toHaveTextContent(message);
    expect(window.localStorage.getItem('trovia.availableUpdateVersion')).toBe(after);
    const note = document.querySelector('[data-declined-version]');
    if (after) expect(note).toHaveTextContent(`New version ${after} available`);
    else expect(note).toBeNull();
  });

  it('a declined version that now runs is forgotten when the tab opens', PAGE_TEST, async () => {
    window.localStorage.setItem('trovia.availableUpdateVersion', '0.2.8');
    await openSettings('/setting?tab=about');
    await screen.findByText('0.2.8');
    await vi.waitFor(() => expect(window.localStorage.getItem('trovia.availableUpdateVersion')).toBeNull());
    expect(document.querySelector('[data-declined-version]')).toBeNull();
  });

  it('the automatic-update switch keeps its new state when the save fails', PAGE_TEST, async () => {
    const { sent } = await openSettings('/setting?tab=about', { set_auto_update: failing('read-only') });
    const autoSwitch = await screen.findByRole('switch');
    await act(async () => fireEvent.click(autoSwitch));
    expect(sent('set_auto_update')).toEqual([{ enabled: true }]);
    expect(autoSwitch).toHaveAttribute('aria-checked', 'true');
    expect(toast()).toHaveTextContent('Failed to save auto update setting');
  });
});
