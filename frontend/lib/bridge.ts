// The pages' side of the back end's command set.
//
// What the desktop shell must put on `window` before any page script runs:
//
//   window.__TROVIA_INTERNALS__ = {
//     // Runs the named command (or a plugin operation such as "plugin:opener|open_path") with
//     // a JSON argument object whose keys are camelCase. Resolves with the command's JSON
//     // result (null for commands without one); rejects with its error value (a text for the
//     // program's own commands).
//     invoke(command: string, args: Record<string, unknown>): Promise<unknown>,
//     // Calls `handler` with {event, payload} each time the back end sends `event` to this
//     // window. Resolves with the function that ends the subscription.
//     listen(event: string, handler: (message: { event: string; payload: unknown }) => void):
//       Promise<() => Promise<void> | void>,
//   };
//   window.__TROVIA_OS_PLUGIN_INTERNALS__ = { platform: string };   // "linux", "windows", ...
//
// When neither object is there, the pages run in web mode: a plain browser without a back
// end, where the settings getters answer their defaults and the setters do nothing.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellInternals {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: ShellEvent) => void): Promise<() => Promise<void> | void>;
}

declare global {
  interface Window {
    __TROVIA_INTERNALS__?: ShellInternals;
    __TROVIA_OS_PLUGIN_INTERNALS__?: { platform?: string };
  }
}

// Detected once, when this module loads; constant for the life of the document.
export const isWebMode =
  typeof window === 'undefined' || (!window.__TROVIA_INTERNALS__ && !window.__TROVIA_OS_PLUGIN_INTERNALS__);

const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent.toLowerCase();
export const isMac = userAgent.includes('mac');
export const isWindows = userAgent.includes('win');
export const isLinux = userAgent.includes('linux');
console.log('navigatorPlatform', userAgent);
console.log('isMac', isMac);
console.log('isWin', isWindows);
console.log('isLinux', isLinux);

// The built-in default of the account server's address; the back end's settings hold the same.
export const DEFAULT_SERVER_URL = 'https://api.trovia.app';
// The legal documents of the account server the front end is built for.
export { PRIVACY_POLICY_URL, TERMS_OF_SERVICE_URL } from '@/lib/auth/settings';

function shell(): ShellInternals {
  const internals = window.__TROVIA_INTERNALS__;
  if (!internals) throw new Error('the desktop shell is not available');
  return internals;
}

// Undefined values are dropped, as JSON would drop them; null stays.
function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shell().invoke(command, withoutUndefined(args))) as T;
}

// Subscribes to a back-end event; resolves with the function that ends the subscription.
export async function listen(event: string, handler: (message: ShellEvent) => void): Promise<() => void> {
  const unlisten = await shell().listen(event, handler);
  return () => {
    void Promise.resolve()
      .then(unlisten)
      .catch(() => {});
  };
}

// ---- settings and system wrappers ----------------------------------------------------------

// A getter never rejects: in web mode or after a failure it resolves with its default.
function getter<T>(command: string, failure: string, fallback: T, webValue: T = fallback) {
  return async (): Promise<T> => {
    if (isWebMode) return webValue;
    try {
      return await invoke<T>(command);
    } catch (error) {
      console.error(failure, error);
      return fallback;
    }
  };
}

// A setter does nothing in web mode; a failure is logged and passed on.
function setter<T>(command: string, key: string, failure: string) {
  return async (value: T): Promise<void> => {
    if (isWebMode) return;
    try {
      await invoke(command, { [key]: value });
    } catch (error) {
      console.error(failure, error);
      throw error;
    }
  };
}

export const getTheme = getter<number>('get_theme', '获取主题失败:', 0);
export const changeTheme = setter<number>('change_theme', 'theme', '设置主题失败:');
export const getMaxSearchResults = getter<number>('get_max_search_results', '获取最大搜索结果数失败:', 100);
export const changeMaxSearchResults = setter<number>(
  'change_max_search_results',
  'maxSearchResults',
  '设置最大搜索结果数失败:',
);
export const getMaxReadContentFileSize = getter<number>(
  'get_max_read_content_file_size',
  '获取最大读取内容文件大小失败:',
  524288,
);
export const changeMaxReadContentFileSize = setter<number>(
  'change_max_read_content_file_size',
  'maxReadContentFileSize',
  '设置最大读取内容文件大小失败:',
);
export const getIndexFileContent = getter<boolean>('get_index_file_content', '获取文件内容索引设置失败:', false);
export const changeIndexFileContent = setter<boolean>(
  'change_index_file_content',
  'indexFileContent',
  '设置文件内容索引失败:',
);
export const getLang = getter<string>('get_lang', '获取语言失败:', 'zh');
export const changeLang = setter<string>('change_lang', 'lang', '设置语言失败:');
export const getExcludePaths = getter<string[]>('get_exclude_paths', '获取排除路径失败:', []);
export const removeExcludePath = setter<string>('remove_exclude_path', 'path', '移除排除路径失败:');
export const getServerUrl = getter<string>('get_server_url', '获取服务器地址失败:', DEFAULT_SERVER_URL);
export const changeServerUrl = setter<string>('change_server_url', 'serverUrl', '设置服务器地址失败:');
export const getAppVersion = getter<string>('get_app_version', '获取版本失败', 'unknown', 'web');
export const getAutoUpdate = getter<boolean>('get_auto_update', '获取自动更新设置失败', false);
export const setAutoUpdate = setter<boolean>('set_auto_update', 'enabled', '设置自动更新失败');

