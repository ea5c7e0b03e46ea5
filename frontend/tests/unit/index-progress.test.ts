import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellEvent, WalkMetricsReply } from '@/lib/bridge';
import { IndexProgressPoller, MIN_PAINT_INTERVAL } from '@/lib/indexProgress';

// A poller over a scripted walk_metrics and a fake event source, on fake timers.
function setUp(replies: (WalkMetricsReply | Error)[], { listenFails = false } = {}) {
  const handlers = new Map<string, (m: ShellEvent) => void>();
  let last: WalkMetricsReply | Error = { percent: 0, total_files: 0, indexed_files: 0 };
  const fetch = vi.fn(async () => {
    last = replies.length > 0 ? replies.shift()! : last;
    if (last instanceof Error) throw last;
    return last;
  });
  const unlisten = vi.fn();
  const listen = vi.fn(async (event: string, handler: (m: ShellEvent) => void) => {
    if (listenFails) throw new Error('no events');
    handlers.set(event, handler);
    return unlisten;
  });
  const poller = new IndexProgressPoller({ fetch, listen });
  const emit = (event: string) => handlers.get(event)?.({ event, payload: { message: '' } });
  return { poller, fetch, unlisten, emit };
}

// Runs the timers until the next poll and lets its reply be applied; returns the delay waited.
async function nextPoll(poller: IndexProgressPoller, fetch: ReturnType<typeof vi.fn>) {
  const before = fetch.mock.calls.length;
  const waited = poller.delay;
  await vi.advanceTimersByTimeAsync(waited);
  expect(fetch.mock.calls.length).toBe(before + 1);
  return waited;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const idle = { percent: 100, total_files: 5000, indexed_files: 4000 };

describe('IndexProgressPoller', () => {
  it('polls at once on start, then backs off by 1.2 up to 20 s while the index is idle', async () => {
    const { poller, fetch } = setUp([idle]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(poller.store.get()).toEqual({ percent: 100, totalFiles: 5000, indexedFiles: 4000 });
    const delays = [];
    for (let i = 0; i < 20; i++) delays.push(await nextPoll(poller, fetch));
    expect(delays.slice(0, 5)).toEqual([1000, 1200, 1440, 1728, 2073.6]);
    // The 17th unchanged reply reaches the cap.
    expect(delays[16]).toBeLessThan(20000);
    expect(delays.slice(17)).toEqual([20000, 20000, 20000]);
    poller.stop();
  });

  it('while indexing stands at 50 % the delay grows to 3 s and stays there', async () => {
    const { poller, fetch } = setUp([{ percent: 50, total_files: 10, indexed_files: 10 }]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    const delays = [];
    for (let i = 0; i < 10; i++) delays.push(await nextPoll(poller, fetch));
    expect(delays.slice(7)).toEqual([3000, 3000, 3000]);
    poller.stop();
  });

  it('a change of indexed_files alone, a failure and a reset bring the delay back to 1 s', async () => {
    const { poller, fetch } = setUp([
      { percent: 50, total_files: 10, indexed_files: 10 },
      { percent: 50, total_files: 10, indexed_files: 10 },
      { percent: 50, total_files: 10, indexed_files: 10 },
      { percent: 50, total_files: 10, indexed_files: 11 },
      { percent: 50, total_files: 10, indexed_files: 11 },
      new Error('busy'),
      { percent: 50, total_files: 10, indexed_files: 11 },
    ]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    await nextPoll(poller, fetch);
    await nextPoll(poller, fetch);
    expect(poller.delay).toBeCloseTo(1440);
    await nextPoll(poller, fetch); // indexed_files moved
    expect(poller.delay).toBe(1000);
    await nextPoll(poller, fetch);
    expect(poller.delay).toBe(1200);
    await nextPoll(poller, fetch); // the failure
    expect(poller.delay).toBe(1000);
    expect(console.error).toHaveBeenCalledWith('walk_metrics error:', expect.any(Error));
    expect(poller.store.get().indexedFiles).toBe(11);
    // The same figures after a reset count as a change, so the delay stays at 1 s.
    poller.resetBackoff();
    await nextPoll(poller, fetch);
    expect(poller.delay).toBe(1000);
    poller.stop();
  });

  it('a reply without indexed_files shows 0', async () => {
    const { poller } = setUp([{ percent: 0, total_files: 3, indexed_files: null }]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.store.get()).toEqual({ percent: 0, totalFiles: 3, indexedFiles: 0 });
    poller.stop();
  });

  // The event's poll brings the same figures, so the next delay is one step above the base.
  it('a reindex event at a 20 s delay polls at once and again 1.2 s later', async () => {
    const { poller, fetch, emit } = setUp([idle]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    while (poller.delay < 20000) await nextPoll(poller, fetch);
    const before = fetch.mock.calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    emit('reindex_started');
    await vi.advanceTimersByTimeAsync(0);
    expect(fetch.mock.calls.length).toBe(before + 1);
    expect(console.log).toHaveBeenCalledWith('收到重新索引开始事件');
    await vi.advanceTimersByTimeAsync(1199);
    expect(fetch.mock.calls.length).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch.mock.calls.length).toBe(before + 2);
    poller.stop();
  });

  it('stop clears the timer and the three listeners; a failed listener leaves polling on', async () => {
    const { poller, fetch, unlisten } = setUp([idle]);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    poller.stop();
    expect(unlisten).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(60000);
    expect(fetch).toHaveBeenCalledTimes(1);

    // Stopped and started again before the registrations resolve: one set of listeners stays.
    const again = setUp([idle]);
    again.poller.start();
    again.poller.stop();
    again.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(again.unlisten).toHaveBeenCalledTimes(3);
    again.poller.stop();
    expect(again.unlisten).toHaveBeenCalledTimes(6);

    const deaf = setUp([idle], { listenFails: true });
    deaf.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(console.error).toHaveBeenCalledWith('监听 index_cleared 事件失败:', expect.any(Error));
    await nextPoll(deaf.poller, deaf.fetch);
    deaf.poller.stop();
  });

  it('paints moving figures at most once per interval, the latest of them, and 100 % at once', async () => {
    const running = (n: number) => ({ percent: 0, total_files: 0, indexed_files: n });
    const { poller } = setUp([
      running(100),
      running(200),
      running(300),
      running(400),
      running(400),
      { percent: 100, total_files: 900, indexed_files: 400 },
    ]);
    const painted: number[] = [];
    poller.store.subscribe(() => painted.push(poller.store.get().indexedFiles));
    // Replies 100 ms apart, as unserialised polls after reindex events may bring them.
    await poller.poll();
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(100);
      await poller.poll();
    }
    expect(painted).toEqual([100]);
    await vi.advanceTimersByTimeAsync(MIN_PAINT_INTERVAL - 300);
    expect(painted).toEqual([100, 400]);
    // The same figures again paint nothing; the finished index is shown without waiting.
    await poller.poll();
    await vi.advanceTimersByTimeAsync(MIN_PAINT_INTERVAL);
    expect(painted).toEqual([100, 400]);
    await vi.advanceTimersByTimeAsync(10);
    await poller.poll();
    expect(poller.store.get()).toEqual({ percent: 100, totalFiles: 900, indexedFiles: 400 });
    expect(painted).toHaveLength(3);
    poller.stop();
  });

  it('a stop drops figures still waiting to be painted', async () => {
    const { poller } = setUp([{ percent: 0, total_files: 0, indexed_files: 1 }, { percent: 0, total_files: 0, indexed_files: 2 }]);
    await poller.poll();
    await poller.poll();
    poller.stop();
    await vi.advanceTimersByTimeAsync(MIN_PAINT_INTERVAL);
    expect(poller.store.get().indexedFiles).toBe(1);
  });
});

