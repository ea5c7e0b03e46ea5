// Builds the site the browser tests run against into dist-test/: the same pages as dist/, but
// configured for an account server (BROWSER_ACCOUNT_SERVER), whose requests the tests answer
// with the fake one. dist/ itself, the site the program embeds, has no account server.
import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { BROWSER_ACCOUNT_SERVER } from '../tests/fake-account-server.mjs';

const root = resolve(import.meta.dirname, '..');
const start = performance.now();
const run = spawnSync(resolve(root, 'node_modules/.bin/vite'), ['build', '--logLevel', 'warn'], {
  cwd: root,
  stdio: 'inherit',
  env: { ...process.env, TROVIA_ACCOUNT_SERVER: BROWSER_ACCOUNT_SERVER, TROVIA_OUT_DIR: 'dist-test' },
});
if (run.status !== 0) {
  console.error(`building dist-test failed (${run.error?.message ?? `exit ${run.status}`})`);
  process.exit(1);
}
console.log(`browser test site: vite build into dist-test took ${((performance.now() - start) / 1000).toFixed(3)} s`);
