import { useEffect } from 'react';
import { checkAndMaybeInstallUpdate, getAutoUpdate, type UpdateResult } from '@/lib/bridge';

export const LAST_UPDATE_CHECK_KEY = 'trovia-last-update-check';
export const DECLINED_UPDATE_KEY = 'trovia.availableUpdateVersion';

// Today's date in UTC as "YYYY-MM-DD": the day of the daily check does not depend on the zone.
export function utcDate(now: Date) {
  return now.toISOString().slice(0, 10);
}

export interface DailyCheckDeps {
  getAutoUpdate: () => Promise<boolean>;
  check: (ask: boolean) => Promise<UpdateResult>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  now: () => Date;
}

const defaultDeps = (): DailyCheckDeps => ({
  getAutoUpdate,
  check: checkAndMaybeInstallUpdate,
  storage: window.localStorage,
  now: () => new Date(),
});

// With automatic updates on, checks once per UTC day and installs an offered update without
// asking. The day is recorded only after a check that completed, so a failed one is repeated at
// the next start of the search page.
export async function runDailyUpdateCheck(deps: DailyCheckDeps = defaultDeps()): Promise<void> {
  try {
    if ((await deps.getAutoUpdate()) !== true) return;
    const today = utcDate(deps.now());
    if (deps.storage.getItem(LAST_UPDATE_CHECK_KEY) === today) return;
    await deps.check(false);
    deps.storage.setItem(LAST_UPDATE_CHECK_KEY, today);
  } catch (error) {
    console.warn('auto update check failed', error);
  }
}

// Runs the daily check once each time the calling page mounts.
export function useDailyUpdateCheck() {
  useEffect(() => {
    void runDailyUpdateCheck();
  }, []);
}

// Local storage may be unavailable or refuse a write; the About tab then just shows no note.
export const declinedVersion = {
  read(): string | null {
    try {
      return window.localStorage.getItem(DECLINED_UPDATE_KEY);
    } catch {
      return null;
    }
  },
  store(version: string) {
    try {
      window.localStorage.setItem(DECLINED_UPDATE_KEY, version);
    } catch {
      // not remembered
    }
  },
  clear() {
    try {
      window.localStorage.removeItem(DECLINED_UPDATE_KEY);
    } catch {
      // nothing to remove
    }
  },
};
