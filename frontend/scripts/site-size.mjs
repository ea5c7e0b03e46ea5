// Prints the size of the built site: each page document, the stand-alone documents, the
// scripts and style sheets, and the total, plain and Brotli-compressed (quality 11, as the
// program embeds them).
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = join(import.meta.dirname, '../dist');

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else yield path;
  }
}

const rows = [...files(dist)].sort().map((path) => {
  const bytes = readFileSync(path);
  const compressed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  return { key: `/${relative(dist, path)}`, plain: bytes.length, brotli: compressed.length };
});

const kb = (n) => `${(n / 1024).toFixed(1).padStart(8)} KB`;
console.log(`${'file'.padEnd(44)}${'plain'.padStart(11)}${'brotli'.padStart(11)}`);
for (const row of rows) console.log(`${row.key.padEnd(44)}${kb(row.plain)}${kb(row.brotli)}`);
const total = rows.reduce((sum, r) => ({ plain: sum.plain + r.plain, brotli: sum.brotli + r.brotli }), {
  plain: 0,
  brotli: 0,
});
console.log(`${`total (${rows.length} files)`.padEnd(44)}${kb(total.plain)}${kb(total.brotli)}`);
