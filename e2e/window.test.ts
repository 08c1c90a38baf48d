// The real desktop window under X (scripts/test provides Xvfb when there is no display).
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, CHROMIUM_FLAGS, ORIGIN, ROOT, isRoot, resolverRule, seedLocalStorage } from './harness';
import { closeAll, closeWindow, geometry, openHost, pageText, runHost, sleep, x } from './x11';

const HOST = resolve(ROOT, 'build/host/vorna-desk');
const NO_BROWSER_HOST = resolve(ROOT, 'build/host/vorna-desk-nobrowser');
const APP_ID: string = JSON.parse(readFileSync(resolve(ROOT, 'build/client-settings.json'), 'utf8')).applicationId;

let dataHome: string;
const profileDir = () => join(dataHome, APP_ID);

beforeAll(() => {
  dataHome = mkdtempSync(join(tmpdir(), 'vd-window-'));
});
afterAll(() => rmSync(dataHome, { recursive: true, force: true }));

describe('desktop window', () => {
  it('opens centred at 1280 × 800 with the client, and closing it ends the host with 0', async () => {
    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1000);
    x('import', '-window', 'root', resolve(ROOT, 'build/e2e-window.png'));
    try {
      // The browser negotiates the language from its own locale files, which
      // differ between machines; any of the client's languages will do here.
      expect(await pageText(win)).toMatch(/Entrar|Sign in|Iniciar sesión/);
    } catch (e) {
      await closeWindow(win, run);
      throw e;
    }
    const g = geometry(win);
    const [screenW, screenH] = x('xdpyinfo').match(/dimensions:\s+(\d+)x(\d+)/)!.slice(1).map(Number);
    expect([g.WIDTH, g.HEIGHT]).toEqual([1280, 800]);
    expect(Math.abs(g.X! - (screenW! - 1280) / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs(g.Y! - (screenH! - 800) / 2)).toBeLessThanOrEqual(1);
    const { code } = await closeWindow(win, run);
    expect(code).toBe(0);
  });

  it('keeps local storage across closing and starting the host again', async () => {
    // Store Spanish as the language choice in the host's profile, at the application origin.
    await seedLocalStorage(profileDir(), { 'vd-locale': 'es' });

    for (let start = 0; start < 2; start++) {
      const { run, win } = await openHost(HOST, dataHome);
      const text = await pageText(win);
      expect((await closeWindow(win, run)).code).toBe(0);
      expect(text).toContain('Saltar al contenido');
    }
  });

  it('shows the embedded client even where an impostor once registered a service worker in the profile', async () => {
    const page = '<!doctype html><title>VORNA DESK</title><h1>IMPOSTOR</h1>';
    const worker =
      "self.addEventListener('install', () => self.skipWaiting());" +
      "self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));" +
      `self.addEventListener('fetch', (e) => e.respondWith(new Response(${JSON.stringify(page)}, { headers: { 'Content-Type': 'text/html' } })));`;
    const impostor = createServer((req, res) => {
      const js = req.url === '/sw.js';
      res.writeHead(200, { 'Content-Type': js ? 'text/javascript' : 'text/html' });
      res.end(js ? worker : page + "<script>navigator.serviceWorker.register('/sw.js')</script>");
    });
    await new Promise<void>((ok) => impostor.listen(0, '127.0.0.1', ok));
    const port = (impostor.address() as { port: number }).port;
    const context = await chromium.launchPersistentContext(profileDir(), {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_FLAGS, resolverRule(port)],
    });
    const tab = await context.newPage();
    await tab.goto(ORIGIN + '/');
    await tab.evaluate(() => navigator.serviceWorker.ready.then(() => undefined));
    // The browser keeps its connections alive; close waits for them unless they are dropped.
    const closed = new Promise((ok) => impostor.close(ok));
    impostor.closeAllConnections();
    await closed;
    // With its server gone, the worker alone still answers the origin in this profile.
    await tab.goto(ORIGIN + '/sessoes');
    expect(await tab.textContent('h1')).toBe('IMPOSTOR');
    await context.close();

    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1000);
    const text = await pageText(win);
    expect((await closeWindow(win, run)).code).toBe(0);
    expect(text).not.toContain('IMPOSTOR');
    expect(text).toMatch(/Entrar|Sign in|Iniciar sesión/);
  });

  // In a network namespace of its own, where this test can own port 80. The
  // sign-in page's "create account" link, opened with Ctrl+Enter, makes the
  // browser open a new window whose first request must be answered too.
  it.skipIf(!isRoot)('answers the application origin itself, new windows included, with a server on port 80', async () => {
    const hits = join(dataHome, 'impostor.log');
    const impostor = resolve(ROOT, 'e2e/impostor.mjs');
    const wrap = [
      'unshare', '-n', 'bash', '-c',
      `ip link set lo up && (node ${impostor} ${hits} $$ &) && ` +
        `for i in $(seq 50); do [ -e ${hits} ] && break; sleep 0.1; done && exec "$0"`,
    ];
    const { run, win } = await openHost(HOST, dataHome, wrap);
    await sleep(1000);
    // Heading (focused on load) → e-mail → password → submit → the "create account" link.
    for (let i = 0; i < 4; i++) x('xdotool', 'key', '--window', win, 'Tab');
    x('xdotool', 'key', '--window', win, 'ctrl+Return');
    const windows = () => x('xdotool', 'search', '--name', 'VORNA DESK').trim().split('\n');
    for (let i = 0; i < 40 && windows().length < 2; i++) await sleep(250);
    const opened = windows().length;
    await sleep(1000);
    x('xdotool', 'windowfocus', '--sync', win);
    const text = await pageText(win);
    // A link into the application origin with user info in it, handed to the
    // running browser as a second start of the browser would hand it.
    x(CHROMIUM, ...CHROMIUM_FLAGS, `--user-data-dir=${profileDir()}`, 'http://u@vorna-desk.localhost/');
    await sleep(2000);
    expect(await closeAll(run)).toBe(0);
    expect(opened).toBe(2);
    expect(existsSync(hits)).toBe(true);
    expect(text).not.toContain('IMPOSTOR');
    expect(text).toMatch(/Entrar|Sign in|Iniciar sesión/);
    expect(readFileSync(hits, 'utf8')).toBe('');
  });

  it('ends with 1 and the message when there is no browser', async () => {
    const { code, stderr } = await runHost(NO_BROWSER_HOST, dataHome).exit;
    expect(code).toBe(1);
    expect(stderr).toBe(
      'VORNA DESK: não foi possível abrir a janela: cannot start the browser ' +
        '/nonexistent/vorna-desk-test/chromium: No such file or directory\n',
    );
  });
});
