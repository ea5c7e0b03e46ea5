import { useEffect, useState } from 'react';
import { fetchWalkMetrics, isWebMode, listen, type ShellEvent, type WalkMetricsReply } from '@/lib/bridge';
import { createStore, useStore } from '@/lib/store';

export const BASE_INTERVAL = 1000;
export const ACTIVE_MAX_INTERVAL = 3000;
export const MAX_INTERVAL = 20000;
export const BACKOFF_MULTIPLIER = 1.2;
// The displays repaint the figures at most once in this many milliseconds; a finished index
// (100 %) is shown at once.
export const MIN_PAINT_INTERVAL = 500;

export interface IndexProgress {
  percent: number;
  totalFiles: number;
  indexedFiles: number;
}

const REINDEX_EVENTS: [string, string][] = [
  ['reindex_started', '收到重新索引开始事件'],
  ['index_cleared', '收到索引清理完成事件'],
  ['reindex_completed', '收到重新索引完成事件'],
];

export interface PollerDeps {
  fetch: () => Promise<WalkMetricsReply>;
  listen: (event: string, handler: (message: ShellEvent) => void) => Promise<() => void>;
}

const ZERO: IndexProgress = { percent: 0, totalFiles: 0, indexedFiles: 0 };

// Polls `walk_metrics` once a second while the figures move and ever more rarely while they
// stand still (up to 3 s while indexing runs, 20 s otherwise); a reindex event polls at once.
// Polls are not serialised: each reply is taken as it arrives. The store, which the displays
// render, changes only when the figures do, and at most once per MIN_PAINT_INTERVAL: figures
// that come sooner wait for the interval's end (the latest of them is shown then), except
// those of a finished index, which are shown at once.
export class IndexProgressPoller {
  readonly store = createStore<IndexProgress>({ ...ZERO });
  delay = BASE_INTERVAL;
  private last: IndexProgress = { ...ZERO };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private paintTimer: ReturnType<typeof setTimeout> | undefined;
  private pending: IndexProgress | undefined;
  private lastPaint = -Infinity;
  private unlisteners: (() => void)[] = [];
  private stopped = false;
  // Tells a listener registration that resolves after a stop (and maybe a new start) that it
  // belongs to an earlier run.
  private run = 0;

  constructor(private readonly deps: PollerDeps) {}

  start() {
    this.stopped = false;
    const run = ++this.run;
    for (const [event, line] of REINDEX_EVENTS) {
      this.deps
        .listen(event, () => {
          console.log(line);
          this.setDelay(BASE_INTERVAL);
          void this.poll();
        })
        .then((unlisten) => {
          if (this.stopped || run !== this.run) unlisten();
          else this.unlisteners.push(unlisten);
        })
        .catch((error) => console.error(`监听 ${event} 事件失败:`, error));
    }
    void this.poll();
    this.arm();
  }

  stop() {
    this.stopped = true;
    this.run++;
    clearTimeout(this.timer);
    this.timer = undefined;
    this.cancelPaint();
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
  }

  resetBackoff = () => {
    console.log('重置指数退避状态');
    this.last = { ...ZERO };
    this.setDelay(BASE_INTERVAL);
  };

  async poll() {
    let reply: WalkMetricsReply;
    try {
      reply = await this.deps.fetch();
    } catch (error) {
      if (this.stopped) return;
      console.error('walk_metrics error:', error);
      this.setDelay(BASE_INTERVAL);
      return;
    }
    if (this.stopped) return;
    const snapshot: IndexProgress = {
      percent: Number(reply?.percent) || 0,
      totalFiles: Number(reply?.total_files) || 0,
      indexedFiles: Number(reply?.indexed_files ?? 0) || 0,
    };
    const changed =
      snapshot.percent !== this.last.percent ||
      snapshot.totalFiles !== this.last.totalFiles ||
      snapshot.indexedFiles !== this.last.indexedFiles;
    const active = snapshot.percent > 0 && snapshot.percent < 100;
    this.show(snapshot);
    this.setDelay(
      changed ? BASE_INTERVAL : Math.min(this.delay * BACKOFF_MULTIPLIER, active ? ACTIVE_MAX_INTERVAL : MAX_INTERVAL),
    );
    this.last = snapshot;
  }

  private show(snapshot: IndexProgress) {
    const now = Date.now();
    if (snapshot.percent >= 100 || now - this.lastPaint >= MIN_PAINT_INTERVAL) {
      this.cancelPaint();
      this.paint(snapshot, now);
      return;
    }
    this.pending = snapshot;
    this.paintTimer ??= setTimeout(() => {
      this.paintTimer = undefined;
      const latest = this.pending;
      this.pending = undefined;
      if (latest) this.paint(latest, Date.now());
    }, MIN_PAINT_INTERVAL - (now - this.lastPaint));
  }

  private paint(snapshot: IndexProgress, now: number) {
    const shown = this.store.get();
    if (
      snapshot.percent === shown.percent &&
      snapshot.totalFiles === shown.totalFiles &&
      snapshot.indexedFiles === shown.indexedFiles
    )
      return;
    this.store.set(snapshot);
    this.lastPaint = now;
  }

  private cancelPaint() {
    clearTimeout(this.paintTimer);
    this.paintTimer = undefined;
    this.pending = undefined;
  }

  // A new delay re-arms the pending timer one delay from now; it never polls by itself.
  private setDelay(delay: number) {
    this.delay = delay;
    if (!this.stopped && this.timer !== undefined) this.arm();
  }

  private arm() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.poll();
      this.arm();
    }, this.delay);
  }
}

// One poller per component that uses it; in web mode nothing is polled and the figures stay 0.
export function useIndexProgress() {
  const [poller] = useState(() => new IndexProgressPoller({ fetch: fetchWalkMetrics, listen }));
  const progress = useStore(poller.store);
  useEffect(() => {
    if (isWebMode) return;
    poller.start();
    return () => poller.stop();
  }, [poller]);
  return { ...progress, resetBackoff: poller.resetBackoff };
}

// The count the displays show: the index's total once the crawl is complete, else the crawl's.
export function shownFileCount({ percent, totalFiles, indexedFiles }: IndexProgress) {
  return percent >= 100 ? totalFiles : indexedFiles;
}
