// The bindings tab's controller: the account server's cloud source types, which of them this
// account has bound, and the three actions of a card (bind, unbind, select files).
//
// Binding is an OAuth authorisation in the system browser. The shell's loopback listener
// (127.0.0.1, the redirect port of the build settings) catches the provider's redirect and
// reports its full URL as the event "oauth://url". A URL completes the attempt only when its
// `state` is the one of the authorisation URL this attempt opened, and only once; every URL,
// accepted or not, stops the listener. One attempt runs at a time: a new one first ends the
// previous one's listener and subscription.
//
// Nothing of a redirect URL, its code, or the picker's configuration is written to the
// console, the log or page storage.
import type { PickedItem, PickerConfig } from '@/lib/auth/types';
import type { PickedItems } from '@/lib/bindings/picker';
import type { DataSourceBinding, DataSourceType } from '@/lib/search/cloud';
import { createStore, type Store } from '@/lib/store';
import type { ToastType } from '@/lib/toast';

export const BIND_WATCHDOG_MS = 120_000;
const DEEP_LINK_BASE = 'trovia://oauth/callback';

type ByType<T> = Record<number, T>;

export interface BindingsState {
  types: DataSourceType[];
  isLoading: boolean;
  error: string | null;
  bound: ByType<boolean>;
  emails: ByType<string>;
  lastSync: ByType<string | number>;
  ids: ByType<number | string>;
  binding: ByType<boolean>;
  unbinding: ByType<boolean>;
  picking: ByType<boolean>;
}

type Id = DataSourceBinding['id'];

// The account server's calls of the tab. Each resolves with the reply's data and rejects with
// an error carrying the server's message (the request layer has reported it already).
export interface BindingsApi {
  fetchDataSourceTypes(): Promise<unknown>;
  fetchBindList(): Promise<unknown>;
  completeDataSourceBinding(code: string, state: string): Promise<unknown>;
  unbindDataSource(id: Id): Promise<unknown>;
  fetchGooglePickerConfig(id: Id): Promise<PickerConfig>;
  addGoogleAuthFiles(id: Id, folders: PickedItem[], files: PickedItem[]): Promise<unknown>;
}

export interface BindingsDeps {
  api: BindingsApi;
  isSignedIn(): boolean;
  notify(message: string, type?: ToastType): void;
  t(key: string, options?: Record<string, unknown>): string;
  language(): string;
  isWebMode: boolean;
  redirectPort: number;
  // The shell: the loopback listener's start and cancel, its URL event, and the system browser
  // (a new tab in web mode); openUrl refuses anything but http and https.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: { payload: unknown }) => void): Promise<() => void>;
  openUrl(url: string): Promise<unknown>;
  // The return page the listener shows; undefined lets the listener use its own.
  fetchReturnPage(language: 'zh' | 'en'): Promise<string | undefined>;
  // Registers with the deep-link handling the state this document waits for: a return link
  // with it is handed to `onReturn`. Ended once the attempt is over.
  beginAttempt(state: string, onReturn: (ret: { code: string; state: string }) => void): void;
  endAttempt(state: string): void;
  loadPicker(): Promise<void>;
  openPicker(config: PickerConfig, onPicked: (items: PickedItems) => void): void;
}

interface Attempt {
  type: number;
  expectedState: string | null;
  port: number | null;
  done: boolean;
  ended: boolean;
  unlisten: (() => void) | null;
  watchdog: ReturnType<typeof setTimeout> | undefined;
}

const errorMessage = (error: unknown) =>
  error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message
    ? error.message
    : undefined;

// The `state` query value of an authorisation URL, or null when there is none.
function stateOf(url: string): string | null {
  try {
    return new URL(url).searchParams.get('state');
  } catch {
    return null;
  }
}

// The binding maps rebuilt from a bind-list reply; null when `records` is not a list.
function mapsOf(reply: unknown) {
  const records = (reply as { records?: unknown } | null | undefined)?.records;
  const maps = { bound: {} as ByType<boolean>, emails: {} as ByType<string>, lastSync: {} as ByType<string | number>, ids: {} as ByType<number | string> };
  if (!Array.isArray(records)) return maps;
  for (const record of records as DataSourceBinding[]) {
    if (!record || typeof record.type !== 'number') continue;
    maps.bound[record.type] = true;
    maps.emails[record.type] = record.userEmail ?? '';
    maps.lastSync[record.type] = record.lastSyncTime ?? '';
    maps.ids[record.type] = record.id;
  }
  return maps;
}