// The back end answers 0 when it added the path and 1 when it refused it ("/" alone, or a path
// already listed); a failure (the settings could not be saved) is logged and passed on.
export async function addExcludePath(path: string): Promise<boolean> {
  if (isWebMode) return true;
  try {
    return (await invoke('add_exclude_path', { path })) === 0;
  } catch (error) {
    console.error('添加排除路径失败:', error);
    throw error;
  }
}

// Resolves once the back end has started the rebuild.
export async function requestReindex(): Promise<void> {
  if (isWebMode) {
    console.log('Web 环境下模拟重新索引');
    return;
  }
  try {
    await invoke('reindex');
  } catch (error) {
    console.error('重新索引失败:', error);
    throw error;
  }
}

// ---- search, window and progress calls: failures reach the caller ---------------------------

export interface FileView {
  abs_path: string;
  name: string;
  created_at: number;
  mod_at: number;
  size: number;
  is_dir: boolean;
  content_snippet: string | null;
}

export interface PagedSearchResult {
  page_no: number;
  page_size: number;
  total: number;
  rows: FileView[];
  tokenized: string;
}

export interface WalkMetricsReply {
  percent: number;
  total_files: number;
  indexed_files?: number | null;
}

export interface SearchRequestFilters {
  modifiedTime?: { start?: number; end?: number };
  size?: { min?: number; max?: number };
  extensions?: string[];
  excludeExtensions?: string[];
  isDir?: boolean;
  sourceTypes?: number[];
}

export interface SearchRequest {
  filters?: SearchRequestFilters;
  sort?: { field: string; order: string };
}

const joinedOrAbsent = (list: string[] | undefined) => (list && list.length > 0 ? list.join(' ') : undefined);
const secondsOrAbsent = (ms: unknown) => (typeof ms === 'number' ? Math.floor(ms / 1000) : undefined);

// The arguments of `search_local_paginated` for a request. The request's sort is never sent:
// local rows keep the back end's own order.
export function localSearchArgs(kw: string, pageNo: number, pageSize: number, request: SearchRequest = {}) {
  const f = request.filters ?? {};
  return withoutUndefined({
    kw,
    pageNo,
    pageSize,
    isDirOpt: f.isDir,
    extOpt: joinedOrAbsent(f.extensions),
    excludeExtOpt: joinedOrAbsent(f.excludeExtensions),
    modifiedTimeStart: secondsOrAbsent(f.modifiedTime?.start),
    modifiedTimeEnd: secondsOrAbsent(f.modifiedTime?.end),
    sizeMin: f.size?.min,
    sizeMax: f.size?.max,
  });
}

export function searchLocal(kw: string, pageNo = 1, pageSize = 10, request: SearchRequest = {}) {
  return invoke<PagedSearchResult>('search_local_paginated', localSearchArgs(kw, pageNo, pageSize, request));
}

export function showMainWindow() {
  return invoke<null>('show_main_window');
}

export function fetchWalkMetrics() {
  return invoke<WalkMetricsReply>('walk_metrics');
}

export function startIndexing() {
  return invoke<null>('start_indexing');
}

// Hands one line to the back end's log without waiting; a failure is of no concern here.
export function logFromFrontend(level: 'info' | 'warn' | 'error' | 'debug', message: string) {
  if (isWebMode) return;
  invoke('log_from_frontend', { level, message }).catch(() => {});
}

// ---- remembered sign-in passwords --------------------------------------------------------------

// One password per e-mail address in the desktop's credential store; nowhere else, and never
// in a console line (only the back end's error text is written, which holds no secret). In web
// mode none is kept.
export async function getRememberedPassword(email: string): Promise<string | null> {
  if (isWebMode || !email) return null;
  try {
    const password = await invoke<unknown>('get_remembered_password', { email });
    return typeof password === 'string' ? password : null;
  } catch (error) {
    console.error('读取记住的密码失败:', error);
    return null;
  }
}

