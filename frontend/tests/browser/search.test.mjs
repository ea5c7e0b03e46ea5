// The search page in Chromium against a fake desktop bridge (fake-bridge.js): what it sends to
// the local index, what the local tab shows, and screenshots of the idle view, a results page
// and the empty state. The account build starts on the cloud tab (cloud.test.mjs); these tests
// go to the local tab once the tabs show.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fixtureReplies } from './fixtures.mjs';
import { createFakeAccountServer } from '../fake-account-server.mjs';
import { newSignedInPage, shots, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const account = createFakeAccountServer();

async function openSearch() {
  const { page, errors } = await newSignedInPage(harness.browser, account, { initScripts: [fixtureReplies] });
  await page.goto(`${harness.origin}/search`);
  await page.waitForSelector('#search-textarea');
  return { page, errors };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);

const showLocal = (page) => page.click('[data-tab=local]');

async function submit(page, query) {
  await page.fill('#search-textarea', query);
  await page.press('#search-textarea', 'Enter');
  await page.waitForSelector('[data-results-view]');
  await showLocal(page);
}

describe('search page', () => {
  it('typing sends nothing; Enter sends one local search with the keys of a plain query', async () => {
    const { page, errors } = await openSearch();
    await page.waitForSelector('button[title="Getting Started"]');
    await page.screenshot({ path: join(shots, 'search-idle.png') });
    await page.type('#search-textarea', 'report', { delay: 20 });
    await page.waitForTimeout(400);
    assert.deepEqual(await calls(page, 'search_local_paginated'), []);
    await page.press('#search-textarea', 'Enter');
    await showLocal(page);
    await page.waitForSelector('.file-row');
    assert.deepEqual(await calls(page, 'search_local_paginated'), [{ kw: 'report', pageNo: 1, pageSize: 20 }]);
    // The Enter did not put a line break into the query.
    assert.equal(await page.inputValue('#search-textarea'), 'report');
    assert.equal(await page.locator('.file-row').count(), 20);
    assert.deepEqual(await calls(page, 'show_main_window'), [{}]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('a blank query does not search, and the Enter that ends a composition does not submit', async () => {
    const { page } = await openSearch();
    await page.fill('#search-textarea', '   ');
    await page.press('#search-textarea', 'Enter');
    await page.fill('#search-textarea', '报告');
    // The Enter that confirms a composition arrives with isComposing, or right after
    // compositionend in the same task; neither submits.
    await page.evaluate(() => {
      const area = document.getElementById('search-textarea');
      const enter = (isComposing) =>
        area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing }));
      area.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
      enter(true);
      area.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '报告' }));
      enter(false);
    });
    await page.waitForTimeout(100);
    assert.equal(await page.locator('[data-results-view]').count(), 0);
    assert.deepEqual(await calls(page, 'search_local_paginated'), []);
    await page.press('#search-textarea', 'Enter');
    await showLocal(page);
    await page.waitForSelector('.file-row');
    assert.deepEqual(await calls(page, 'search_local_paginated'), [{ kw: '报告', pageNo: 1, pageSize: 20 }]);
    await page.context().close();
  });

  it('highlights the terms, shows kinds, dates and sizes, and screenshots a results page', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    const second = page.locator('.file-row').nth(1);
    await second.waitFor();
    assert.deepEqual(await second.locator('mark').allTextContents(), ['report', 'report']);
    assert.equal(await second.locator('[data-kind]').textContent(), 'PDF');
    assert.equal(await second.locator('[data-size]').textContent(), '3.00 KB');
    assert.match(await second.locator('[data-date]').textContent(), /^2023\/11\/1[45]$/);
    const folder = page.locator('.file-row').first();
    assert.equal(await folder.locator('[data-kind]').textContent(), 'DIR');
    assert.equal(await folder.locator('[data-size]').textContent(), '');
    await page.screenshot({ path: join(shots, 'search-results.png') });
    await page.context().close();
  });

  it('filter changes send one search 300 ms after the last change', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    await page.waitForSelector('.file-row');
    // Time stands still from here; the test moves it on.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.click('[data-filter=type] button[aria-haspopup]');
    await page.locator('[role=option]:has-text("Image") input').check();
    await page.clock.runFor(200);
    await page.locator('[role=option]:has-text("Video") input').check();
    // The list empties at the first change.
    assert.equal(await page.locator('.file-row').count(), 0);
    await page.clock.runFor(299);
    assert.equal((await calls(page, 'search_local_paginated')).length, 1);
    await page.clock.runFor(2);
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'search_local_paginated').length === 2);
    const sent = await calls(page, 'search_local_paginated');
    assert.deepEqual(sent[1], {
      kw: 'report',
      pageNo: 1,
      pageSize: 20,
      isDirOpt: false,
      extOpt: 'bmp jpg jpeg gif png webp svg mp4 mov avi flv f4v mkv webm',
    });
    await page.clock.resume();
    await page.context().close();
  });

  it('paging sends only the local source with the new page and scrolls back to the top', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    await page.waitForSelector('.file-row');
    await page.locator('[data-result-scroller]').evaluate((el) => (el.scrollTop = 400));
    const pages = page.locator('nav[aria-label=pagination] button');
    assert.deepEqual(await pages.allTextContents(), ['1', '2', '3']);
    await page.click('[aria-label="Go to next page"]');
    await page.waitForSelector('.file-row[data-path="/home/ann/docs/annual report 20.pdf"]');
    assert.deepEqual((await calls(page, 'search_local_paginated')).slice(1), [{ kw: 'report', pageNo: 2, pageSize: 20 }]);
    assert.equal(await page.locator('nav[aria-label=pagination] [aria-current=page]').textContent(), '2');
    await page.waitForFunction(() => document.querySelector('[data-result-scroller]').scrollTop === 0);
    await page.click('nav[aria-label=pagination] button:text("3")');
    await page.waitForFunction(() => document.querySelectorAll('.file-row').length === 5);
    assert.equal(await page.locator('[aria-label="Go to next page"]').getAttribute('aria-disabled'), 'true');
    await page.context().close();
  });

  it('the search box has the keyboard at start and keeps it into the results view', async () => {
    const { page } = await openSearch();
    const focused = () => page.evaluate(() => document.activeElement?.id);
    await page.waitForFunction(() => document.activeElement?.id === 'search-textarea');
    await page.keyboard.type('report');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role=tab]');
    assert.equal(await focused(), 'search-textarea');
    await page.keyboard.type(' 1');
    assert.equal(await page.inputValue('#search-textarea'), 'report 1');
    // A window shown again while nothing has focus gives the keyboard back to the box.
    await page.evaluate(() => {
      document.activeElement.blur();
      window.dispatchEvent(new FocusEvent('focus'));
    });
    assert.equal(await focused(), 'search-textarea');
    await page.context().close();
  });

  it('the Type list closes on Escape and on a press outside; a set select shows its × alone at its end', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    const typeTrigger = page.locator('[data-filter=type] button[aria-haspopup]');
    const list = page.locator('[role=listbox]');
    await typeTrigger.click();
    await page.locator('[role=option]:has-text("Doc") input').check();
    assert.equal(await list.count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await list.count(), 0);
    await typeTrigger.click();
    await page.mouse.click(700, 500);
    assert.equal(await list.count(), 0);
    assert.match(await typeTrigger.textContent(), /Doc/);

    for (const [name, option] of [['size', '< 1MB'], ['time', 'Last 7 Days']]) {
      await page.locator(`[data-filter=${name}] [data-slot=select-trigger]`).click();
      await page.locator(`[data-slot=select-item]:has-text("${option}")`).click();
      const clear = page.locator(`[data-filter=${name}] [data-clear]`);
      await clear.waitFor();
      // Nothing visible of the trigger lies under the ×, and a press there reaches the ×.
      const overlap = await page.evaluate((n) => {
        const root = document.querySelector(`[data-filter=${n}]`);
        const x = root.querySelector('[data-clear]').getBoundingClientRect();
        const hit = (r) => r.left < x.right && x.left < r.right && r.top < x.bottom && x.top < r.bottom;
        const shown = (e) => getComputedStyle(e).visibility !== 'hidden' && getComputedStyle(e).display !== 'none';
        const under = [...root.querySelectorAll('[data-slot=select-trigger] svg, [data-slot=select-value]')]
          .filter((e) => shown(e) && hit(e.getBoundingClientRect()));
        const top = document.elementFromPoint((x.left + x.right) / 2, (x.top + x.bottom) / 2);
        return { under: under.map((e) => e.outerHTML.slice(0, 60)), onTop: !!top?.closest('[data-clear]') };
      }, name);
      assert.deepEqual(overlap, { under: [], onTop: true }, `the ${name} filter`);
      await page.screenshot({ path: join(shots, `search-filter-${name}-set.png`) });
      await clear.click();
      await page.waitForFunction((n) => !document.querySelector(`[data-filter=${n}] [data-clear]`), name);
    }
    await page.context().close();
  });

  it('row clicks, the row menu and copy send their commands', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    const file = page.locator('.file-row').nth(1);
    await file.click();
    await page.locator('.file-row').first().click();
    await file.click({ button: 'right' });
    const items = page.locator('[role=menuitem]');
    assert.deepEqual(await items.allTextContents(), ['Open file', 'Open containing folder', 'Copy path']);
    await page.screenshot({ path: join(shots, 'search-row-menu.png') });
    await items.nth(2).click();
    assert.equal(await page.locator('[role=menu]').count(), 0);
    await file.click({ button: 'right' });
    await items.nth(1).click();
    await file.click({ button: 'right' });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[role=menu]').count(), 0);
    const path = '/home/ann/docs/annual report 1.pdf';
    const sent = await page.evaluate(() =>
      window.__calls
        .filter((c) => /^(plugin:(?!deep-link)|open_file_path|log_from_frontend)/.test(c.command))
        .map((c) => [c.command, c.args]),
    );
    assert.deepEqual(sent, [
      ['log_from_frontend', { level: 'warn', message: `打开文件: ${path}` }],
      ['plugin:opener|open_path', { path }],
      ['open_file_path', { kw: '/home/ann/Reports' }],
      ['plugin:clipboard-manager|write_text', { text: path }],
      ['open_file_path', { kw: path }],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__clipboard), [path]);
    await page.context().close();
  });

  it('the footer shows the polled figures and polls at once on a reindex event', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    const status = page.locator('[data-index-status]');
    await page.waitForFunction(() => document.querySelector('[data-index-status]')?.textContent === 'Indexed: 1,234 local files');
    assert.equal(await status.textContent(), 'Indexed: 1,234 local files');
    await page.evaluate(() => {
      window.__replies.walk_metrics = { percent: 100, total_files: 56789, indexed_files: 4000 };
      window.__emit('reindex_completed', { message: '重新索引已完成' });
    });
    await page.waitForFunction(() => document.querySelector('[data-index-status]').textContent.includes('56,789'));
    await page.context().close();
  });

  it('a query without hits shows the empty state', async () => {
    const { page } = await openSearch();
    await submit(page, 'nothing');
    await page.waitForSelector('[data-empty-state]');
    assert.equal(await page.locator('[data-empty-state]').textContent(), 'No matching files found');
    await page.screenshot({ path: join(shots, 'search-empty.png') });
    await page.context().close();
  });

  it('requests indexing once, about 500 ms after the first frame, across route changes', async () => {
    const { page } = await openSearch();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'start_indexing'));
    // The layout shows the window in its first frame.
    const at = (command) => page.evaluate((c) => window.__calls.find((call) => call.command === c).at, command);
    const delay = (await at('start_indexing')) - (await at('show_main_window'));
    assert.ok(delay >= 490, `start_indexing ${delay} ms after the first frame`);
    await page.click('button[title=Settings]');
    await page.waitForSelector('main[data-page=setting]');
    await page.goBack();
    await page.waitForSelector('#search-textarea');
    await page.waitForTimeout(700);
    assert.equal((await calls(page, 'start_indexing')).length, 1);
    await page.context().close();
  });

  it('the getting-started dialog plays our videos, steps through and records its close', async () => {
    const { page } = await openSearch();
    await page.click('button[title="Getting Started"]');
    const dialog = page.locator('[data-onboarding]');
    const video = dialog.locator('video');
    assert.equal(await video.getAttribute('src'), '/tutorial/tut01.mp4');
    await page.waitForFunction(() => document.querySelector('[data-onboarding] video').readyState >= 2);
    assert.equal(await dialog.locator('h2').textContent(), 'Bind Platform Account');
    assert.equal(await dialog.locator('button:text("Back")').isVisible(), false);
    await page.screenshot({ path: join(shots, 'search-onboarding.png') });
    await dialog.locator('button:text("Next")').click();
    assert.equal(await video.getAttribute('src'), '/tutorial/tut02.mp4');
    await page.waitForFunction(() => document.querySelector('[data-onboarding] video').readyState >= 2);
    assert.equal(await page.evaluate(() => localStorage.getItem('trovia-onboarding-shown')), null);
    await dialog.locator('button:text("Start")').click();
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('trovia-onboarding-shown')), 'true');
    // It opens at step 1 again; the close button records the close as well.
    await page.evaluate(() => localStorage.clear());
    await page.click('button[title="Getting Started"]');
    assert.equal(await dialog.locator('h2').textContent(), 'Bind Platform Account');
    await dialog.locator('button[aria-label=Close]').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('trovia-onboarding-shown')), 'true');
    await page.context().close();
  });

  it('a custom time window left unconfirmed goes back to "Any"; a confirmed one is sent', async () => {
    const { page } = await openSearch();
    await submit(page, 'report');
    const trigger = page.locator('[data-filter=time] [data-slot=select-trigger]');
    await trigger.click();
    await page.click('[data-slot=select-item]:has-text("Custom")');
    await page.waitForSelector('#custom-start');
    await page.click('button:text("Cancel")');
    assert.equal(await trigger.textContent(), 'Any');
    // Going back to "Any" is a filter change of its own.
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'search_local_paginated').length === 2);
    await trigger.click();
    await page.click('[data-slot=select-item]:has-text("Custom")');
    await page.fill('#custom-start', '2023-11-10T08:00');
    await page.fill('#custom-end', '2023-11-01T08:00');
    await page.click('button:text("Confirm")');
    assert.equal(await page.locator('#custom-start').count(), 1);
    await page.fill('#custom-end', '2023-11-20T08:00');
    await page.click('button:text("Confirm")');
    assert.equal(await page.locator('#custom-start').count(), 0);
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'search_local_paginated').length === 3);
    const sent = (await calls(page, 'search_local_paginated'))[2];
    const expected = await page.evaluate(() => [
      Math.floor(new Date('2023-11-10T08:00').getTime() / 1000),
      Math.floor(new Date('2023-11-20T08:00').getTime() / 1000),
    ]);
    assert.deepEqual([sent.modifiedTimeStart, sent.modifiedTimeEnd], expected);
    await page.context().close();
  });

  it('F5, F12 and Ctrl+R do nothing; the webview menu stays off outside result rows', async () => {
    const { page } = await openSearch();
    await page.evaluate(() => (window.__stillHere = true));
    for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'F12']) await page.keyboard.press(key);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__stillHere), true);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('h1').dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    await page.context().close();
  });
});
