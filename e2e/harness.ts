// Shared set-up of the end-to-end tests: the loopback app server and Debian's
// Chromium, with the page at the exact application origin.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

export const ROOT = resolve(import.meta.dirname, '..');
export const ORIGIN = 'http://vorna-desk.localhost';
export const CHROMIUM = '/usr/bin/chromium';
export const isRoot = process.getuid?.() === 0;

export const CHROMIUM_FLAGS = [
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  ...(isRoot ? ['--no-sandbox'] : []),
];

export interface Server {
  port: number;
  stop: () => void;
}

/** Starts a build's vorna-desk-serve (the default build's unless named) on a free loopback port. */
export async function startServer(binary = resolve(ROOT, 'build/host/vorna-desk-serve')): Promise<Server> {
  const child: ChildProcess = spawn(binary, ['0'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const lines = createInterface({ input: child.stdout! });
  const port = await new Promise<number>((ok, fail) => {
    child.once('exit', (code) => fail(new Error(`vorna-desk-serve exited with ${code}`)));
    lines.on('line', (line) => {
      const match = /:(\d+)$/.exec(line);
      if (match) ok(Number(match[1]));
    });
  });
  return { port, stop: () => child.kill() };
}

/** The application origin (port 80) resolves to the loopback server. */
export function resolverRule(port: number): string {
  return `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${port}`;
}

export async function launchBrowser(port: number, extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, resolverRule(port), ...extraArgs],
  });
}

export async function newContext(browser: Browser, locale = 'pt-BR'): Promise<BrowserContext> {
  return browser.newContext({ locale });
}

/** Stores entries in a browser profile's local storage at the application origin, as the client would. */
export async function seedLocalStorage(profileDir: string, entries: Record<string, string>): Promise<void> {
  const server = await startServer();
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, resolverRule(server.port)],
  });
  try {
    const page = await context.newPage();
    await page.goto(ORIGIN + '/');
    await page.evaluate((all) => Object.entries(all).forEach(([k, v]) => localStorage.setItem(k, v)), entries);
  } finally {
    await context.close();
    server.stop();
  }
}

/** One loopback server and one browser for the tests of a file. */
export function useServerAndBrowser(): { server: () => Server; browser: () => Browser } {
  let server: Server | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser(server.port);
  });
  afterAll(async () => {
    await browser?.close();
    server?.stop();
  });
  return { server: () => server!, browser: () => browser! };
}