// The one running attempt of the document. It outlives the tab that started it (the user may
// leave the tab while the browser is on the provider's page) until its first redirect or the
// next attempt.
let currentAttempt: Attempt | null = null;
let listenerCalls: Promise<unknown> = Promise.resolve();

export class BindingsController {
  readonly store: Store<BindingsState>;

  constructor(private readonly deps: BindingsDeps) {
    this.store = createStore<BindingsState>({
      types: [],
      isLoading: true,
      error: null,
      bound: {},
      emails: {},
      lastSync: {},
      ids: {},
      binding: {},
      unbinding: {},
      picking: {},
    });
  }

  private setFlag(map: 'binding' | 'unbinding' | 'picking', type: number, on: boolean) {
    this.store.set({ [map]: { ...this.store.get()[map], [type]: on } } as Partial<BindingsState>);
  }

  async load() {
    if (!this.deps.isSignedIn()) {
      this.store.set({ types: [], isLoading: false, error: null, ...mapsOf(null) });
      return;
    }
    this.store.set({ isLoading: true, error: null });
    const [types, bindings] = await Promise.allSettled([this.deps.api.fetchDataSourceTypes(), this.deps.api.fetchBindList()]);
    if (types.status === 'fulfilled') {
      this.store.set({ types: Array.isArray(types.value) ? (types.value as DataSourceType[]) : [] });
    } else {
      const message = errorMessage(types.reason) ?? this.deps.t('errors.unknownError');
      this.store.set({ error: message });
      this.deps.notify(message, 'error');
    }
    this.store.set({ ...mapsOf(bindings.status === 'fulfilled' ? bindings.value : null), isLoading: false });
  }

  // Re-reads the bindings after a change; a failure keeps the maps shown.
  async refresh() {
    if (!this.deps.isSignedIn()) return;
    try {
      this.store.set(mapsOf(await this.deps.api.fetchBindList()));
    } catch (error) {
      console.error('Failed to refresh bind list', errorMessage(error) ?? '');
    }
  }

  // Ends an attempt's listener and subscription and tells the deep-link handling it is over.
  private endAttempt(attempt: Attempt) {
    if (attempt.ended) return;
    attempt.ended = true;
    attempt.unlisten?.();
    attempt.unlisten = null;
    if (attempt.port !== null) this.listener('plugin:oauth|cancel', { port: attempt.port }).catch(() => {});
    if (attempt.expectedState !== null) this.deps.endAttempt(attempt.expectedState);
    if (currentAttempt === attempt) currentAttempt = null;
  }

  async bind(type: DataSourceType) {
    const { deps } = this;
    if (!deps.isSignedIn()) {
      deps.notify(deps.t('auth.loginRequired'), 'error');
      return;
    }
    const authorizeUrl = type.authorizeUrl ?? '';
    if (!authorizeUrl) return;
    // In a plain browser there is no listener: the provider's page opens in a new tab.
    if (deps.isWebMode) {
      deps.openUrl(authorizeUrl).catch(() => deps.notify(deps.t('settings.dataSourceBindings.openAuthFailed'), 'error'));
      return;
    }
    this.setFlag('binding', type.type, true);
    // Only one listener exists: the previous attempt's ends here, with its subscription.
    if (currentAttempt) this.endAttempt(currentAttempt);
    this.listener('plugin:oauth|cancel', { port: deps.redirectPort }).catch(() => {});

    const attempt: Attempt = {
      type: type.type,
      expectedState: stateOf(authorizeUrl),
      port: null,
      done: false,
      ended: false,
      unlisten: null,
      // Only clears the busy flag; a listener that has had no redirect runs until the next
      // attempt.
      watchdog: setTimeout(() => this.setFlag('binding', type.type, false), BIND_WATCHDOG_MS),
    };
    currentAttempt = attempt;
    try {
      const page = await deps.fetchReturnPage(deps.language().startsWith('zh') ? 'zh' : 'en');
      // A newer attempt began meanwhile: it owns the port now.
      if (attempt.ended) return;
      const config: Record<string, unknown> = { ports: [deps.redirectPort] };
      if (page !== undefined) config.response = page;
      // The listener takes only a request that carries this state for the redirect.
      if (attempt.expectedState !== null) config.state = attempt.expectedState;
      const port = Number(await this.listener('plugin:oauth|start', { config }));
      attempt.port = Number.isInteger(port) && port > 0 ? port : deps.redirectPort;
      // A newer attempt began while this one was starting; its cancel, queued behind this
      // start, stops this listener.
      if (attempt.ended) return;
      // The return page also forwards the redirect to the program's deep link; should that come
      // first, it counts as this attempt's redirect.
      if (attempt.expectedState !== null) {
        deps.beginAttempt(attempt.expectedState, ({ code, state }) =>
          this.onRedirect(attempt, type, `${DEEP_LINK_BASE}?${new URLSearchParams({ code, state })}`),
        );
      }
      // Subscribed before the browser opens, so that no redirect can come first.
      const unlisten = await deps.listen('oauth://url', ({ payload }) => this.onRedirect(attempt, type, payload));
      if (attempt.ended) {
        unlisten();
        return;
      }
      attempt.unlisten = unlisten;
      await deps.openUrl(authorizeUrl);
    } catch {
      clearTimeout(attempt.watchdog);
      this.endAttempt(attempt);
      deps.notify(deps.t('settings.dataSourceBindings.openAuthFailed'), 'error');
      this.setFlag('binding', type.type, false);
    }
  }

