// Records the two getting-started videos (public/tutorial/tut01.mp4 and tut02.mp4) from our
// own built site: frames are screenshots of the search page driven against the fake bridge of
// the browser tests, joined by ffmpeg into small H.264 files. Run after `npm run build`:
//   node scripts/make-tutorial-videos.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fixtureReplies } from '../tests/browser/fixtures.mjs';
import { newPage, startHarness } from '../tests/browser/harness.mjs';

const here = import.meta.dirname;
const out = resolve(here, '../public/tutorial');
const bridge = { path: resolve(here, '../tests/browser/fake-bridge.js') };

async function record(name, script) {
  const frames = mkdtempSync(join(tmpdir(), 'trovia-tutorial-'));
  let n = 0;
  const harness = await startHarness();
  try {
    const { page } = await newPage(harness.browser, { initScripts: [bridge, fixtureReplies] });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${harness.origin}/search`);
    await page.waitForSelector('#search-textarea');
    const frame = async (repeat = 1) => {
      const path = join(frames, `f${String(n).padStart(4, '0')}.png`);
      await page.screenshot({ path });
      for (let i = 1; i < repeat; i++) execFileSync('cp', [path, join(frames, `f${String(n + i).padStart(4, '0')}.png`)]);
      n += repeat;
    };
    await script(page, frame);
  } finally {
    await harness.close();
  }
  mkdirSync(out, { recursive: true });
  execFileSync('ffmpeg', [
    '-y', '-loglevel', 'error', '-framerate', '4', '-i', join(frames, 'f%04d.png'),
    '-vf', 'scale=960:-2,format=yuv420p', '-c:v', 'libx264', '-preset', 'veryslow', '-crf', '32',
    '-movflags', '+faststart', '-an', join(out, name),
  ]);
  rmSync(frames, { recursive: true });
  console.log(`${name}: ${n} frames`);
}

// Step 1: from the search page to the settings, where cloud accounts are bound.
await record('tut01.mp4', async (page, frame) => {
  await frame(6);
  await page.hover('button[title=Settings]');
  await frame(6);
  await page.click('button[title=Settings]');
  await page.waitForSelector('main[data-page=setting]');
  await frame(6);
});

// Step 2: a query, Enter, and the results with their highlighted terms.
await record('tut02.mp4', async (page, frame) => {
  await frame(4);
  for (const ch of 'report') {
    await page.type('#search-textarea', ch);
    await frame();
  }
  await frame(2);
  await page.press('#search-textarea', 'Enter');
  await page.waitForSelector('.file-row');
  await frame(10);
  await page.locator('.file-row').nth(1).hover();
  await frame(4);
  await page.locator('.file-row').nth(1).click({ button: 'right' });
  await frame(8);
});
