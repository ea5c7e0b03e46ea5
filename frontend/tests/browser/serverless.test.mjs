// The site the program embeds (dist/, built without an account server) in Chromium with the
// fake desktop bridge: no sign-in stands between the user and the search page, and no request
// leaves for any account server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fixtureReplies } from './fixtures.mjs';
import { dist, newPage, shots, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness({ site: dist });
});
after(async () => {
  await harness?.close();
});

// A page over the fake bridge; every request it makes to another origin is recorded and failed.
async function openPage() {
  const opened = await newPage(harness.browser, {
    initScripts: [{ path: join(import.meta.dirname, 'fake-bridge.js') }, fixtureReplies],
  });
  const foreign = [];
  await opened.page.route(
    (url) => url.origin !== harness.origin,
    (route) => {
      foreign.push(route.request().url());
      return route.abort('failed');
    },
  );
  return { ...opened, foreign };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);

describe('site without an account server', () => {
  it('/search opens directly and searches', async () => {
    const { page, errors, foreign } = await openPage();
    await page.goto(`${harness.origin}/search`);
    await page.waitForSelector('#search-textarea');
    assert.equal(new URL(page.url()).pathname, '/search');
    await page.fill('#search-textarea', 'report');
    await page.press('#search-textarea', 'Enter');
    await page.waitForSelector('[data-results-view]');
    assert.deepEqual(await calls(page, 'search_local_paginated'), [{ kw: 'report', pageNo: 1, pageSize: 20 }]);
    assert.ok((await page.locator('[data-results-view]').textContent()).includes('report'));
    // The local results alone: no tab bar, no cloud choices, the local index's footer.
    await page.waitForSelector('.file-row');
    assert.equal(await page.locator('[role=tab]').count(), 0);
    await page.waitForSelector('[data-index-status]');
    await page.click('[data-filter=source] [data-slot=select-trigger]');
    assert.deepEqual(await page.locator('[data-slot=select-item]').allTextContents(), ['Local']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await calls(page, 'get_stored_token'), []);
    await page.screenshot({ path: join(shots, 'serverless-search.png') });
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('/auth lands on /search', async () => {
    const { page, errors, foreign } = await openPage();
    await page.goto(`${harness.origin}/auth`);
    await page.waitForURL('**/search');
    await page.waitForSelector('#search-textarea');
    assert.equal(await page.locator('input[type=password]').count(), 0);
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('the profile tab says this build has no account and offers no sign-out', async () => {
    const { page, errors, foreign } = await openPage();
    await page.goto(`${harness.origin}/setting?tab=profile`);
    await page.waitForSelector('[data-no-account-server]');
    assert.match(await page.locator('[data-no-account-server]').textContent(), /no account features/);
    assert.equal(await page.locator('[data-profile-email]').count(), 0);
    await page.screenshot({ path: join(shots, 'serverless-profile.png') });
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('the getting-started dialog shows only the local search, with no word of accounts', async () => {
    const { page, errors } = await openPage();
    await page.goto(`${harness.origin}/search`);
    await page.click('button[title="Getting Started"]');
    const dialog = page.locator('[data-onboarding]');
    await dialog.locator('h2').waitFor();
    assert.equal(await dialog.locator('[data-step-dot]').count(), 1);
    assert.equal(await dialog.locator('h2').textContent(), 'Quick Search');
    assert.match(await dialog.locator('p').textContent(), /files on this computer/);
    assert.doesNotMatch(await dialog.textContent(), /[Bb]ind|[Aa]ccount|platform/);
    assert.equal(await dialog.locator('video').getAttribute('src'), '/tutorial/tut02.mp4');
    await page.waitForFunction(() => document.querySelector('[data-onboarding] video').readyState >= 2);
    await page.screenshot({ path: join(shots, 'serverless-onboarding.png') });
    await dialog.locator('button:text("Start")').click();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
