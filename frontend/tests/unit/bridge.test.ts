import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellInternals } from '@/lib/bridge';

type Bridge = typeof import('@/lib/bridge');

// The bridge decides web mode once, when it loads; each test loads it afresh.
async function loadBridge(shell?: Partial<ShellInternals>): Promise<Bridge> {
  vi.resetModules();
  delete window.__TROVIA_INTERNALS__;
  delete window.__TROVIA_OS_PLUGIN_INTERNALS__;
  if (shell) window.__TROVIA_INTERNALS__ = shell as ShellInternals;
  return import('@/lib/bridge');
}

const fakeShell = (reply: (command: string, args: Record<string, unknown>) => unknown) => {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => reply(command, args));
  return { invoke, listen: vi.fn(async () => vi.fn()) };
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// wrapper, its argument, command, argument keys, default after a failure, console text
const GETTERS = [
  ['getTheme', 'get_theme', 0, '获取主题失败:'],
  ['getMaxSearchResults', 'get_max_search_results', 100, '获取最大搜索结果数失败:'],
  ['getMaxReadContentFileSize', 'get_max_read_content_file_size', 524288, '获取最大读取内容文件大小失败:'],
  ['getIndexFileContent', 'get_index_file_content', false, '获取文件内容索引设置失败:'],
  ['getLang', 'get_lang', 'zh', '获取语言失败:'],
  ['getExcludePaths', 'get_exclude_paths', [], '获取排除路径失败:'],
  ['getServerUrl', 'get_server_url', 'https://api.trovia.app', '获取服务器地址失败:'],
  ['getAppVersion', 'get_app_version', 'unknown', '获取版本失败'],
  ['getAutoUpdate', 'get_auto_update', false, '获取自动更新设置失败'],
] as const;

const SETTERS = [
  ['changeTheme', 2, 'change_theme', { theme: 2 }, '设置主题失败:'],
  ['changeMaxSearchResults', 500, 'change_max_search_results', { maxSearchResults: 500 }, '设置最大搜索结果数失败:'],
  [
    'changeMaxReadContentFileSize',
    1024,
    'change_max_read_content_file_size',
    { maxReadContentFileSize: 1024 },
    '设置最大读取内容文件大小失败:',
  ],
  ['changeIndexFileContent', true, 'change_index_file_content', { indexFileContent: true }, '设置文件内容索引失败:'],
  ['changeLang', 'en', 'change_lang', { lang: 'en' }, '设置语言失败:'],
  ['removeExcludePath', '/tmp', 'remove_exclude_path', { path: '/tmp' }, '移除排除路径失败:'],
  ['changeServerUrl', 'https://x.test', 'change_server_url', { serverUrl: 'https://x.test' }, '设置服务器地址失败:'],
  ['setAutoUpdate', true, 'set_auto_update', { enabled: true }, '设置自动更新失败'],
] as const;

describe('settings wrappers inside the shell', () => {
  it.each(GETTERS)('%s invokes %s and answers %j after a failure', async (name, command, fallback, text) => {
    const ok = fakeShell(() => 'stored');
    let bridge = await loadBridge(ok);
    expect(await (bridge[name] as () => Promise<unknown>)()).toBe('stored');
    expect(ok.invoke).toHaveBeenCalledWith(command, {});

    bridge = await loadBridge(fakeShell(() => Promise.reject('boom')));
    expect(await (bridge[name] as () => Promise<unknown>)()).toEqual(fallback);
    expect(console.error).toHaveBeenCalledWith(text, 'boom');
  });

  it.each(SETTERS)('%s(%j) invokes %s with %j and rejects with the same error', async (name, value, command, args, text) => {
    const ok = fakeShell(() => null);
    let bridge = await loadBridge(ok);
    await expect((bridge[name] as (v: unknown) => Promise<void>)(value)).resolves.toBeUndefined();
    expect(ok.invoke).toHaveBeenCalledWith(command, args);

    const error = new Error('denied');
    bridge = await loadBridge(fakeShell(() => Promise.reject(error)));
    await expect((bridge[name] as (v: unknown) => Promise<void>)(value)).rejects.toBe(error);
    expect(console.error).toHaveBeenCalledWith(text, error);
  });

  it.each([
    [0, true],
    [1, false],
  ])('addExcludePath answers %j as %j', async (reply, added) => {
    const bridge = await loadBridge(fakeShell(() => reply));
    expect(await bridge.addExcludePath('/data')).toBe(added);
  });

  it('addExcludePath passes a failure to save on', async () => {
    const bridge = await loadBridge(fakeShell(() => Promise.reject('cannot save the settings')));
    await expect(bridge.addExcludePath('/data')).rejects.toBe('cannot save the settings');
    expect(console.error).toHaveBeenCalledWith('添加排除路径失败:', 'cannot save the settings');
  });

  it('requestReindex invokes reindex and passes a failure on', async () => {
    const shell = fakeShell(() => Promise.reject('busy'));
    const bridge = await loadBridge(shell);
    await expect(bridge.requestReindex()).rejects.toBe('busy');
    expect(shell.invoke).toHaveBeenCalledWith('reindex', {});
    expect(console.error).toHaveBeenCalledWith('重新索引失败:', 'busy');
  });
});

