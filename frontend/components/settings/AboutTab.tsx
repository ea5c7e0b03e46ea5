import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Switch } from '@/components/ui/switch';
import {
  checkAndMaybeInstallUpdate,
  getAppVersion,
  getAutoUpdate,
  openUrl,
  PRIVACY_POLICY_URL,
  setAutoUpdate,
  TERMS_OF_SERVICE_URL,
} from '@/lib/bridge';
import { useAuthStore } from '@/lib/auth/authStore';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { uploadLogs, uploadUserName } from '@/lib/auth/logUpload';
import { declinedVersion } from '@/lib/update';
import type { Notify } from '@/lib/useSettings';

// Version, the update check, the automatic-update switch and the log upload. Everything is read
// afresh each time the tab is opened. The legal pages and the log upload live on the account
// server, so a build without one shows neither.
export function AboutTab({ notify }: { notify: Notify }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [autoUpdate, setAutoUpdateShown] = useState(false);
  const [declined, setDeclined] = useState<string | null>(() => declinedVersion.read());
  const [checking, setChecking] = useState(false);
  const checkRunning = useRef(false);
  const { user } = useAuthStore();
  const [uploading, setUploading] = useState(false);
  const uploadRunning = useRef(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const running = await getAppVersion();
      if (live) setVersion(running);
      const auto = await getAutoUpdate();
      if (live) setAutoUpdateShown(auto === true);
    })();
    return () => {
      live = false;
    };
  }, []);

  // A declined version that now runs (installed since, say by the daily check) is forgotten.
  useEffect(() => {
    if (version !== null && declined !== null && version === declined) {
      declinedVersion.clear();
      setDeclined(null);
    }
  }, [version, declined]);

  const check = async () => {
    if (checkRunning.current) return;
    checkRunning.current = true;
    setChecking(true);
    try {
      const result = await checkAndMaybeInstallUpdate(true);
      if (result.hasUpdate) {
        notify(t('about.downloading'));
      } else if (result.cancelled) {
        notify(t('about.cancelledByUser'));
        if (result.version) {
          declinedVersion.store(result.version);
          setDeclined(result.version);
        }
      } else {
        notify(t('about.latest'));
        declinedVersion.clear();
        setDeclined(null);
      }
    } catch (error) {
      console.error('检查更新失败', error);
      notify(t('about.checkFailed'), 'error');
    } finally {
      checkRunning.current = false;
      setChecking(false);
    }
  };

  // The switch shows the new state at once and keeps it even when the save fails.
  const toggleAuto = (enabled: boolean) => {
    setAutoUpdateShown(enabled);
    setAutoUpdate(enabled).catch(() => notify(t('about.saveFailed'), 'error'));
  };

  const upload = async () => {
    if (!user) {
      notify(t('about.pleaseLoginFirst'), 'error');
      return;
    }
    if (uploadRunning.current) return;
    uploadRunning.current = true;
    setUploading(true);
    try {
      await uploadLogs(uploadUserName(user), user.email ?? null);
      notify(t('about.uploadLogSuccess'));
    } catch (error) {
      notify(`${t('about.uploadLogFailed')}: ${error instanceof Error ? error.message : String(error)}`, 'error');
    } finally {
      uploadRunning.current = false;
      setUploading(false);
    }
  };

  const open = (url: string) => openUrl(url).catch((error) => console.error('打开链接失败:', error));

  return (
    <div className="flex min-h-full flex-col">
      <div className="mb-6">
        <h2 className="text-lg font-semibold text-white">{t('about.title')}</h2>
        <p className="text-sm text-gray-400">{t('about.desc')}</p>
      </div>
      <section className="space-y-6 rounded-lg bg-[var(--gray-20)] p-6">
        <div className="flex items-center justify-between gap-4">
          <div>
            <div className="text-sm text-gray-400">{t('about.currentVersion')}</div>
            <div data-app-version="" className="text-2xl font-semibold text-white">
              {version ?? '-'}
            </div>
            {declined !== null && declined !== version && (
              <div data-declined-version="" className="mt-1 text-xs text-amber-400">
                {t('about.foundNewVersion', { version: declined })}
              </div>
            )}
          </div>
          <Button type="button" variant="blue" disabled={checking} onClick={() => void check()}>
            {t('about.check')}
          </Button>
        </div>
        <div>
          <div className="flex items-center gap-3">
            <Switch checked={autoUpdate} onChange={toggleAuto} />
            <span className="text-sm font-medium text-white">{t('about.auto')}</span>
          </div>
          <p className="mt-2 text-xs text-gray-400">{t('about.autoTip')}</p>
        </div>
      </section>
      {HAS_ACCOUNT_SERVER && (
        <footer className="mt-auto flex items-center justify-center gap-3 border-t border-gray-700 pt-4 text-xs text-gray-400">
          <button type="button" className="cursor-pointer underline hover:text-white" onClick={() => void open(TERMS_OF_SERVICE_URL)}>
            {t('about.termsOfService')}
          </button>
          <span>|</span>
          <button type="button" className="cursor-pointer underline hover:text-white" onClick={() => void open(PRIVACY_POLICY_URL)}>
            {t('about.privacyPolicy')}
          </button>
          <span>|</span>
          <button
            type="button"
            data-upload-log=""
            className="cursor-pointer underline hover:text-white disabled:cursor-not-allowed disabled:opacity-50"
            disabled={uploading || !user}
            onClick={() => void upload()}
          >
            {uploading ? t('about.uploading') : t('about.uploadLog')}
          </button>
        </footer>
      )}
    </div>
  );
}