export async function saveRememberedPassword(email: string, password: string): Promise<void> {
  if (isWebMode) return;
  try {
    await invoke('save_remembered_password', { email, password });
  } catch (error) {
    console.error('记住密码失败:', error);
    throw error;
  }
}

export async function deleteRememberedPassword(email: string): Promise<void> {
  if (isWebMode) return;
  try {
    await invoke('delete_remembered_password', { email });
  } catch (error) {
    console.error('删除记住的密码失败:', error);
    throw error;
  }
}

// ---- search-result actions --------------------------------------------------------------------

// A failure is logged and passed on, so that the page can tell the user (no program opens
// the file, the folder is gone).
export async function openFile(path: string): Promise<void> {
  if (isWebMode) {
    console.log('Web环境下无法打开文件:', path);
    return;
  }
  try {
    logFromFrontend('warn', `打开文件: ${path}`);
    console.log('打开文件:', path);
    await invoke('plugin:opener|open_path', { path });
  } catch (error) {
    console.error('打开文件失败:', error);
    throw error;
  }
}

// The back end opens a folder itself, or a file's containing folder, in the file manager.
export async function openFolder(path: string): Promise<void> {
  if (isWebMode) {
    console.log('Web环境下无法打开目录:', path);
    return;
  }
  try {
    await invoke('open_file_path', { kw: path });
  } catch (error) {
    console.error('打开目录失败:', error);
    throw error;
  }
}

export async function copyPath(text: string): Promise<void> {
  try {
    if (isWebMode) {
      if (!navigator.clipboard) {
        console.warn('剪贴板功能在当前环境中不可用');
        return;
      }
      await navigator.clipboard.writeText(text);
    } else {
      await invoke('plugin:clipboard-manager|write_text', { text });
    }
    console.log('路径已复制到剪贴板:', text);
  } catch (error) {
    console.error('复制路径失败:', error);
    throw new Error('复制路径失败');
  }
}

// Opens a web address in the default browser. Addresses come from the account server, so only
// http and https are handed on: any other scheme could start a local program or open a file.
export function openUrl(url: string) {
  let scheme = '';
  try {
    scheme = new URL(url).protocol;
  } catch {
    // not an absolute address
  }
  if (scheme !== 'https:' && scheme !== 'http:') return Promise.reject(new Error(`refused to open ${url}`));
  if (isWebMode) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return Promise.resolve();
  }
  return invoke('plugin:opener|open_url', { url });
}

// The shell's folder picker for one folder: its path, or null when the user cancels.
export async function pickFolder(): Promise<string | null> {
  const chosen = await invoke<unknown>('plugin:dialog|open', { options: { directory: true, multiple: false } });
  return typeof chosen === 'string' ? chosen : null;
}

// ---- update flow --------------------------------------------------------------------------------

// The updater's offer: null from a check when nothing newer is offered.
export interface UpdateRecord {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

// {hasUpdate: false} when nothing is offered; `cancelled` when the user declined `version`;
// {hasUpdate: true, version} once the update is installed and the restart requested.
export interface UpdateResult {
  hasUpdate: boolean;
  cancelled?: true;
  version?: string;
}

// Checks for an update and installs an offered one, asking the user first when `ask` is set.
// The updater verifies the package's signature before it installs anything. Rejects when the
// check, the download, the installation or the restart fails.
export async function checkAndMaybeInstallUpdate(ask = true): Promise<UpdateResult> {
  if (isWebMode) return { hasUpdate: false };
  try {
    const update = await invoke<UpdateRecord | null>('plugin:updater|check');
    console.log('检查更新结果', update);
    logFromFrontend('warn', `check update result:${JSON.stringify(update ?? null)}`);
    if (!update) return { hasUpdate: false };
    const { version } = update;
    if (ask) {
      const accepted = await invoke<boolean>('plugin:dialog|confirm', {
        message: `发现新版本 ${version}，是否立即更新？`,
        title: '更新可用',
      });
      if (accepted !== true) {
        logFromFrontend('info', `user cancelled update ${version}`);
        return { hasUpdate: false, cancelled: true, version };
      }
    }
    await invoke('plugin:updater|download_and_install');
    await invoke('plugin:process|restart');
    return { hasUpdate: true, version };
  } catch (error) {
    console.error('检查更新失败', error);
    logFromFrontend('error', `check update failed:${errorJson(error)}`);
    throw error;
  }
}

// An Error serialises to {} as JSON; its message is what the log needs.
function errorJson(error: unknown) {
  return JSON.stringify(error instanceof Error ? error.message : (error ?? null));
}
