import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { beginAuthAttempt, completeAuthAttempt } from '@/lib/auth/attempts';
import {
  addGoogleAuthFiles,
  completeDataSourceBinding,
  fetchBindList,
  fetchDataSourceTypes,
  fetchGooglePickerConfig,
  unbindDataSource,
} from '@/lib/auth/paths';
import { authStore } from '@/lib/auth/authStore';
import { OAuthRedirectPort } from '@/lib/auth/settings';
import { BindingsController, type BindingsDeps } from '@/lib/bindings/controller';
import { loadPicker, openPicker } from '@/lib/bindings/picker';
import { invoke, isWebMode, listen, openUrl } from '@/lib/bridge';
import { useStore } from '@/lib/store';
import type { DataSourceType } from '@/lib/search/cloud';
import type { Notify } from '@/lib/useSettings';

export interface BindingsActions {
  bind(type: DataSourceType): void;
  unbind(type: number): void;
  selectFiles(type: number): void;
}

// The return page from the page's own origin; an error status leaves the listener's own page.
async function fetchReturnPage(language: 'zh' | 'en'): Promise<string | undefined> {
  const reply = await fetch(`/templates/auth_page_${language}.html`);
  return reply.ok ? reply.text() : undefined;
}

// The real account server, shell and picker behind the controller.
export function bindingsDeps(notify: Notify, t: BindingsDeps['t'], language: () => string): BindingsDeps {
  return {
    api: {
      fetchDataSourceTypes,
      fetchBindList,
      completeDataSourceBinding,
      unbindDataSource,
      fetchGooglePickerConfig,
      addGoogleAuthFiles,
    },
    isSignedIn: () => authStore.get().isAuthenticated,
    notify,
    t,
    language,
    isWebMode,
    redirectPort: OAuthRedirectPort,
    invoke,
    listen,
    openUrl,
    fetchReturnPage,
    beginAttempt: (state, onReturn) => beginAuthAttempt(state, { kind: 'binding', onReturn }),
    endAttempt: completeAuthAttempt,
    loadPicker,
    openPicker,
  };
}

// The bindings tab's controller, one per mount; the tab loads afresh each time it is shown.
export function useBindings(notify: Notify) {
  const { t, i18n } = useTranslation();
  const [controller] = useState(() => new BindingsController(bindingsDeps(notify, t, () => i18n.language ?? '')));
  const state = useStore(controller.store);
  useEffect(() => {
    void controller.load();
  }, [controller]);
  const [actions] = useState<BindingsActions>(() => ({
    bind: (type) => void controller.bind(type),
    unbind: (type) => void controller.unbind(type),
    selectFiles: (type) => void controller.selectFiles(type),
  }));
  return { state, actions };
}
