// The built site in Debian's Chromium, headless. Screenshots of each document land in
// build/screenshots/ at the repository root.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { createFakeAccountServer } from '../fake-account-server.mjs';
import { newPage as openPage, newSignedInPage, shots, startHarness } from './harness.mjs';

let browser, origin, harness;

before(async () => {
  harness = await startHarness();
  ({ browser, origin } = harness);
});

after(async () => {
  await harness?.close();
});

// Signed in unless asked otherwise: the pages that need a user send anybody else to /auth.
const account = createFakeAccountServer();
const newPage = ({ signedIn = true } = {}) => (signedIn ? newSignedInPage(browser, account) : openPage(browser));

// Serialises a colour the way the browser does, so expected and computed values compare.
const cssColour = (page, colour) =>
  page.evaluate((c) => {
    const probe = document.createElement('i');
    probe.style.color = c;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, colour);

describe('page documents', () => {
  for (const [path, name, ready] of [
    ['/', 'index', 'main[data-page=home]'],
    ['/search', 'search', 'main[data-page=search]'],
    ['/setting', 'setting', 'main[data-page=setting]'],
    ['/auth', 'auth', 'main[data-page=auth]'],
    ['/404.html', '404', '[data-page=not-found]'],
  ]) {
    it(`${path} renders its view on the dark theme`, async () => {
      const { page, errors } = await newPage({ signedIn: path !== '/auth' });
      await page.goto(origin + path);
      await page.waitForSelector(ready);
      assert.equal(await page.locator('[data-startup-screen]').count(), 0);
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
        'rgb(43, 46, 57)',
      );
      assert.deepEqual(errors, []);
      await page.screenshot({ path: join(shots, `${name}.png`) });
      await page.context().close();
    });
  }

  it('the startup screen paints before any script has run', async () => {
    const { page } = await newPage();
    await page.route('**/*.js', (route) => route.abort());
    await page.goto(`${origin}/search`);
    const screen = page.locator('[data-startup-screen]');
    assert.equal(await screen.textContent(), 'Starting Trovia...');
    assert.equal(await screen.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(43, 46, 57)');
    assert.deepEqual(await screen.boundingBox(), { x: 0, y: 0, width: 1400, height: 1000 });
    await page.screenshot({ path: join(shots, 'startup.png') });
    await page.context().close();
  });

  it('the search page loads its module sheet', async () => {
    const { page } = await newPage();
    await page.goto(`${origin}/search`);
    const filter = await page
      .locator('[data-idle-block]')
      .evaluate((el) => getComputedStyle(el).backdropFilter);
    assert.equal(filter, 'blur(20px) saturate(1.2)');
    await page.context().close();
  });

  it('an unknown route shows the not-found view with its title', async () => {
    const { page } = await newPage();
    await page.goto(`${origin}/search/unknown/route`);
    await page.waitForSelector('[data-page=not-found]');
    assert.equal(await page.title(), '404: This page could not be found.');
    await page.context().close();
  });
});

describe('own style rules', () => {
  it('highlights snippet words upright in the theme colours', async () => {
    const { page } = await newPage();
    await page.goto(`${origin}/search`);
    await page.evaluate(() =>
      document.body.insertAdjacentHTML('beforeend', '<p class="api_content_snippet">a <em id="hit">word</em></p>'),
    );
    const style = () =>
      page.locator('#hit').evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.backgroundColor, s.color, s.fontStyle, s.paddingLeft, s.paddingRight, s.borderRadius];
      });
    // red-800 on red-100 in the dark theme.
    assert.deepEqual(await style(), [
      await cssColour(page, 'oklch(44.4% 0.177 26.899)'),
      await cssColour(page, 'oklch(93.6% 0.032 17.717)'),
      'normal',
      '2px',
      '2px',
      '4px',
    ]);
    // red-200 behind red-900, and a white body, without the dark class.
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    const [background, colour] = await style();
    assert.equal(background, await cssColour(page, 'oklch(88.5% 0.062 18.334)'));
    assert.equal(colour, await cssColour(page, 'oklch(39.6% 0.141 25.723)'));
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      await cssColour(page, 'oklch(100% 0 0)'),
    );
    await page.context().close();
  });

  it('plain page text cannot be selected; fields and allow-select text can', async () => {
    const { page } = await newPage();
    await page.goto(`${origin}/search`);
    await page.evaluate(() =>
      document.body.insertAdjacentHTML(
        'beforeend',
        '<div style="position:relative;z-index:1"><p id="plain">plain words</p><p class="allow-select" id="free"><span>free words</span></p>' +
          '<input id="field" value="field words"><textarea id="area">area words</textarea><div id="edit" contenteditable>edit words</div></div>',
      ),
    );
    const selectable = await page.evaluate(() =>
      ['plain', 'free', 'field', 'area', 'edit'].map((id) => getComputedStyle(document.getElementById(id)).userSelect),
    );
    assert.deepEqual(selectable, ['none', 'text', 'text', 'text', 'text']);
    const selectedAfterTripleClick = async (selector) => {
      await page.click(selector, { clickCount: 3 });
      return page.evaluate(() => window.getSelection().toString().trim());
    };
    assert.equal(await selectedAfterTripleClick('#plain'), '');
    assert.equal(await selectedAfterTripleClick('#free span'), 'free words');
    await page.context().close();
  });

  it('draws the dot spinner as a 36 px box of eight 8 px dots on a circle', async () => {
    const { page } = await newPage();
    await page.goto(`${origin}/search`);
    await page.evaluate(() =>
      document.body.insertAdjacentHTML(
        'beforeend',
        `<div id="spin" class="icon-loading">${'<div></div>'.repeat(8)}</div>` +
          `<div id="small" class="icon-loading la-sm">${'<div></div>'.repeat(8)}</div>`,
      ),
    );
    const spinner = await page.locator('#spin').evaluate((el) => {
      const box = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      return {
        width: box.width,
        height: box.height,
        colour: s.color,
        dots: [...el.children].map((dot) => {
          const d = getComputedStyle(dot);
          // Offsets ignore the running scale animation.
          return {
            size: [dot.offsetWidth, dot.offsetHeight],
            centre: [
              Math.round(dot.offsetLeft + dot.offsetWidth / 2),
              Math.round(dot.offsetTop + dot.offsetHeight / 2),
            ],
            animation: d.animationName,
            delay: d.animationDelay,
            fill: d.backgroundColor,
          };
        }),
      };
    });
    assert.equal(spinner.width, 36);
    assert.equal(spinner.height, 36);
    assert.equal(spinner.colour, 'rgb(89, 104, 252)');
    assert.equal(spinner.dots.length, 8);
    // Clockwise from the top at 45° steps on a circle of radius 16.2 px around the centre.
    const expected = [[18, 2], [29, 7], [34, 18], [29, 29], [18, 34], [7, 29], [2, 18], [7, 7]];
    spinner.dots.forEach((dot, i) => {
      assert.deepEqual(dot.size, [8, 8]);
      assert.equal(dot.animation, 'ball-spin-clockwise');
      assert.equal(dot.fill, 'rgb(89, 104, 252)');
      assert.deepEqual(dot.centre, expected[i], `dot ${i + 1}`);
    });
    assert.deepEqual(
      spinner.dots.map((d) => d.delay),
      ['-1.875s', '-0.75s', '-0.625s', '-0.5s', '-0.375s', '-0.25s', '-0.125s', '0s'],
    );
    const small = await page.locator('#small').evaluate((el) => [el.offsetWidth, el.firstElementChild.offsetWidth]);
    assert.deepEqual(small, [16, 4]);
    await page.context().close();
  });
});

