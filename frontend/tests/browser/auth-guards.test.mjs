// The sign-in guards and deep links in Chromium, with the fake desktop bridge (fake-bridge.js)
// and the fake account server (../fake-account-server.mjs).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createFakeAccountServer } from '../fake-account-server.mjs';
import { newPage, newSignedInPage, routeAccountServer, shots, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const path = (page) => new URL(page.url()).pathname;
const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);

// The bridge without a stored token, the account requests to `server`.
async function newSignedOutPage(server, initScripts = []) {
  const opened = await newPage(harness.browser, {
    initScripts: [{ path: join(import.meta.dirname, 'fake-bridge.js') }, ...initScripts],
  });
  await routeAccountServer(opened.page, server);
  return opened;
}

describe('sign-in guards', () => {
  for (const route of ['/', '/search']) {
    it(`signed out, ${route} lands on /auth without asking the server`, async () => {
      const server = createFakeAccountServer();
      const { page, errors } = await newSignedOutPage(server);
      await page.goto(harness.origin + route);
      await page.waitForURL('**/auth');
      await page.waitForSelector('main[data-page=auth]');
      assert.equal(server.requestsTo('/api/user/me').length, 0);
      assert.equal(await page.locator('[data-page=home] h1, [data-page=search] h1').count(), 0);
      assert.deepEqual(errors, []);
      await page.context().close();
    });
  }

  it('a token the server no longer accepts ends on /auth', async () => {
    const server = createFakeAccountServer();
    const { page } = await newSignedOutPage(server, [
      () => {
        window.__replies.get_stored_token = 'tok-revoked';
      },
    ]);
    await page.goto(`${harness.origin}/search`);
    await page.waitForURL('**/auth');
    assert.equal(server.requestsTo('/api/user/me')[0].authorization, 'tok-revoked');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('auth-storage')));
    assert.deepEqual(stored, { state: { user: null, isAuthenticated: false }, version: 0 });
    await page.context().close();
  });

  it('signed in, the home view greets the user; its sign-out ends on /auth', async () => {
    const server = createFakeAccountServer();
    const { page, errors, token } = await newSignedInPage(harness.browser, server);
    await page.goto(`${harness.origin}/`);
    await page.waitForSelector('text=欢迎回来，Ann');
    assert.equal(await page.locator('text=邮箱：ann@example.com').count(), 1);
    await page.screenshot({ path: join(shots, 'home.png') });
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.ok(!storage.includes(token), 'the token reached page storage');
    await page.click('text=退出登录');
    await page.waitForURL('**/auth');
    assert.equal(server.requestsTo('/api/user/logout')[0].authorization, token);
    assert.equal((await calls(page, 'clear_stored_tokens')).length, 1);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('signed in, /auth moves on to /search', async () => {
    const server = createFakeAccountServer();
    const { page, errors } = await newSignedInPage(harness.browser, server);
    await page.goto(`${harness.origin}/auth`);
    await page.waitForURL('**/search');
    await page.waitForSelector('#search-textarea');
    assert.equal(await page.locator('input[type=password]').count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('signed in, the search page stays and a click on its card leads from the home view', async () => {
    const server = createFakeAccountServer();
    const { page } = await newSignedInPage(harness.browser, server);
    await page.goto(`${harness.origin}/`);
    await page.click('a[href="/search"]');
    await page.waitForSelector('#search-textarea');
    assert.equal(path(page), '/search');
    await page.context().close();
  });
});

describe('deep links', () => {
  const FORGED = [
    'trovia://oauth/callback?code=stolen-code&state=forged',
    'trovia://oauth/callback?code=stolen-code',
  ];

  it('a forged return link, at start or while running, posts nothing and only shows the window', async () => {
    const server = createFakeAccountServer();
    const { page, errors } = await newSignedInPage(harness.browser, server, {
      initScripts: [
        (urls) => {
          window.__replies['plugin:deep-link|get_current'] = urls;
        },
      ].map((fn) => ({ content: `(${fn})(${JSON.stringify([FORGED[0]])});` })),
    });
    await page.goto(`${harness.origin}/search`);
    await page.waitForSelector('#search-textarea');
    await page.waitForFunction(() => window.__listenerCount('deep-link://new-url') === 1);
    const shownBefore = (await calls(page, 'show_main_window')).length;
    await page.evaluate((urls) => window.__emit('deep-link://new-url', urls), FORGED);
    await page.evaluate((urls) => window.__emit('deep-link://new-url', urls), FORGED);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'show_main_window').length >= n, shownBefore + 1);
    // Give any request a moment to be sent.
    await page.waitForTimeout(300);
    const posted = server.requests.filter((r) => r.path.includes('callback'));
    assert.deepEqual(posted, []);
    assert.equal((await calls(page, 'store_token')).length, 0);
    assert.equal(path(page), '/search');
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

