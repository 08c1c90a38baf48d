#!/usr/bin/env node
// Sign-in to the first guarded page painted, in Chromium against the lab on
// loopback (lab build). Prints the median of 10 runs and the requests the lab
// saw per sign-in (CORS preflights included). Run after scripts/build.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const ROOT = resolve(import.meta.dirname, '../..');
const RUNS = Number(process.argv[2] ?? 10);
const CONTROL = 'http://127.0.0.1:8444';

function start(binary, args) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = new Promise((ok) => createInterface({ input: child.stdout }).once('line', ok));
  return { child, line };
}

const lab = start(resolve(ROOT, 'build/lab/vorna-lab'), [
  '--port', '8443', '--control-port', '8444', '--state', resolve(ROOT, 'build-lab/lab-state'),
]);
const { spki } = JSON.parse(await lab.line);
const serve = start(resolve(ROOT, 'build-lab/host/vorna-desk-serve'), ['0']);
const port = Number(/:(\d+)$/.exec(await serve.line)[1]);
const user = (await (await fetch(`${CONTROL}/users`)).json()).find((u) => !u.mfa);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${port}`,
    `--ignore-certificate-errors-spki-list=${spki}`,
    '--disable-features=LocalNetworkAccessChecks',
  ],
});

const times = [];
const requests = [];
for (let i = 0; i < RUNS; i++) {
  await fetch(`${CONTROL}/reset`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  const context = await browser.newContext({ locale: 'pt-BR' });
  const page = await context.newPage();
  await page.goto('http://vorna-desk.localhost/dispositivos');
  await page.getByLabel('E-mail').fill(user.email);
  await page.getByLabel('Senha').fill(user.password);
  const started = await page.evaluate(() => performance.now());
  await page.getByRole('button', { name: 'Entrar' }).click();
  await page.getByRole('button', { name: 'Sair' }).waitFor();
  // The frame after the guarded page rendered is its first paint.
  const painted = await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok(performance.now()))));
  times.push(painted - started);
  requests.push((await (await fetch(`${CONTROL}/log`)).json()).length);
  await context.close();
}
await browser.close();
serve.child.kill();
lab.child.kill();

const sorted = [...times].sort((a, b) => a - b);
console.log(`sign-in to the first guarded page painted: median ${sorted[Math.floor(RUNS / 2)].toFixed(1)} ms over ${RUNS} runs (min ${sorted[0].toFixed(1)}, max ${sorted[RUNS - 1].toFixed(1)})`);
console.log(`requests the lab saw per sign-in: ${[...new Set(requests)].join(', ')} (preflight + sign-in)`);
