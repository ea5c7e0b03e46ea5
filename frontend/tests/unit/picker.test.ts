import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The picker module keeps its loaded mark for the document: each test loads it afresh.
async function freshPicker() {
  vi.resetModules();
  return import('@/lib/bindings/picker');
}

beforeEach(() => {
  document.head.innerHTML = '';
  delete window.gapi;
  delete window.google;
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('picked items', () => {
  it.each([
    ['nothing picked', undefined, { count: 0, folders: [], files: [] }],
    [
      'folders by type or MIME type, the rest as files, each reduced to id and name',
      [
        { id: 'f1', name: 'Reports', type: 'folder', mimeType: 'text/plain', url: 'https://x', sizeBytes: 9 },
        { id: 'f2', name: 'Photos', mimeType: 'application/vnd.google-apps.folder' },
        { id: 'd1', name: 'a.pdf', type: 'file', mimeType: 'application/pdf' },
        { id: 'd2', name: 'b.txt', type: 'document' },
      ],
      {
        count: 4,
        folders: [
          { id: 'f1', name: 'Reports' },
          { id: 'f2', name: 'Photos' },
        ],
        files: [
          { id: 'd1', name: 'a.pdf' },
          { id: 'd2', name: 'b.txt' },
        ],
      },
    ],
  ])('%s', async (_name, docs, expected) => {
    const { sortPicked } = await freshPicker();
    expect(sortPicked(docs)).toEqual(expected);
  });
});

// A stand-in for the vendor's library: records the builder calls and lets a test answer.
function fakeVendor() {
  const calls: [string, unknown][] = [];
  let callback: ((data: unknown) => void) | undefined;
  class PickerBuilder {
    enableFeature(f: unknown) {
      calls.push(['enableFeature', f]);
      return this;
    }
    setAppId(v: string) {
      calls.push(['setAppId', v]);
      return this;
    }
    setDeveloperKey(v: string) {
      calls.push(['setDeveloperKey', v]);
      return this;
    }
    setOAuthToken(v: string) {
      calls.push(['setOAuthToken', v]);
      return this;
    }
    addView(v: unknown) {
      calls.push(['addView', v instanceof DocsView]);
      return this;
    }
    setCallback(cb: (data: unknown) => void) {
      callback = cb;
      calls.push(['setCallback', typeof cb]);
      return this;
    }
    setOrigin(v: string) {
      calls.push(['setOrigin', v]);
      return this;
    }
    build() {
      calls.push(['build', null]);
      return { setVisible: (v: boolean) => calls.push(['setVisible', v]) };
    }
  }
  class DocsView {}
  const namespace = { PickerBuilder, DocsView, Feature: { NAV_HIDDEN: 'nav-hidden', MULTISELECT_ENABLED: 'multi' } };
  return { calls, namespace, answer: (data: unknown) => callback!(data) };
}

describe('picker loading', () => {
  it('adds one loader script from the allowed origin, then loads the picker module', async () => {
    const { loadPicker, PICKER_SCRIPT_ORIGIN } = await freshPicker();
    const vendor = fakeVendor();
    const first = loadPicker();
    const second = loadPicker();
    const scripts = [...document.head.querySelectorAll('script')];
    expect(scripts.map((s) => s.src)).toEqual([`${PICKER_SCRIPT_ORIGIN}/js/api.js`]);
    const load = vi.fn((_module: string, options: { callback: () => void }) => {
      window.google = { picker: vendor.namespace as never };
      options.callback();
    });
    window.gapi = { load };
    scripts[0].dispatchEvent(new Event('load'));
    await Promise.all([first, second]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(load.mock.calls[0][0]).toBe('picker');
    // Loaded: no second script.
    await loadPicker();
    expect(document.head.querySelectorAll('script')).toHaveLength(1);
  });

  it.each([
    ['the script fails', 'error', false, 'Failed to load Google API script'],
    ['the picker module fails', 'load', true, 'Failed to load Google Picker API'],
  ])('%s: the load fails with its message', async (_name, event, withGapi, message) => {
    const { loadPicker } = await freshPicker();
    const loading = loadPicker();
    if (withGapi) window.gapi = { load: (_m, options) => options.onerror() };
    document.head.querySelector('script')!.dispatchEvent(new Event(event));
    await expect(loading).rejects.toThrow(message);
  });
});

describe('opening the picker', () => {
  const config = { appId: 'app-1', appPickerKey: 'key-1', accessToken: 'drive-token' };

  it('makes the builder calls in order and hands back only a non-empty pick', async () => {
    const { openPicker } = await freshPicker();
    const vendor = fakeVendor();
    window.google = { picker: vendor.namespace as never };
    const picked = vi.fn();
    openPicker(config, picked);
    expect(vendor.calls).toEqual([
      ['enableFeature', 'nav-hidden'],
      ['enableFeature', 'multi'],
      ['setAppId', 'app-1'],
      ['setDeveloperKey', 'key-1'],
      ['setOAuthToken', 'drive-token'],
      ['addView', true],
      ['setCallback', 'function'],
      ['setOrigin', window.location.origin],
      ['build', null],
      ['setVisible', true],
    ]);
    vendor.answer({ action: 'cancel' });
    vendor.answer({ action: 'picked', docs: [] });
    expect(picked).not.toHaveBeenCalled();
    vendor.answer({ action: 'picked', docs: [{ id: 'd1', name: 'a.pdf', type: 'file', url: 'https://drive/a' }] });
    expect(picked).toHaveBeenCalledWith({ count: 1, folders: [], files: [{ id: 'd1', name: 'a.pdf' }] });
  });

  it('fails when the library is not loaded', async () => {
    const { openPicker } = await freshPicker();
    expect(() => openPicker(config, vi.fn())).toThrow('Google Picker API not loaded');
  });
});