describe('OAuth return page', () => {
  // Opens the page with a fake clock and records where the page asked to navigate; the
  // browser itself has no handler for the trovia scheme.
  async function openReturnPage(pathAndQuery) {
    const { page } = await newPage({ signedIn: false });
    // The clock stands still between the steps, so a slow machine cannot move the
    // countdown on while the test reads it or takes a screenshot.
    const start = new Date('2026-01-01T00:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 1000));
    await page.addInitScript(() => {
      window.__closeCalls = 0;
      window.close = () => {
        window.__closeCalls += 1;
      };
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Page.enable');
    const navigations = [];
    cdp.on('Page.frameRequestedNavigation', (event) => navigations.push(event.url));
    await page.goto(origin + pathAndQuery, { waitUntil: 'commit' });
    await page.waitForFunction(() => document.getElementById('return-link').getAttribute('href') !== '#');
    return { page, navigations };
  }

  for (const [name, query, expected] of [
    ['code and state', '?code=4%2F0Ab-x_Y&state=s%20t', 'trovia://oauth/callback?code=4%2F0Ab-x_Y&state=s%20t'],
    ['an error instead of a code', '?error=access_denied', 'trovia://oauth/callback?error=access_denied'],
    ['no query', '', 'trovia://oauth/callback'],
  ]) {
    it(`forwards ${name} byte for byte`, async () => {
      const { page, navigations } = await openReturnPage(`/templates/auth_page_en.html${query}`);
      assert.equal(await page.locator('#return-link').getAttribute('href'), expected);
      await page.waitForFunction(() => true);
      assert.deepEqual(navigations, [expected]);
      await page.context().close();
    });
  }

  it('counts down from 15 once a second, then tries to close', async () => {
    const { page } = await openReturnPage('/templates/auth_page_en.html?code=a&state=b');
    const line = () => page.locator('#countdown').textContent();
    const closes = () => page.evaluate(() => window.__closeCalls);
    assert.equal(await line(), 'This page will close automatically in 15 seconds\u2026');
    await page.screenshot({ path: join(shots, 'auth_page_en.png') });
    await page.clock.runFor(1000);
    assert.equal(await line(), 'This page will close automatically in 14 seconds\u2026');
    await page.clock.runFor(13000);
    assert.equal(await line(), 'This page will close automatically in 1 seconds\u2026');
    assert.equal(await closes(), 0);
    await page.clock.runFor(1000);
    assert.equal(await line(), 'If the page does not close automatically, please close it manually.');
    assert.equal(await closes(), 1);
    await page.clock.runFor(5000);
    assert.equal(await closes(), 1);
    await page.context().close();
  });

  it('the Chinese page counts down in Chinese', async () => {
    const { page } = await openReturnPage('/templates/auth_page_zh.html?code=a');
    assert.equal(await page.locator('h1').textContent(), '认证成功！');
    assert.equal(await page.locator('#countdown').textContent(), '此页面将在 15 秒后自动关闭\u2026');
    await page.clock.runFor(2000);
    assert.equal(await page.locator('#countdown').textContent(), '此页面将在 13 秒后自动关闭\u2026');
    await page.screenshot({ path: join(shots, 'auth_page_zh.png') });
    await page.context().close();
  });
});
