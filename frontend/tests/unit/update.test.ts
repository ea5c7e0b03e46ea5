import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellInternals } from '@/lib/bridge';
import { LAST_UPDATE_CHECK_KEY, runDailyUpdateCheck, type DailyCheckDeps } from '@/lib/update';

type Bridge = typeof import('@/lib/bridge');

async function loadBridge(shell?: Partial<ShellInternals>): Promise<Bridge> {
  vi.resetModules();
  delete window.__TROVIA_INTERNALS__;
  delete window.__TROVIA_OS_PLUGIN_INTERNALS__;
  if (shell) window.__TROVIA_INTERNALS__ = shell as ShellInternals;
  return import('@/lib/bridge');
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const OFFER = { version: '0.3.0', currentVersion: '0.2.8', date: '2026-12-01', body: 'notes', rawJson: {} };
const broken = (what: string) => () => {
  throw new Error(`${what} failed`);
};

// A shell whose updater, dialog and process commands answer from `replies`.
function updaterShell(replies: Record<string, unknown>) {
  const invoke = vi.fn(async (command: string) => {
    const reply = replies[command];
    return typeof reply === 'function' ? reply() : (reply ?? null);
  });
  return { invoke, listen: vi.fn() };
}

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

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function dailyDeps({ stored, ...over }: Partial<Omit<DailyCheckDeps, 'storage'>> & { stored?: string } = {}) {
  const storage = memoryStorage(stored ? { [LAST_UPDATE_CHECK_KEY]: stored } : {});
  return {
    getAutoUpdate: vi.fn(async () => true),
    check: vi.fn(async () => ({ hasUpdate: false })),
    now: () => new Date(),
    ...over,
    storage,
  };
}

describe('daily update check', () => {
  const zone = process.env.TZ;
  beforeEach(() => {
    // Eight hours ahead of UTC: the local date and the UTC date differ before 08:00.
    process.env.TZ = 'Asia/Shanghai';
  });
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    ['off', { getAutoUpdate: vi.fn(async () => false) }, false, undefined],
    ['already checked this UTC day', { stored: '2026-12-16' }, false, '2026-12-16'],
    ['checked on an earlier day', { stored: '2026-12-15' }, true, '2026-12-16'],
    ['never checked', {}, true, '2026-12-16'],
    ['check fails', { check: vi.fn(async () => Promise.reject(new Error('endpoint unreachable'))) }, true, undefined],
  ] as const)('%s', async (_, over, checked, stored) => {
    const deps = dailyDeps({ ...over, now: () => new Date('2026-12-16T10:00:00Z') });
    await runDailyUpdateCheck(deps);
    expect(deps.check).toHaveBeenCalledTimes(checked ? 1 : 0);
    if (checked) expect(deps.check).toHaveBeenCalledWith(false);
    expect(deps.storage.data.get(LAST_UPDATE_CHECK_KEY)).toBe(stored);
  });

  it('a failed check warns and leaves the day unrecorded, so the next start checks again', async () => {
    const deps = dailyDeps({ check: vi.fn().mockRejectedValueOnce(new Error('bad signature')).mockResolvedValue({ hasUpdate: false }) });
    await runDailyUpdateCheck(deps);
    expect(console.warn).toHaveBeenCalledWith('auto update check failed', expect.any(Error));
    await runDailyUpdateCheck(deps);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(deps.storage.data.has(LAST_UPDATE_CHECK_KEY)).toBe(true);
  });

  it.each([
    // One UTC day, two local times: the second start does not check.
    ['2026-12-16T10:00:00+08:00', '2026-12-16T15:00:00+08:00', false],
    // 07:00 and 09:00 of one local date in UTC+8 fall on two UTC days: both check.
    ['2026-12-16T07:00:00+08:00', '2026-12-16T09:00:00+08:00', true],
  ])('started at %s then at %s: second start checks: %s', async (first, second, checksAgain) => {
    let now = new Date(first);
    const deps = dailyDeps({ now: () => now });
    await runDailyUpdateCheck(deps);
    expect(deps.storage.data.get(LAST_UPDATE_CHECK_KEY)).toBe(now.toISOString().slice(0, 10));
    now = new Date(second);
    await runDailyUpdateCheck(deps);
    expect(deps.check).toHaveBeenCalledTimes(checksAgain ? 2 : 1);
    expect(new Date(first).getDate()).toBe(new Date(second).getDate());
  });
});
