// The vendor's file picker for a bound drive, loaded into the page only when the user asks for
// it (Select Files) and only from PICKER_SCRIPT_ORIGIN, the one script origin besides the
// program's own that the pages' content-security policy allows (in a build with accounts).
// What the picker gives back is reduced here to the picked items' ids and names; nothing else
// of it reaches the rest of the page. The configuration handed to `openPicker` (it carries an access token) is used for the
// builder calls only: it is never logged or stored.

import type { PickedItem, PickerConfig } from '@/lib/auth/types';

// The vendor's script origin and the origin of the picker's own frame. A build with accounts
// declares them in dist/csp-sources.txt, from which the shell's content-security policy allows
// them (and no other origin but the program's own and the account server).
export const PICKER_SCRIPT_ORIGIN = 'https://apis.google.com';
export const PICKER_FRAME_ORIGIN = 'https://docs.google.com';
export const PICKER_LOADER_PATH = '/js/api.js';

export interface PickedItems {
  count: number;
  folders: PickedItem[];
  files: PickedItem[];
}

// What the page uses of the vendor's library.
interface PickerDoc {
  id?: unknown;
  name?: unknown;
  type?: unknown;
  mimeType?: unknown;
}

interface PickerBuilder {
  enableFeature(feature: unknown): PickerBuilder;
  setAppId(id: string): PickerBuilder;
  setDeveloperKey(key: string): PickerBuilder;
  setOAuthToken(token: string): PickerBuilder;
  addView(view: unknown): PickerBuilder;
  setCallback(callback: (data: { action?: unknown; docs?: PickerDoc[] }) => void): PickerBuilder;
  setOrigin(origin: string): PickerBuilder;
  build(): { setVisible(visible: boolean): void };
}

interface PickerNamespace {
  PickerBuilder: new () => PickerBuilder;
  DocsView: new () => unknown;
  Feature: { NAV_HIDDEN: unknown; MULTISELECT_ENABLED: unknown };
}

declare global {
  interface Window {
    gapi?: { load(module: string, options: { callback: () => void; onerror: () => void }): void };
    google?: { picker?: PickerNamespace };
  }
}

const FOLDER_MIME = 'application/vnd.google-apps.folder';

// The picked documents as the server takes them: folders by type or by MIME type, everything
// else as files, each reduced to its id and name.
export function sortPicked(docs: readonly PickerDoc[] | undefined): PickedItems {
  const list = Array.isArray(docs) ? docs : [];
  const folders: PickedItem[] = [];
  const files: PickedItem[] = [];
  for (const doc of list) {
    const item = { id: String(doc?.id ?? ''), name: String(doc?.name ?? '') };
    const isFolder = doc?.type === 'folder' || (doc?.type !== 'file' && doc?.mimeType === FOLDER_MIME);
    (isFolder ? folders : files).push(item);
  }
  return { count: list.length, folders, files };
}

// Lasts as long as the document.
let loaded = false;
let loading: Promise<void> | null = null;

const pickerNamespace = () => window.google?.picker;

// Loads the vendor's loader script and its picker module once per document.
export function loadPicker(): Promise<void> {
  if (loaded || pickerNamespace()) {
    loaded = true;
    return Promise.resolve();
  }
  if (loading) return loading;
  loading = new Promise<void>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = `${PICKER_SCRIPT_ORIGIN}${PICKER_LOADER_PATH}`;
    script.async = true;
    script.onload = () => {
      if (!window.gapi) {
        reject(new Error('Failed to load Google Picker API'));
        return;
      }
      window.gapi.load('picker', {
        callback: () => {
          loaded = true;
          resolve();
        },
        onerror: () => reject(new Error('Failed to load Google Picker API')),
      });
    };
    script.onerror = () => reject(new Error('Failed to load Google API script'));
    document.head.appendChild(script);
  }).finally(() => {
    loading = null;
  });
  return loading;
}

// Shows the picker; `onPicked` gets the ids and names of a non-empty pick. Cancelling does
// nothing.
export function openPicker(config: PickerConfig, onPicked: (items: PickedItems) => void): void {
  const picker = pickerNamespace();
  if (!picker) throw new Error('Google Picker API not loaded');
  new picker.PickerBuilder()
    .enableFeature(picker.Feature.NAV_HIDDEN)
    .enableFeature(picker.Feature.MULTISELECT_ENABLED)
    .setAppId(config.appId)
    .setDeveloperKey(config.appPickerKey)
    .setOAuthToken(config.accessToken)
    .addView(new picker.DocsView())
    .setCallback((data) => {
      if (data?.action !== 'picked') return;
      const items = sortPicked(data.docs);
      if (items.count > 0) onPicked(items);
    })
    .setOrigin(window.location.origin)
    .build()
    .setVisible(true);
}
