#!/usr/bin/env node
// verifySessionAuthz per call, in Node and in Chromium, beside the library's
// permissive Ed25519 verify on the same bytes; and decode + re-encode of a
// 1 KiB document in MB/s. Prints figures only. Run after npm ci.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '../..');
const out = resolve(ROOT, 'build/bench');

async function bundle(format) {
  await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: true,
      lib: { entry: resolve(ROOT, 'e2e/bench/signing-entry.ts'), formats: [format], name: 'VdBench', fileName: () => `signing.${format}.js` },
    },
  });
  return resolve(out, `signing.${format}.js`);
}

const vectors = JSON.parse(readFileSync(resolve(ROOT, 'testdata/vectors/signing.json'), 'utf8'));

// Runs in Node and, stringified, in the page: returns microseconds per call.
function measure(V, v, iterations) {
  const hex = (h) => Uint8Array.from(h.match(/../g) ?? [], (x) => parseInt(x, 16));
  const seedKey = (seed) => V.ed25519.getPublicKey(hex(seed));
  const list = V.verifyAuthzKeyList(hex(v.key_list.envelope), seedKey(v.key_list.root_seed), v.now);
  const envelope = hex(v.session_authz.envelope);
  const parsed = V.parseSign1(envelope);
  const aad = V.externalAad('vorna-desk/session-authz/v1', 'control-plane', v.audience);
  const message = V.sigStructure(parsed.protectedBytes, aad, parsed.payload);
  const pk = seedKey(v.session_authz.signer_seed);
  const time = (fn) => {
    for (let i = 0; i < 50; i++) fn();
    const t0 = performance.now();
    for (let i = 0; i < iterations; i++) fn();
    return ((performance.now() - t0) * 1000) / iterations;
  };
  // Both verifiers share the point arithmetic: warm it up once, then take the
  // better of two interleaved rounds so neither profits from going second.
  time(() => V.ed25519.verify(parsed.signature, message, pk));
  time(() => V.verifyEd25519Strict(parsed.signature, message, pk));
  const rounds = [0, 1].map(() => ({
    permissive: time(() => V.ed25519.verify(parsed.signature, message, pk)),
    strictSignatureOnly: time(() => V.verifyEd25519Strict(parsed.signature, message, pk)),
  }));
  const permissive = Math.min(...rounds.map((r) => r.permissive));
  const strictSignatureOnly = Math.min(...rounds.map((r) => r.strictSignatureOnly));
  const strict = time(() => V.verifySessionAuthz(envelope, list, v.audience, v.now));
  const doc = V.encodeDeterministic(Array.from({ length: 30 }, (_, i) => new Map([[i, new Uint8Array(24).fill(i)], [i + 100, 'texto ' + i]])));
  const codec = time(() => V.encodeDeterministic(V.decodeDeterministic(doc)));
  return { strict, strictSignatureOnly, permissive, docBytes: doc.length, codecMBps: doc.length / codec };
}

const report = (where, r) => {
  console.log(`${where}: verifySessionAuthz ${r.strict.toFixed(1)} µs/call; strict Ed25519 ${r.strictSignatureOnly.toFixed(1)} µs; permissive verify ${r.permissive.toFixed(1)} µs; ratio strict/permissive ${(r.strictSignatureOnly / r.permissive).toFixed(2)} (goal ≤ 1.25), whole authorization/permissive ${(r.strict / r.permissive).toFixed(2)}`);
  console.log(`${where}: decode + re-encode of a ${r.docBytes}-byte document: ${r.codecMBps.toFixed(1)} MB/s`);
};

const esm = await import(pathToFileURL(await bundle('es')).href);
report('Node', measure(esm, vectors, 500));

const iife = readFileSync(await bundle('iife'), 'utf8');
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-first-run', '--disable-background-networking', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
const page = await browser.newPage();
await page.goto('about:blank');
await page.evaluate(iife);
const inPage = await page.evaluate(
  ({ fn, v }) => new Function('V', 'v', `return (${fn})(V, v, 500)`)(window.VdBench, v),
  { fn: measure.toString(), v: vectors },
);
report('Chromium', inPage);
console.log(`Chromium goal: under 2000 µs per authorization (${inPage.strict < 2000 ? 'met' : 'missed'})`);
await browser.close();
