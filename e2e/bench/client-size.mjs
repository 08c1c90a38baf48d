#!/usr/bin/env node
// The client's size as the host embeds it, printing only (after scripts/build):
//   node e2e/bench/client-size.mjs [BUILD]     (default build/; build-lab/ for the lab build)
// Each script and style sheet of client-dist/assets raw and with Brotli at its
// highest quality, then the totals.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const ROOT = resolve(import.meta.dirname, '../..');
const dir = resolve(ROOT, process.argv[2] ?? 'build', 'client-dist/assets');
const files = readdirSync(dir)
  .filter((f) => /\.(js|css)$/.test(f))
  .sort();
if (files.length === 0) {
  console.error(`no scripts or style sheets in ${dir}: run scripts/build`);
  process.exit(2);
}
const kb = (n) => `${n} B (${(n / 1024).toFixed(1)} KiB)`;
const total = { js: [0, 0], css: [0, 0] };
console.log(`client assets in ${dir}:`);
for (const f of files) {
  const raw = readFileSync(join(dir, f));
  const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const kind = f.endsWith('.js') ? 'js' : 'css';
  total[kind][0] += raw.length;
  total[kind][1] += br;
  console.log(`  ${f}: ${kb(raw.length)} raw, ${kb(br)} Brotli`);
}
for (const kind of ['js', 'css'])
  console.log(`  all ${kind}: ${kb(total[kind][0])} raw, ${kb(total[kind][1])} Brotli`);
console.log(
  `  scripts and style sheets: ${kb(total.js[0] + total.css[0])} raw, ${kb(total.js[1] + total.css[1])} Brotli`,
);