describe('web mode', () => {
  it('getters answer their defaults, setters do nothing, and no command is invoked', async () => {
    const bridge = await loadBridge();
    expect(bridge.isWebMode).toBe(true);
    const answers = await Promise.all(GETTERS.map(([name]) => (bridge[name] as () => Promise<unknown>)()));
    expect(answers).toEqual(GETTERS.map(([name, , fallback]) => (name === 'getAppVersion' ? 'web' : fallback)));
    for (const [name, value] of SETTERS) await expect((bridge[name] as (v: unknown) => Promise<void>)(value)).resolves.toBeUndefined();
    expect(await bridge.addExcludePath('/')).toBe(true);
    await bridge.requestReindex();
    expect(console.log).toHaveBeenCalledWith('Web 环境下模拟重新索引');
    await bridge.openFile('/a.txt');
    await bridge.openFolder('/a');
    expect(console.log).toHaveBeenCalledWith('Web环境下无法打开文件:', '/a.txt');
    expect(console.log).toHaveBeenCalledWith('Web环境下无法打开目录:', '/a');
    await expect(bridge.searchLocal('x')).rejects.toThrow();
  });

  it('the OS plugin object alone is enough to count as the shell', async () => {
    vi.resetModules();
    delete window.__TROVIA_INTERNALS__;
    window.__TROVIA_OS_PLUGIN_INTERNALS__ = { platform: 'linux' };
    expect((await import('@/lib/bridge')).isWebMode).toBe(false);
  });
});

describe('local search arguments', () => {
  it.each([
    ['no filters; the sort is never sent', { sort: { field: 'modifiedTime', order: 'desc' } }, {}],
    ['two extensions joined by one space', { filters: { extensions: ['pdf', 'md'], isDir: false } }, { extOpt: 'pdf md', isDirOpt: false }],
    ['an empty extension list sends no key', { filters: { extensions: [], excludeExtensions: [] } }, {}],
    ['excluded extensions', { filters: { excludeExtensions: ['a', 'b'] } }, { excludeExtOpt: 'a b' }],
    ['a folder filter', { filters: { isDir: true } }, { isDirOpt: true }],
    [
      'times in whole seconds, rounded down',
      { filters: { modifiedTime: { start: 1_699_395_200_999, end: 1_700_000_000_000 } } },
      { modifiedTimeStart: 1_699_395_200, modifiedTimeEnd: 1_700_000_000 },
    ],
    ['a size band in bytes', { filters: { size: { min: 104_857_600 } } }, { sizeMin: 104_857_600 }],
  ])('%s', async (_, request, extra) => {
    const { localSearchArgs } = await loadBridge();
    expect(localSearchArgs('report ', 2, 20, request)).toEqual({ kw: 'report ', pageNo: 2, pageSize: 20, ...extra });
  });

  it('searchLocal sends the arguments, defaults to page 1 of 10, and passes a rejection on', async () => {
    const shell = fakeShell((command) => (command === 'search_local_paginated' ? Promise.reject('index busy') : null));
    const bridge = await loadBridge(shell);
    await expect(bridge.searchLocal('a')).rejects.toBe('index busy');
    expect(shell.invoke).toHaveBeenCalledWith('search_local_paginated', { kw: 'a', pageNo: 1, pageSize: 10 });
  });
});

