import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LAST_UPDATE_CHECK_KEY, runDailyUpdateCheck, type DailyCheckDeps } from '@/lib/update';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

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
