// The search page's two costs: the bytes of script and style the site ships (Brotli quality 11,
// as the program embeds them), and the time from navigation to the first frame that paints the
// idle view in Chromium, median of 5 fresh loads. Run after `npm run build`.
import { readFileSync, readdirSync } from 'node:fs';
import { extname, join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { dist, newPage, startHarness } from '../tests/browser/harness.mjs';
import { fixtureReplies } from '../tests/browser/fixtures.mjs';

const assets = join(dist, 'assets');
const bytes = { '.js': 0, '.css': 0 };
for (const name of readdirSync(assets)) {
  const ext = extname(name);
  if (!(ext in bytes)) continue;
  const data = readFileSync(join(assets, name));
  bytes[ext] += brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
console.log(`scripts, compressed: ${(bytes['.js'] / 1024).toFixed(1)} KB`);
console.log(`styles, compressed:  ${(bytes['.css'] / 1024).toFixed(1)} KB`);

// Marks the first animation frame after the idle block is in the document.
function markIdleFrame() {
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[data-idle-block]')) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__idleFrameAt = performance.now()));
  }).observe(document, { childList: true, subtree: true });
}

// The site the program embeds, which needs no sign-in.
const harness = await startHarness({ site: dist });
const times = [];
try {
  for (let i = 0; i < 5; i++) {
    const { page } = await newPage(harness.browser, {
      initScripts: [{ path: join(import.meta.dirname, '../tests/browser/fake-bridge.js') }, fixtureReplies, markIdleFrame],
    });
    await page.goto(`${harness.origin}/search`);
    await page.waitForFunction(() => window.__idleFrameAt !== undefined);
    times.push(await page.evaluate(() => window.__idleFrameAt));
    await page.context().close();
  }
} finally {
  await harness.close();
}
times.sort((a, b) => a - b);
console.log(`navigation to the idle view's first frame, median of 5: ${times[2].toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`);