describe('result actions inside the shell', () => {
  it('openFile logs to the back end, then opens the path; a failure reaches the console and the caller', async () => {
    const shell = fakeShell((command) => (command === 'plugin:opener|open_path' ? Promise.reject('no app') : null));
    const bridge = await loadBridge(shell);
    await expect(bridge.openFile('/d/a.txt')).rejects.toBe('no app');
    expect(shell.invoke.mock.calls).toEqual([
      ['log_from_frontend', { level: 'warn', message: '打开文件: /d/a.txt' }],
      ['plugin:opener|open_path', { path: '/d/a.txt' }],
    ]);
    expect(console.error).toHaveBeenCalledWith('打开文件失败:', 'no app');
  });

  it('openFolder hands the path to open_file_path', async () => {
    const shell = fakeShell(() => null);
    await (await loadBridge(shell)).openFolder('C:/a/b.txt');
    expect(shell.invoke).toHaveBeenCalledWith('open_file_path', { kw: 'C:/a/b.txt' });
  });

  it('copyPath writes through the clipboard plugin and fails with its own message', async () => {
    const ok = fakeShell(() => null);
    await (await loadBridge(ok)).copyPath('/x');
    expect(ok.invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', { text: '/x' });
    expect(console.log).toHaveBeenCalledWith('路径已复制到剪贴板:', '/x');
    const bad = await loadBridge(fakeShell(() => Promise.reject('locked')));
    await expect(bad.copyPath('/x')).rejects.toThrow('复制路径失败');
  });

  it('openUrl hands on only web addresses', async () => {
    const shell = fakeShell(() => null);
    const bridge = await loadBridge(shell);
    await bridge.openUrl('https://drive.example/doc/1');
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'smb://host/share', 'relative/path'])
      await expect(bridge.openUrl(url)).rejects.toThrow();
    expect(shell.invoke.mock.calls).toEqual([['plugin:opener|open_url', { url: 'https://drive.example/doc/1' }]]);
  });

  it('listen subscribes through the shell and its result unsubscribes', async () => {
    const ended = vi.fn();
    const shell = { ...fakeShell(() => null), listen: vi.fn(async () => ended) };
    const bridge = await loadBridge(shell);
    const unlisten = await bridge.listen('reindex_started', () => {});
    expect(shell.listen).toHaveBeenCalledWith('reindex_started', expect.any(Function));
    unlisten();
    await Promise.resolve();
    await Promise.resolve();
    expect(ended).toHaveBeenCalledTimes(1);
  });
});

const OFFER = { version: '0.3.0', currentVersion: '0.2.8', date: '2026-12-01', body: 'notes', rawJson: {} };
const broken = (what: string) => () => {
  throw new Error(`${what} failed`);
};

// A shell whose updater, dialog and process commands answer from `replies`.
const updaterShell = (replies: Record<string, unknown>) =>
  fakeShell((command) => {
    const reply = replies[command];
    return typeof reply === 'function' ? reply() : (reply ?? null);
  });

describe('checkAndMaybeInstallUpdate', () => {
  // ask, check reply, confirm reply, result, commands sent after the check (log lines aside)
  it.each([
    ['nothing offered', true, null, undefined, { hasUpdate: false }, []],
    ['accepted', true, OFFER, true, { hasUpdate: true, version: '0.3.0' }, ['plugin:dialog|confirm', 'plugin:updater|download_and_install', 'plugin:process|restart']],
    ['declined', true, OFFER, false, { hasUpdate: false, cancelled: true, version: '0.3.0' }, ['plugin:dialog|confirm']],
    ['silent', false, OFFER, undefined, { hasUpdate: true, version: '0.3.0' }, ['plugin:updater|download_and_install', 'plugin:process|restart']],
  ] as const)('%s', async (_, ask, offer, confirmed, result, sent) => {
    const shell = updaterShell({ 'plugin:updater|check': offer, 'plugin:dialog|confirm': confirmed });
    const bridge = await loadBridge(shell);
    await expect(bridge.checkAndMaybeInstallUpdate(ask)).resolves.toEqual(result);
    const commands = shell.invoke.mock.calls.map(([c]) => c).filter((c) => c !== 'log_from_frontend');
    expect(commands).toEqual(['plugin:updater|check', ...sent]);
    expect(shell.invoke).toHaveBeenCalledWith('log_from_frontend', {
      level: 'warn',
      message: `check update result:${JSON.stringify(offer)}`,
    });
    if (confirmed !== undefined)
      expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|confirm', { message: '发现新版本 0.3.0，是否立即更新？', title: '更新可用' });
    if (confirmed === false)
      expect(shell.invoke).toHaveBeenCalledWith('log_from_frontend', { level: 'info', message: 'user cancelled update 0.3.0' });
  });

  it.each(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart'])(
    'a failure of %s rejects with its error and is logged',
    async (failing) => {
      const shell = updaterShell({ 'plugin:updater|check': OFFER, 'plugin:dialog|confirm': true, [failing]: broken(failing) });
      const bridge = await loadBridge(shell);
      await expect(bridge.checkAndMaybeInstallUpdate(true)).rejects.toThrow(`${failing} failed`);
      expect(shell.invoke).toHaveBeenCalledWith('log_from_frontend', {
        level: 'error',
        message: `check update failed:${JSON.stringify(`${failing} failed`)}`,
      });
      expect(console.error).toHaveBeenCalledWith('检查更新失败', expect.any(Error));
    },
  );

  it('in web mode reports no update and calls nothing', async () => {
    const bridge = await loadBridge();
    await expect(bridge.checkAndMaybeInstallUpdate()).resolves.toEqual({ hasUpdate: false });
  });
});
