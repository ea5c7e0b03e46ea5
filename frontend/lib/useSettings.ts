import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  addExcludePath,
  changeIndexFileContent,
  changeMaxReadContentFileSize,
  changeMaxSearchResults,
  getExcludePaths,
  getIndexFileContent,
  getMaxReadContentFileSize,
  getMaxSearchResults,
  isWebMode,
  pickFolder,
  removeExcludePath,
  requestReindex,
} from '@/lib/bridge';
import type { ToastType } from '@/lib/toast';
import { useDebouncedSave } from '@/lib/useDebouncedSave';

export type Notify = (message: string, type?: ToastType) => void;

export const MAX_RESULTS_RANGE = { min: 100, max: 1000, step: 20 };
export const MAX_FILE_SIZE_RANGE = { min: 262144, max: 536870912, step: 262144 };

// The general tab's controller: the four search settings, loaded once when the page opens, the
// excluded-paths editor and the re-index action. Every outcome is reported through `notify`; a
// success message follows only a command that succeeded.
export function useSettings(notify: Notify, resetBackoff: () => void) {
  const { t } = useTranslation();
  const [excludePaths, setExcludePaths] = useState<string[]>([]);
  const [maxSearchResults, setMaxSearchResults] = useState(100);
  const [maxFileSize, setMaxFileSize] = useState(524288);
  const [indexFileContent, setIndexFileContent] = useState(false);
  const [isLoading, setIsLoading] = useState(true);
  const [isReindexing, setIsReindexing] = useState(false);
  const [pathInput, setPathInput] = useState('');
  const [isAdding, setIsAdding] = useState(false);
  // Two Enters in one tick both see the state before either re-render; the ref does not.
  const adding = useRef(false);

  useEffect(() => {
    let live = true;
    // Each getter answers its default after a failure, so this always completes.
    void Promise.all([getExcludePaths(), getMaxSearchResults(), getMaxReadContentFileSize(), getIndexFileContent()]).then(
      ([paths, results, size, content]) => {
        if (!live) return;
        setExcludePaths(Array.isArray(paths) ? paths : []);
        setMaxSearchResults(results);
        setMaxFileSize(size);
        setIndexFileContent(content);
        setIsLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const saveMaxResults = useDebouncedSave((value: number) => {
    changeMaxSearchResults(value).then(
      () => notify(t('settings.maxResultsSaved')),
      () => notify(t('settings.settingsError'), 'error'),
    );
  });
  const saveMaxFileSize = useDebouncedSave((value: number) => {
    changeMaxReadContentFileSize(value).then(
      () => notify(t('settings.fileSizeLimit')),
      () => notify(t('settings.settingsError'), 'error'),
    );
  });

  const moveMaxResults = useCallback(
    (value: number) => {
      setMaxSearchResults(value);
      saveMaxResults(value);
    },
    [saveMaxResults],
  );
  const moveMaxFileSize = useCallback(
    (value: number) => {
      setMaxFileSize(value);
      saveMaxFileSize(value);
    },
    [saveMaxFileSize],
  );

  const toggleIndexContent = async (value: boolean) => {
    try {
      await changeIndexFileContent(value);
      setIndexFileContent(value);
      notify(t('settings.toast.indexContentSaved'));
    } catch {
      notify(t('settings.toast.indexContentError'), 'error');
    }
  };

  const addPath = async () => {
    const path = pathInput.trim();
    if (path === '' || adding.current) return;
    adding.current = true;
    setIsAdding(true);
    try {
      if (await addExcludePath(path)) {
        // The back end's list shows the path as it stored it (normalised).
        setExcludePaths(await getExcludePaths());
        setPathInput('');
        notify(t('settings.toast.pathAdded'));
      } else {
        notify(t('settings.toast.pathAddError'), 'error');
      }
    } catch {
      // Not a refused path: the back end could not save the settings.
      notify(t('settings.settingsError'), 'error');
    } finally {
      adding.current = false;
      setIsAdding(false);
    }
  };

  const removePath = async (path: string) => {
    try {
      await removeExcludePath(path);
      setExcludePaths((paths) => paths.filter((p) => p !== path));
      notify(t('settings.toast.pathRemoved'));
    } catch {
      notify(t('settings.toast.pathRemoveError'), 'error');
    }
  };

  // A chosen folder only fills the input; the user adds it.
  const chooseFolder = async () => {
    if (isWebMode) {
      window.alert(t('settings.paths.webEnvironmentAlert'));
      return;
    }
    try {
      const folder = await pickFolder();
      if (folder) setPathInput(folder);
    } catch (error) {
      console.error(t('settings.paths.selectFolderError'), error);
    }
  };

  const reindex = async () => {
    setIsReindexing(true);
    resetBackoff();
    try {
      await requestReindex();
      notify(t('settings.toast.reindexStarted'));
    } catch {
      notify(t('settings.toast.reindexError'), 'error');
    } finally {
      setIsReindexing(false);
    }
  };

  return {
    isLoading,
    excludePaths,
    maxSearchResults,
    maxFileSize,
    indexFileContent,
    isReindexing,
    pathInput,
    setPathInput,
    isAdding,
    moveMaxResults,
    moveMaxFileSize,
    toggleIndexContent,
    addPath,
    removePath,
    chooseFolder,
    reindex,
  };
}

export type SettingsController = ReturnType<typeof useSettings>;
