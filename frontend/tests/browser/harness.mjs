// The browser harness shared by the browser tests: a built site behind the static server,
// Debian's Chromium headless, and a folder for screenshots (build/screenshots/ at the
// repository root). Two sites: dist-test/ (the default here), built for an account server whose
// requests routeAccountServer answers with the fake one, and dist/, the site the program
// embeds, which has no account server.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';
import { BROWSER_ACCOUNT_SERVER, CORS_HEADERS, encodeBody } from '../fake-account-server.mjs';

const here = import.meta.dirname;
export const dist = resolve(here, '../../dist');
export const distTest = resolve(here, '../../dist-test');
export const shots = resolve(here, '../../../build/screenshots');

export async function startHarness({ site = distTest } = {}) {
  const { server, origin } = await startServer(site);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    // Playwright starts the browser with a fresh --user-data-dir of its own and removes it on close.
  });
  mkdirSync(shots, { recursive: true });
  return {
    browser,
    origin,
    close: async () => {
      await browser.close();
      server.close();
    },
  };
}

export async function newPage(browser, { initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  for (const script of initScripts) await page.addInitScript(script);
  return { page, errors };
}

// Sends the page's requests to the account server (the address the site was built with) to
// the fake one (tests/fake-account-server.mjs), in this process: no socket, no certificate.
export async function routeAccountServer(page, server, base = BROWSER_ACCOUNT_SERVER) {
  await page.route(`${base}/**`, async (route) => {
    const request = route.request();
    const text = request.postData();
    const reply = await server.handle({
      method: request.method(),
      path: new URL(request.url()).pathname,
      authorization: (await request.allHeaders()).authorization,
      body: text ? JSON.parse(text) : undefined,
    });
    if (reply.drop) return route.abort('failed');
    if (reply.hang) return;
    await route.fulfill({
      status: reply.status,
      headers: { 'content-type': 'application/json; charset=utf-8', ...CORS_HEADERS },
      body: encodeBody(reply.body),
    });
  });
}

// A page signed in as the fake server's fixture user: the fake bridge (fake-bridge.js) answers
// get_stored_token with a token that `server` accepts, and the page's account requests go to
// `server`. Further init scripts run after the bridge and the token.
export async function newSignedInPage(browser, server, { initScripts = [] } = {}) {
  const token = server.issueToken();
  const opened = await newPage(browser, {
    initScripts: [
      { path: resolve(here, 'fake-bridge.js') },
      { content: `window.__replies.get_stored_token = ${JSON.stringify(token)};` },
      ...initScripts,
    ],
  });
  await routeAccountServer(opened.page, server);
  return { ...opened, token };
}
