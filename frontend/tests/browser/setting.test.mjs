// The settings page in Chromium against the fake desktop bridge (fake-bridge.js): each tab, a
// failed save, the folder picker, the update check, and screenshots of the tabs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createFakeAccountServer } from '../fake-account-server.mjs';
import { newPage, newSignedInPage, shots, startHarness } from './harness.mjs';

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

async function openSettings(tab) {
  const { page, errors } = await newPage(harness.browser, {
    initScripts: [{ path: join(import.meta.dirname, 'fake-bridge.js') }, settingReplies],
  });
  await page.goto(`${harness.origin}/setting${tab ? `?tab=${tab}` : ''}`);
  await page.waitForSelector('[role=tablist]');
  return { page, errors };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);

describe('settings page', () => {
  it('general tab: loaded values, index status, glob help closed only by its buttons', async () => {
    const { page, errors } = await openSettings();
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
    assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://api.trovia.app/static/privacy.html' }]);
    await page.screenshot({ path: join(shots, 'setting-about.png') });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('an unknown tab selects none and leaves the panel empty', async () => {
    const { page } = await openSettings('profile');
    assert.equal(await page.locator('[role=tab][aria-selected=true]').count(), 0);
    assert.equal(await page.locator('[data-setting-panel]').textContent(), '');
    await page.click('[role=tab]:has-text("About")');
    await page.waitForSelector('[data-app-version]');
    assert.ok(page.url().endsWith('/setting?tab=about'));
    await page.context().close();
  });

  it('the search page runs the daily check once per UTC day when automatic updates are on', async () => {
    // The search page needs a signed-in user.
    const { page } = await newSignedInPage(harness.browser, createFakeAccountServer(), { initScripts: [settingReplies] });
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
