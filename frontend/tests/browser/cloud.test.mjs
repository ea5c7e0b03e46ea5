// The search page's cloud side in Chromium: the account build (dist-test/) signed in to the fake
// account server, the local side answered by the fake bridge. Both tabs, both requests of one
// search, the source filter, paging of each tab, the status poll, failures of the server, hostile
// rows, and screenshots of the cloud tab.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fixtureReplies } from './fixtures.mjs';
import { createFakeAccountServer, FIXTURE_USER } from '../fake-account-server.mjs';
import { newSignedInPage, shots, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const SEARCH = '/api/supersearch/searchByKeyword';
const STATUS = '/api/user-data-source/accountStatus';
const SORT = { field: 'modifiedTime', order: 'desc' };

// 25 cloud hits for "report": Drive rows 1–15, Dropbox rows 16–25, each with its address and
// a snippet whose matched term is an `em`.
function cloudRows() {
  return Array.from({ length: 25 }, (_, i) => {
    const n = i + 1;
    const drive = n <= 15;
    return {
      name: `cloud report ${n}.docx`,
      relativePath: drive ? `/My Drive/plans/cloud report ${n}.docx` : `/Apps/cloud report ${n}.docx`,
      lastModified: 1700000000999,
      docSize: 2048 * n,
      highlightContent: `…the quarterly <em>report</em> number ${n}…`,
      docSourceId: drive ? 7 : 8,
      sourceType: drive ? 10 : 11,
      url: `https://drive.example.test/d/${n}`,
      extension: 'docx',
    };
  });
}

// A fake account server with Drive bound and Dropbox offered, its status "done".
function accountServer() {
  const server = createFakeAccountServer();
  server.dataSourceTypes = [
    { type: 10, name: 'Google Drive', authorizeUrl: 'https://accounts.example.test/drive?state=s10', state: 's10' },
    { type: 11, name: 'Dropbox', authorizeUrl: 'https://accounts.example.test/dropbox?state=s11', state: 's11' },
  ];
  server.bindings.push({ id: 1, type: 10, userEmail: 'ann@drive.test', lastSyncTime: null, owner: FIXTURE_USER.email });
  server.searchRows = cloudRows();
  return server;
}

async function openSearch(server = accountServer(), { beforeOpen, initScripts = [] } = {}) {
  const opened = await newSignedInPage(harness.browser, server, { initScripts: [fixtureReplies, ...initScripts] });
  await beforeOpen?.(opened.page);
  await opened.page.goto(`${harness.origin}/search`);
  await opened.page.waitForSelector('#search-textarea');
  return { ...opened, server };
}

const localCalls = (page) =>
  page.evaluate(() => window.__calls.filter((c) => c.command === 'search_local_paginated').map((c) => c.args));
const cloudBodies = (server) => server.requestsTo(SEARCH).map((r) => r.body);
const tabTexts = (page) => page.locator('[role=tab]').allTextContents();
const rowPaths = (page) => page.locator('.file-row').evaluateAll((rows) => rows.map((r) => r.dataset.path));

async function submit(page, query) {
  await page.fill('#search-textarea', query);
  await page.press('#search-textarea', 'Enter');
  await page.waitForSelector('[role=tab]');
}

// Resolves once `predicate` holds for the server's recorded requests.
async function untilRequests(server, predicate) {
  const deadline = Date.now() + 10000;
  while (!predicate(server.requests)) {
    if (Date.now() > deadline) throw new Error('the expected requests did not arrive');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('cloud tab', () => {
  it('one Enter sends both searches; the cloud tab comes first with its count, rows and footer', async () => {
    const { page, server, errors } = await openSearch();
    // The server's types under the idle box: Drive bound, Dropbox greyed.
    await page.waitForSelector('[data-source-icon="11"][data-bound=false]');
    assert.equal(await page.locator('[data-source-icon="10"]').getAttribute('data-bound'), 'true');
    await page.screenshot({ path: join(shots, 'search-cloud-idle.png') });

    await submit(page, 'report');
    assert.deepEqual(await localCalls(page), [{ kw: 'report', pageNo: 1, pageSize: 20 }]);
    assert.deepEqual(cloudBodies(server), [{ keyword: 'report', pageNo: 1, pageSize: 20, sort: SORT }]);
    await page.waitForFunction(() => document.querySelectorAll('[role=tab] [data-count]').length === 2);
    assert.deepEqual(await tabTexts(page), ['Cloud25', 'Local Files45']);
    assert.equal(await page.locator('[role=tab][aria-selected=true]').textContent(), 'Cloud25');

    const first = page.locator('.file-row').first();
    await first.waitFor();
    assert.equal(await page.locator('.file-row').count(), 20);
    assert.equal(await first.getAttribute('data-path'), '/My Drive/plans/cloud report 1.docx');
    assert.equal(await first.locator('img').getAttribute('src'), '/icons/drive.svg');
    assert.equal(await first.locator('[data-kind]').textContent(), 'DOCX');
    assert.equal(await first.locator('[data-size]').textContent(), '2.00 KB');
    assert.match(await first.locator('[data-date]').textContent(), /^2023\/11\/1[45]$/);
    assert.equal(await first.locator('[data-source-badge]').textContent(), 'Google Drive');
    assert.equal(await first.locator('.api_content_snippet').innerHTML(), '…the quarterly <em>report</em> number 1…');
    assert.deepEqual(await first.locator('mark').allTextContents(), ['report']);
    const dropbox = page.locator('.file-row[data-path="/Apps/cloud report 16.docx"]');
    assert.equal(await dropbox.locator('img').getAttribute('src'), '/icons/dropbox.svg');
    assert.equal(await dropbox.locator('[data-source-badge]').textContent(), 'Dropbox');
    await page.waitForFunction(() => document.querySelector('[data-cloud-index-status]')?.textContent === 'Indexed: 15 cloud files');
    assert.equal(await page.locator('[data-index-status]').count(), 0);
    await page.screenshot({ path: join(shots, 'search-cloud-tab.png') });

    await page.click('[data-tab=local]');
    await page.waitForSelector('.file-row[data-path="/home/ann/Reports"]');
    assert.equal(await page.locator('[role=tab][aria-selected=true]').textContent(), 'Local Files45');
    await page.waitForSelector('[data-index-status]');
    assert.equal(await page.locator('[data-cloud-index-status]').count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('each source has its own loading flag: local rows show while the cloud is still out', async () => {
    const server = accountServer();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    server.override('/supersearch/searchByKeyword', async (request, s) => {
      await held;
      s.clearOverrides();
      return s.handle({ ...request, path: SEARCH });
    });
    const { page } = await openSearch(server);
    await page.fill('#search-textarea', 'report');
    await page.press('#search-textarea', 'Enter');
    // The local reply is in: the tabs show, the cloud tab (active) is still searching.
    await page.waitForSelector('[role=tab]');
    await page.waitForSelector('[data-searching]');
    assert.deepEqual(await tabTexts(page), ['Cloud', 'Local Files45']);
    await page.click('[data-tab=local]');
    await page.waitForSelector('.file-row[data-path="/home/ann/Reports"]');
    await page.click('[data-tab=cloud]');
    assert.equal(await page.locator('[data-searching]').count(), 1);
    release();
    await page.waitForSelector('.file-row[data-path="/My Drive/plans/cloud report 1.docx"]');
    assert.deepEqual(await tabTexts(page), ['Cloud25', 'Local Files45']);
    await page.context().close();
  });

  it('the source filter offers the server types; a cloud choice reaches only the cloud body, "Local" switches tabs', async () => {
    const { page, server } = await openSearch();
    await submit(page, 'report');
    await page.locator('.file-row').first().waitFor();
    await page.click('[data-filter=source] [data-slot=select-trigger]');
    assert.deepEqual(await page.locator('[data-slot=select-item]').allTextContents(), ['Google Drive', 'Dropbox', 'Local']);
    await page.click('[data-slot=select-item]:has-text("Dropbox")');
    await untilRequests(server, (r) => r.filter((x) => x.path === SEARCH).length === 2);
    assert.deepEqual(cloudBodies(server)[1], { keyword: 'report', pageNo: 1, pageSize: 20, filters: { sourceTypes: [11] }, sort: SORT });
    await page.waitForFunction(() => (window.__calls.filter((c) => c.command === 'search_local_paginated').length === 2));
    // The local search has no source argument.
    assert.deepEqual((await localCalls(page))[1], { kw: 'report', pageNo: 1, pageSize: 20 });
    await page.waitForFunction(() => document.querySelectorAll('.file-row').length === 10);
    assert.deepEqual(await tabTexts(page), ['Cloud10', 'Local Files45']);
    assert.ok((await rowPaths(page)).every((p) => p.startsWith('/Apps/')));

    await page.click('[data-filter=source] [data-slot=select-trigger]');
    await page.click('[data-slot=select-item]:has-text("Local")');
    await page.waitForSelector('[data-tab=local][aria-selected=true]');
    await untilRequests(server, (r) => r.filter((x) => x.path === SEARCH).length === 3);
    assert.deepEqual(cloudBodies(server)[2], { keyword: 'report', pageNo: 1, pageSize: 20, sort: SORT });
    await page.context().close();
  });

  it('each tab pages alone: cloud page 2 sends only the cloud search, local page 2 only the local one', async () => {
    const { page, server } = await openSearch();
    await submit(page, 'report');
    await page.locator('.file-row').first().waitFor();
    assert.deepEqual(await page.locator('nav[aria-label=pagination] button').allTextContents(), ['1', '2']);
    await page.click('[aria-label="Go to next page"]');
    await page.waitForFunction(() => document.querySelectorAll('.file-row').length === 5);
    assert.equal((await rowPaths(page))[0], '/Apps/cloud report 21.docx');
    assert.deepEqual(cloudBodies(server).slice(1), [{ keyword: 'report', pageNo: 2, pageSize: 20, sort: SORT }]);
    assert.equal((await localCalls(page)).length, 1);

    // The local tab keeps the rows of its last reply and starts at page 1.
    await page.click('[data-tab=local]');
    await page.waitForSelector('.file-row[data-path="/home/ann/Reports"]');
    assert.equal(await page.locator('nav[aria-label=pagination] [aria-current=page]').textContent(), '1');
    await page.click('[aria-label="Go to next page"]');
    await page.waitForSelector('.file-row[data-path="/home/ann/docs/annual report 20.pdf"]');
    assert.deepEqual((await localCalls(page)).slice(1), [{ kw: 'report', pageNo: 2, pageSize: 20 }]);
    assert.equal(server.requestsTo(SEARCH).length, 2);

    // The cloud tab still holds its page-2 rows and count.
    await page.click('[data-tab=cloud]');
    await page.waitForFunction(() => document.querySelectorAll('.file-row').length === 5);
    assert.deepEqual(await tabTexts(page), ['Cloud25', 'Local Files45']);
    await page.context().close();
  });

  // Runs in the page: records the page's clock at each account-status request, and counts the
  // replies the page has read (its re-poll timer is set in the same run of microtasks).
  function recordStatusPolls() {
    const realFetch = window.fetch;
    window.__statusAt = [];
    window.__statusRead = 0;
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input.url;
      if (!url.endsWith('/user-data-source/accountStatus')) return realFetch(input, init);
      window.__statusAt.push(Date.now());
      const response = await realFetch(input, init);
      const text = response.text.bind(response);
      response.text = async () => {
        const body = await text();
        queueMicrotask(() => window.__statusRead++);
        return body;
      };
      return response;
    };
  }

  it('polls the account status every 5 000 ms while the server indexes, and stops when it is done', async () => {
    const server = accountServer();
    server.accountStatus = { allDatasourceStatus: 'running', usedTotalDocCount: 100, usedTotalOnlyDocNameCount: 20 };
    const { page } = await openSearch(server, { initScripts: [recordStatusPolls], beforeOpen: (p) => p.clock.install() });
    // The dots ring the 24 px icon.
    const ring = await page.waitForSelector('[data-source-icon="10"][data-loading=true] .icon-loading');
    const [icon, dots] = await Promise.all([page.locator('[data-source-icon="10"] img').boundingBox(), ring.boundingBox()]);
    assert.deepEqual([dots.width, dots.height], [36, 36]);
    assert.deepEqual([dots.x + 6, dots.y + 6], [icon.x, icon.y]);
    // The unbound type never spins.
    assert.equal(await page.locator('[data-source-icon="11"]').getAttribute('data-loading'), 'false');
    await page.screenshot({ path: join(shots, 'search-cloud-indexing.png') });

    // From here the page's time moves only a second at a time, and each poll's reply is read
    // before the next second, so the page's clock at each request tells the re-poll delay.
    const pausedAt = (await page.evaluate(() => Date.now())) + 1000;
    await page.clock.pauseAt(pausedAt);
    const polls = () => page.evaluate(() => window.__statusAt);
    const tick = async () => {
      await page.clock.runFor(1000);
      const deadline = Date.now() + 10000;
      while (!(await page.evaluate(() => window.__statusRead === window.__statusAt.length))) {
        if (Date.now() > deadline) throw new Error('a status reply was not read');
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    };
    // The first poll after the pause comes at most 5 s in, the next one at most 6 s later
    // (its timer is set when the reply is read), and from then on every 5 s.
    for (let i = 0; i < 16; i++) await tick();
    const paused = (await polls()).filter((at) => at >= pausedAt);
    assert.ok(paused.length >= 3, `${paused.length} polls in 16 s`);
    assert.deepEqual(
      paused.slice(1).map((at, i) => at - paused[i]).slice(1),
      Array(paused.length - 2).fill(5000),
    );

    server.accountStatus = { allDatasourceStatus: 'done', usedTotalDocCount: 100, usedTotalOnlyDocNameCount: 20 };
    const before = (await polls()).length;
    for (let i = 0; i < 5; i++) await tick();
    assert.equal((await polls()).length, before + 1);
    await page.waitForSelector('[data-source-icon="10"][data-loading=false]');
    assert.equal(await page.locator('.icon-loading').count(), 0);
    await page.clock.runFor(30000);
    await page.waitForTimeout(300);
    assert.equal((await polls()).length, before + 1);
    assert.equal(server.requestsTo(STATUS).length, before + 1);
    await page.clock.resume();
    await page.context().close();
  });

  it('the cloud footer polls by itself while the server indexes', async () => {
    const server = accountServer();
    server.accountStatus = { allDatasourceStatus: 'running', usedTotalDocCount: 1200, usedTotalOnlyDocNameCount: 34 };
    const { page } = await openSearch(server, { beforeOpen: (p) => p.clock.install() });
    await submit(page, 'report');
    const status = page.locator('[data-cloud-index-status]');
    await page.waitForFunction(() => document.querySelector('[data-cloud-index-status]')?.textContent === 'Indexing: 1,234 cloud files');
    assert.match(await status.getAttribute('class'), /text-green/);
    server.accountStatus = { allDatasourceStatus: 'done', usedTotalDocCount: 1300, usedTotalOnlyDocNameCount: 34 };
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelector('[data-cloud-index-status]')?.textContent === 'Indexed: 1,334 cloud files');
    await page.clock.resume();
    await page.context().close();
  });

  // Each failure leaves the local results; only a rejected token ends the sign-in, as a
  // rejected refresh does.
  for (const [name, reply, toast, signedOut] of [
    ['an unreachable server', { drop: true }, null, false],
    ['an error status', { status: 502, body: 'Bad Gateway' }, null, false],
    ['a refused envelope', { status: 200, body: { _success: false, _msg: '搜索服务繁忙' } }, '搜索服务繁忙', false],
    ['a rejected token', { status: 401, body: { message: 'token expired' } }, null, true],
  ]) {
    it(`a cloud search answered with ${name}: ${signedOut ? 'signed out' : 'the local results stay, the cloud tab is empty'}`, async () => {
      const server = accountServer();
      server.override('/supersearch/searchByKeyword', reply);
      const { page, errors } = await openSearch(server);
      await page.fill('#search-textarea', 'report');
      await page.press('#search-textarea', 'Enter');
      if (signedOut) {
        await page.waitForURL('**/auth');
        await page.waitForSelector('input[type=password]');
      } else {
        await page.waitForFunction(() => document.querySelectorAll('[role=tab] [data-count]').length === 1);
        assert.deepEqual(await tabTexts(page), ['Cloud', 'Local Files45']);
        await page.waitForSelector('[data-empty-state]');
        assert.equal(await page.locator('[data-empty-state]').textContent(), 'No matching files found');
        if (toast) assert.equal(await page.locator('[data-toast] span').textContent(), toast);
        else assert.equal(await page.locator('[data-toast]').count(), 0);
        await page.click('[data-tab=local]');
        await page.waitForFunction(() => document.querySelectorAll('.file-row').length === 20);
        assert.equal(new URL(page.url()).pathname, '/search');
      }
      assert.deepEqual(errors, []);
      await page.context().close();
    });
  }

  it('shows a hostile row inert: only text and em of the snippet, names and badges as text', async () => {
    const server = accountServer();
    server.searchRows = [
      {
        name: '<img src=x onerror="window.__pwned=1">report.docx',
        relativePath: '/x/<script>window.__pwned=2</script>',
        lastModified: 1700000000000,
        docSize: 10,
        highlightContent:
          'a <em onclick="window.__pwned=3">report</em><img src=x onerror="window.__pwned=4"><script>window.__pwned=5</script>' +
          '<a href="javascript:window.__pwned=6">link</a><style>body{display:none}</style><iframe src="javascript:1"></iframe>!',
        sourceType: 10,
        sourceTypeName: '<b onmouseover="window.__pwned=7">Drive</b>',
        url: 'https://drive.example.test/d/1',
      },
    ];
    const { page } = await openSearch(server);
    await submit(page, 'report');
    const row = page.locator('.file-row').first();
    await row.waitFor();
    assert.equal(await row.locator('.api_content_snippet').innerHTML(), 'a <em>report</em>link!');
    assert.equal(await row.locator('img:not([src="/icons/drive.svg"]), script, a, style, iframe, b').count(), 0);
    assert.equal(await row.locator('[data-name]').textContent(), '<img src=x onerror="window.__pwned=1">report.docx');
    assert.equal(await row.locator('[data-source-badge]').textContent(), '<b onmouseover="window.__pwned=7">Drive</b>');
    await row.hover();
    await row.locator('.api_content_snippet em').click({ button: 'right' });
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'block');
    await page.screenshot({ path: join(shots, 'search-cloud-hostile.png') });
    await page.context().close();
  });

  it('a cloud row opens its address through the opener; a menu offers only "Open file"; other schemes are refused', async () => {
    const server = accountServer();
    server.searchRows = [
      { name: 'report web', relativePath: '/a', sourceType: 10, url: 'https://drive.example.test/d/1' },
      { name: 'report script', relativePath: '/b', sourceType: 10, url: 'javascript:window.__pwned=1' },
      { name: 'report file', relativePath: '/c', sourceType: 10, url: 'file:///etc/passwd' },
      { name: 'report none', relativePath: '/d', sourceType: 10 },
    ];
    const { page } = await openSearch(server);
    await submit(page, 'report');
    await page.locator('.file-row').first().waitFor();
    for (const path of ['/a', '/b', '/c', '/d']) await page.click(`.file-row[data-path="${path}"]`);
    await page.click('.file-row[data-path="/a"]', { button: 'right' });
    assert.deepEqual(await page.locator('[role=menuitem]').allTextContents(), ['Open file']);
    await page.locator('[role=menuitem]').click();
    await page.waitForTimeout(200);
    const opened = await page.evaluate(() =>
      window.__calls.filter((c) => c.command.startsWith('plugin:opener|') || c.command === 'open_file_path').map((c) => [c.command, c.args]),
    );
    assert.deepEqual(opened, [
      ['plugin:opener|open_url', { url: 'https://drive.example.test/d/1' }],
      ['plugin:opener|open_url', { url: 'https://drive.example.test/d/1' }],
    ]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });
});