  // Starts and cancels of the listener reach the shell one after the other, in the order the
  // page made them, so that a cancel can never overtake the start it is meant to stop (or a
  // start the cancel before it).
  private listener(command: 'plugin:oauth|start' | 'plugin:oauth|cancel', args: Record<string, unknown>) {
    const call = listenerCalls.then(() => this.deps.invoke(command, args));
    listenerCalls = call.catch(() => {});
    return call;
  }

  private onRedirect(attempt: Attempt, type: DataSourceType, payload: unknown) {
    let code: string | null = null;
    let state: string | null = null;
    try {
      const query = new URL(String(payload)).searchParams;
      code = query.get('code');
      state = query.get('state');
    } catch {
      // not a URL: refused below like one without a code
    }
    const accepted =
      !attempt.done && !attempt.ended && !!code && state !== null && attempt.expectedState !== null && state === attempt.expectedState;
    this.endAttempt(attempt);
    if (!accepted) return;
    attempt.done = true;
    void this.complete(attempt, type, code!);
  }

  private async complete(attempt: Attempt, type: DataSourceType, code: string) {
    const { deps } = this;
    try {
      await deps.api.completeDataSourceBinding(code, type.state ?? '');
      deps.notify(deps.t('settings.dataSourceBindings.bindSuccess'));
      await this.refresh();
    } catch {
      deps.notify(deps.t('settings.settingsError'), 'error');
    } finally {
      clearTimeout(attempt.watchdog);
      this.setFlag('binding', type.type, false);
    }
  }

  async unbind(typeCode: number) {
    const { deps } = this;
    if (!deps.isSignedIn()) {
      deps.notify(deps.t('auth.loginRequired'), 'error');
      return;
    }
    this.setFlag('unbinding', typeCode, true);
    try {
      const reply = (await deps.api.fetchBindList()) as { records?: unknown } | null;
      const records = Array.isArray(reply?.records) ? (reply.records as DataSourceBinding[]) : [];
      const record = records.find((r) => r?.type === typeCode);
      if (!record) return;
      await deps.api.unbindDataSource(record.id);
      await this.refresh();
      deps.notify(deps.t('settings.dataSourceBindings.unbindSuccess'));
    } catch {
      deps.notify(deps.t('settings.settingsError'), 'error');
    } finally {
      this.setFlag('unbinding', typeCode, false);
    }
  }

  async selectFiles(typeCode: number) {
    const { deps } = this;
    if (!deps.isSignedIn()) {
      deps.notify(deps.t('auth.loginRequired'), 'error');
      return;
    }
    const id = this.store.get().ids[typeCode];
    if (id === undefined || id === null || id === '') {
      deps.notify(deps.t('settings.dataSourceBindings.noDataSourceId'), 'error');
      return;
    }
    this.setFlag('picking', typeCode, true);
    try {
      const config = await deps.api.fetchGooglePickerConfig(id);
      await deps.loadPicker();
      deps.openPicker(config, (items) => void this.addPicked(id, items));
    } catch (error) {
      deps.notify(errorMessage(error) ?? deps.t('settings.settingsError'), 'error');
    } finally {
      this.setFlag('picking', typeCode, false);
    }
  }

  private async addPicked(id: Id, { count, folders, files }: PickedItems) {
    const { deps } = this;
    try {
      await deps.api.addGoogleAuthFiles(id, folders, files);
      deps.notify(deps.t('settings.dataSourceBindings.filesSelected', { count }));
      await this.refresh();
    } catch (error) {
      deps.notify(errorMessage(error) ?? deps.t('settings.settingsError'), 'error');
    }
  }
}
