// The settings page in Chromium against the fake desktop bridge (fake-bridge.js) and the fake
// account server: each tab, a failed save, the folder picker, the update check, the profile
// with its sign-out, a cloud-drive binding round trip with the file picker, and screenshots of
// the four tabs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BROWSER_ACCOUNT_SERVER, createFakeAccountServer, FIXTURE_USER } from '../fake-account-server.mjs';
import { newSignedInPage, shots, startHarness } from './harness.mjs';

const DRIVE = {
  type: 10,
  name: 'Google Drive',
  authorizeUrl: 'https://accounts.example.test/o/oauth2/auth?client_id=trovia&state=provider-10',
  state: 'server-state-10',
};
const DROPBOX = { type: 11, name: 'Dropbox', authorizeUrl: 'https://dropbox.example.test/authorize?state=provider-11', state: 'server-state-11' };

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

// The back end's settings as the page reads them; runs in the page after fake-bridge.js.
function settingReplies() {
  let excluded = ['/home/ann/.cache', '**/node_modules/**'];
  Object.assign(window.__replies, {
    'plugin:oauth|start': 14201,
    get_exclude_paths: () => [...excluded],
    get_max_search_results: 200,
    get_max_read_content_file_size: 1310720,
    get_index_file_content: true,
    get_app_version: '0.2.8',
    get_auto_update: true,
    walk_metrics: { percent: 100, total_files: 98765, indexed_files: 98765 },
    add_exclude_path: ({ path }) => {
      if (path === '/' || excluded.includes(path)) return 1;
      excluded.push(path);
      return 0;
    },
  });
}

// A page signed in as the fixture user, its account requests answered by a fresh fake server.
async function signedInPage() {
  const server = createFakeAccountServer();
  server.dataSourceTypes = [DRIVE, DROPBOX];
  const { page, errors } = await newSignedInPage(harness.browser, server, { initScripts: [settingReplies] });
  return { page, errors, server };
}

async function openSettings(tab) {
  const opened = await signedInPage();
  await opened.page.goto(`${harness.origin}/setting${tab ? `?tab=${tab}` : ''}`);
  await opened.page.waitForSelector('[role=tablist]');
  return opened;
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);

