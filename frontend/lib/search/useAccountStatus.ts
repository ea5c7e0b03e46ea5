import { useEffect } from 'react';
import { CLOUD_STATUS_REPOLL_MS, type AccountStatus, type CloudSource } from '@/lib/search/cloud';

// Asks the account status once when `enabled` turns true, and again every 5 s for as long as
// the server reports "running". Each user of the hook has its own timer; unmounting cancels it.
export function useAccountStatusPoll(
  cloud: CloudSource | null,
  enabled: boolean,
  onStatus: (status: AccountStatus) => void,
  failure: string,
) {
  useEffect(() => {
    if (!cloud || !enabled) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const poll = async () => {
      try {
        const status = await cloud.fetchAccountStatus();
        if (!live || !status) return;
        onStatus(status);
        if (status.allDatasourceStatus === 'running') {
          clearTimeout(timer);
          timer = setTimeout(poll, CLOUD_STATUS_REPOLL_MS);
        }
      } catch (error) {
        if (live) console.error(failure, error);
      }
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The callback may change each render; the poll runs once per enabling.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cloud, enabled]);
}
