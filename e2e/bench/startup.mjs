#!/usr/bin/env node
// Cold start to the client's first paint: the desktop host against the same
// browser (same flags, fresh profile) opening the same client from
// vorna-desk-serve on loopback. "Painted" means the client's title bar colour
// shows in the window; both sides are watched the same way through X.
// Run under an X display (scripts/with-display node e2e/bench/startup.mjs).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '../..');
const RUNS = Number(process.argv[2] ?? 5);
const TITLE_BAR = '#2F5D8A';
const root = process.getuid?.() === 0;

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function painted() {
  try {
    const win = x('xdotool', 'search', '--name', '^VORNA DESK$').trim().split('\n')[0];
    if (!win) return false;
    return x('import', '-window', win, '-crop', '1x1+40+20', '-depth', '8', 'txt:-').includes(TITLE_BAR);
  } catch {
    return false;
  }
}

async function measure(command, args, env) {
  const started = performance.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  while (!painted()) {
    if (performance.now() - started > 30_000) throw new Error(`${command} did not paint`);
    await sleep(5);
  }
  const elapsed = performance.now() - started;
  const exited = new Promise((ok) => child.on('exit', ok));
  const win = x('xdotool', 'search', '--name', '^VORNA DESK$').trim().split('\n')[0];
  x('xdotool', 'key', '--window', win, 'ctrl+w');
  await Promise.race([exited, sleep(5000)]);
  child.kill('SIGKILL');
  await sleep(300);
  return elapsed;
}

async function startServer() {
  const child = spawn(resolve(ROOT, 'build/host/vorna-desk-serve'), ['0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((ok) =>
    child.stdout.on('data', (d) => {
      const m = /:(\d+)\s*$/.exec(String(d));
      if (m) ok(Number(m[1]));
    }),
  );
  return { port, stop: () => child.kill() };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const host = [];
const browser = [];
for (let i = 0; i < RUNS; i++) {
  const dataHome = mkdtempSync(join(tmpdir(), 'vd-bench-'));
  host.push(await measure(resolve(ROOT, 'build/host/vorna-desk'), [], { XDG_DATA_HOME: dataHome }));
  rmSync(dataHome, { recursive: true, force: true });

  const profile = mkdtempSync(join(tmpdir(), 'vd-bench-'));
  browser.push(
    await measure('/usr/bin/chromium', [
      `--user-data-dir=${profile}`,
      '--app=http://vorna-desk.localhost/',
      '--window-size=1280,800',
      '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-extensions', '--disable-default-apps',
      '--disable-pinch', '--hide-crash-restore-bubble', '--password-store=basic',
      '--disable-features=Translate,TranslateUI,MediaRouter',
      ...(root ? ['--no-sandbox', '--test-type'] : []),
      `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${server.port}`,
    ]),
  );
  rmSync(profile, { recursive: true, force: true });
}
server.stop();

const h = median(host);
const b = median(browser);
console.log(`host cold start to first paint:    median ${h.toFixed(0)} ms  (${host.map((v) => v.toFixed(0)).join(', ')})`);
console.log(`browser + loopback server:         median ${b.toFixed(0)} ms  (${browser.map((v) => v.toFixed(0)).join(', ')})`);
console.log(`ratio host / browser: ${(h / b).toFixed(2)} (goal ≤ 1.3)`);