describe('settings page', () => {
  it('general tab: loaded values, index status, glob help closed only by its buttons', async () => {
    const { page, errors } = await openSettings('general');
    await page.waitForSelector('text=Indexed: 98,765 local files');
    assert.equal(await page.locator('[role=tab][aria-selected=true]').textContent(), 'Local Search Settings');
    assert.deepEqual(await page.locator('[data-setting-value]').allTextContents(), ['200', '1.3 MB']);
    assert.deepEqual(
      await page.locator('[data-exclude-path]').evaluateAll((rows) => rows.map((r) => r.textContent)),
      ['/home/ann/.cache', '**/node_modules/**'],
    );
    await page.screenshot({ path: join(shots, 'setting-general.png'), fullPage: true });

    await page.click('button[title="Glob syntax help"]');
    const dialog = page.locator('[role=dialog]');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.click(10, 10);
    assert.equal(await dialog.count(), 1);
    assert.ok((await dialog.textContent()).includes('Match .git directory content at any depth'));
    await page.screenshot({ path: join(shots, 'setting-glob-help.png') });
    await page.click('text=Got it');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('a drag of the results slider saves once; a failed save shows the settings error', async () => {
    const { page } = await openSettings('general');
    await page.evaluate(() => {
      window.__replies.change_max_search_results = () => {
        throw 'preference.json could not be written';
      };
    });
    const track = await page.locator('[data-setting=max-results] [data-orientation=horizontal]').first().boundingBox();
    const thumb = await page.locator('[data-setting=max-results] [role=slider]').boundingBox();
    await page.mouse.move(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(thumb.x + (track.width * i) / 10, thumb.y + thumb.height / 2);
    await page.mouse.move(track.x + track.width + 20, thumb.y + thumb.height / 2);
    await page.mouse.up();
    assert.equal(await page.locator('[data-setting=max-results] [data-setting-value]').textContent(), '1000');
    const toast = page.locator('[data-toast]');
    await toast.waitFor();
    assert.equal(await toast.getAttribute('data-toast'), 'error');
    assert.ok((await toast.textContent()).includes('Failed to save settings'));
    assert.deepEqual(await calls(page, 'change_max_search_results'), [{ maxSearchResults: 1000 }]);
    // The moved value stays on screen.
    assert.equal(await page.locator('[data-setting=max-results] [data-setting-value]').textContent(), '1000');
    await page.context().close();
  });

  it('the folder picker fills the input; the path is added only on add, and a refused one keeps the input', async () => {
    const { page } = await openSettings('general');
    await page.evaluate(() => {
      window.__replies['plugin:dialog|open'] = '/home/ann/Downloads';
    });
    await page.click('button[title="Select folder"]');
    const input = page.locator('[data-exclude-input]');
    await page.waitForFunction(() => document.querySelector('[data-exclude-input]').value === '/home/ann/Downloads');
    assert.deepEqual(await calls(page, 'plugin:dialog|open'), [{ options: { directory: true, multiple: false } }]);
    assert.deepEqual(await calls(page, 'add_exclude_path'), []);
    await page.click('button[title="Add"]');
    await page.waitForSelector('[data-exclude-path="/home/ann/Downloads"]');
    assert.equal(await input.inputValue(), '');
    assert.ok((await page.locator('[data-toast]').textContent()).includes('Exclude path added'));

    await input.fill('/');
    await input.press('Enter');
    await page.waitForSelector('[data-toast=error]');
    assert.ok((await page.locator('[data-toast]').textContent()).includes('Failed to add path'));
    assert.equal(await input.inputValue(), '/');
    assert.deepEqual(await calls(page, 'add_exclude_path'), [{ path: '/home/ann/Downloads' }, { path: '/' }]);
    await page.context().close();
  });

  it('about tab: version, a declined update remembered, links through the opener', async () => {
    const { page, errors } = await openSettings('about');
    await page.waitForSelector('[data-app-version]:has-text("0.2.8")');
    assert.equal(await page.locator('[role=tab][aria-selected=true]').textContent(), 'About');
    assert.equal(await page.locator('[role=switch]').getAttribute('aria-checked'), 'true');
    await page.evaluate(() => {
      window.__replies['plugin:updater|check'] = { version: '0.3.0', currentVersion: '0.2.8', date: null, body: '', rawJson: {} };
      window.__replies['plugin:dialog|confirm'] = false;
    });
    await page.click('text=Check for Updates');
    await page.waitForSelector('[data-declined-version]');
    assert.equal(await page.locator('[data-declined-version]').textContent(), 'New version 0.3.0 available');
    assert.equal(await page.evaluate(() => localStorage.getItem('trovia.availableUpdateVersion')), '0.3.0');
    assert.deepEqual(await calls(page, 'plugin:updater|download_and_install'), []);
    await page.click('text=Privacy Policy');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:opener|open_url'));
    assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: `${BROWSER_ACCOUNT_SERVER}/static/privacy.html` }]);
    await page.screenshot({ path: join(shots, 'setting-about.png') });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('an unknown tab selects none and leaves the panel empty; a click switches without changing the address', async () => {
    const { page } = await openSettings('nonsense');
    assert.equal(await page.locator('[role=tab][aria-selected=true]').count(), 0);
    assert.equal(await page.locator('[data-setting-panel]').textContent(), '');
    await page.click('[role=tab]:has-text("About")');
    await page.waitForSelector('[data-app-version]');
    assert.ok(page.url().endsWith('/setting?tab=nonsense'));
    await page.context().close();
  });

  it('profile tab: the account, the local file count; sign-out ends on /auth', async () => {
    const { page, errors, server } = await openSettings();
    assert.equal(await page.locator('[role=tab][aria-selected=true]').textContent(), 'Profile');
    await page.waitForSelector('[data-profile-indexed]:has-text("98,765")');
    assert.equal(await page.locator('[data-profile-email]').textContent(), FIXTURE_USER.email);
    assert.equal(await page.locator('button:has-text("Change Password")').isDisabled(), true);
    await page.screenshot({ path: join(shots, 'setting-profile.png') });

    await page.click('button:has-text("Logout")');
    await page.waitForURL(`${harness.origin}/auth`);
    assert.equal(server.requestsTo('/api/user/logout').length, 1);
    assert.equal((await calls(page, 'clear_stored_tokens')).length, 1);
    const stored = await page.evaluate(() => localStorage.getItem('auth-storage'));
    assert.deepEqual(JSON.parse(stored), { state: { user: null, isAuthenticated: false }, version: 0 });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('bindings tab: a forged redirect posts nothing; a binding round trip; the file picker; unbind', async () => {
    const { page, errors, server } = await openSettings('bindings');
    await page.waitForSelector('[data-binding-card="10"][data-bound=false]');
    assert.deepEqual(await page.locator('[data-binding-name]').allTextContents(), ['Google Drive', 'Dropbox']);

    // Bind: the listener starts with the English return page, the browser opens the provider.
    await page.click('[data-binding-card="10"] button:has-text("Link")');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:opener|open_url'));
    const [start] = await calls(page, 'plugin:oauth|start');
    assert.deepEqual(start.config.ports, [14201]);
    assert.equal(start.config.state, 'provider-10');
    assert.ok(start.config.response.includes('Authentication Successful!'));
    assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: DRIVE.authorizeUrl }]);
    assert.ok(await page.locator('[data-binding-card="10"] button:has-text("Linking...")').isDisabled());

    // A redirect carrying another state: nothing posted, the listener stopped.
    await page.evaluate(() => window.__emit('oauth://url', 'http://127.0.0.1:14201/?code=evil&state=forged'));
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'plugin:oauth|cancel').length === 2);
    assert.equal(await page.evaluate(() => window.__listenerCount('oauth://url')), 0);
    assert.deepEqual(server.requestsTo('/api/oauth2/callback'), []);

    // A new attempt (the watchdog has not cleared the first flag: the Dropbox card is free; the
    // Drive card stays busy for 120 s), so bind Dropbox, then answer with its own state.
    await page.click('[data-binding-card="11"] button:has-text("Link")');
    await page.waitForFunction(() => window.__listenerCount('oauth://url') === 1);
    await page.evaluate(() => window.__emit('oauth://url', 'http://127.0.0.1:14201/?code=c11&state=provider-11'));
    await page.waitForSelector('[data-binding-card="11"][data-bound=true]');
    assert.deepEqual(server.requestsTo('/api/oauth2/callback').map((r) => r.body), [{ code: 'c11', state: 'server-state-11' }]);
    assert.ok((await page.locator('[data-toast]').textContent()).includes('Data source bound successfully'));
    assert.equal(await page.locator('[data-binding-card="11"] [data-binding-email]').textContent(), 'drive-c11@example.test');
    assert.equal(await page.evaluate(() => window.__listenerCount('oauth://url')), 0);
    await page.screenshot({ path: join(shots, 'setting-bindings.png') });

    // Unbind Dropbox again.
    await page.click('[data-binding-card="11"] button:has-text("Unlink")');
    await page.waitForSelector('[data-binding-card="11"][data-bound=false]');
    assert.ok((await page.locator('[data-toast]').textContent()).includes('Unlink successfully'));
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('select files: the vendor picker from its origin, and only ids and names posted', async () => {
    const { page, errors, server } = await signedInPage();
    server.bindings.push({ id: 9, type: 10, userEmail: 'ann@drive.test', lastSyncTime: '2025-01-02 03:04:05', owner: FIXTURE_USER.email });
    const loaderRequests = [];
    // The vendor's loader, stood in for: it defines gapi.load and, on "picker", the builder,
    // which answers with a pick as soon as it is shown.
    await page.route('https://apis.google.com/**', (route) => {
      loaderRequests.push(route.request().url());
      route.fulfill({
        contentType: 'text/javascript',
        body: `window.gapi = { load(name, o) {
          window.__pickerBuilt = [];
          class B { constructor(){ this.calls = window.__pickerBuilt; }
            enableFeature(f){ this.calls.push(['enableFeature', f]); return this; }
            setAppId(v){ this.calls.push(['setAppId', v]); return this; }
            setDeveloperKey(v){ this.calls.push(['setDeveloperKey', v]); return this; }
            setOAuthToken(v){ this.calls.push(['setOAuthToken', v]); return this; }
            addView(){ return this; } setCallback(cb){ this.cb = cb; return this; }
            setOrigin(v){ this.calls.push(['setOrigin', v]); return this; }
            build(){ const cb = this.cb; return { setVisible(){ setTimeout(() => cb({ action: 'picked', docs: [
              { id: 'f1', name: 'Reports', type: 'folder', url: 'https://drive/f1' },
              { id: 'd1', name: 'a.pdf', type: 'file', mimeType: 'application/pdf', sizeBytes: 5 } ] }), 10); } }; } }
          window.google = { picker: { PickerBuilder: B, DocsView: class {}, Feature: { NAV_HIDDEN: 'NAV_HIDDEN', MULTISELECT_ENABLED: 'MULTISELECT_ENABLED' } } };
          o.callback();
        } };`,
      });
    });
    await page.goto(`${harness.origin}/setting?tab=bindings`);
    await page.waitForSelector('[data-binding-card="10"][data-bound=true]');
    assert.deepEqual(loaderRequests, []);
    assert.equal(await page.locator('[data-binding-card="10"] [data-binding-sync]').textContent(), 'Last synced:' + (await page.evaluate(() => {
      const d = new Date(Date.UTC(2025, 0, 2, 3, 4, 5));
      const p = (v) => String(v).padStart(2, '0');
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
    })));
    await page.click('button:has-text("Select Files")');
    await page.waitForSelector('[data-toast]:has-text("2 files selected")');
    assert.deepEqual(loaderRequests, ['https://apis.google.com/js/api.js']);
    assert.deepEqual(server.requestsTo('/api/user-data-source/addGoogleAuthFiles').map((r) => r.body), [
      { userDataSourceId: 9, folders: [{ id: 'f1', name: 'Reports' }], files: [{ id: 'd1', name: 'a.pdf' }] },
    ]);
    const built = await page.evaluate(() => window.__pickerBuilt);
    assert.deepEqual(built.find(([call]) => call === 'setOAuthToken'), ['setOAuthToken', 'drive-access-9']);
    assert.deepEqual(built.find(([call]) => call === 'setOrigin'), ['setOrigin', harness.origin]);
    // The configuration is nowhere in page storage.
    assert.ok(!(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes('drive-access'));
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('the search page runs the daily check once per UTC day when automatic updates are on', async () => {
    // The search page needs a signed-in user.
    const { page } = await signedInPage();
    await page.goto(`${harness.origin}/search`);
    await page.waitForFunction(() => localStorage.getItem('trovia-last-update-check') !== null);
    const today = await page.evaluate(() => new Date().toISOString().slice(0, 10));
    assert.equal(await page.evaluate(() => localStorage.getItem('trovia-last-update-check')), today);
    assert.equal((await calls(page, 'plugin:updater|check')).length, 1);
    await page.reload();
    await page.waitForSelector('#search-textarea');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'get_auto_update'));
    await page.waitForTimeout(200);
    assert.deepEqual(await calls(page, 'plugin:updater|check'), []);
    await page.context().close();
  });
});
