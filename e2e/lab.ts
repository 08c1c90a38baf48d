// The lab service and the lab build for end-to-end tests: the lab on its fixed
// ports (the lab build's client names https://api.lab.localhost:8443), the lab
// build's client on a loopback server, and a browser that trusts the lab.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { ROOT, launchBrowser, startServer, type Server } from './harness';

// Inside scripts/lab-session the harness's lab (and its agent) serve every test.
const HARNESS = process.env.VORNA_LAB_CONTROL;
export const CONTROL = HARNESS ?? 'http://127.0.0.1:8444';

export interface Lab {
  spki: string;
  /** The lab's authorization root, base64url (what the lab build pins). */
  root: string;
  stop: () => Promise<void>;
}

export async function startLab(): Promise<Lab> {
  if (HARNESS) {
    // The harness started it and stops it; /reset keeps its agent connections.
    return { spki: process.env.VORNA_LAB_SPKI!, root: process.env.VORNA_LAB_ROOT!, stop: async () => {} };
  }
  const child: ChildProcess = spawn(
    resolve(ROOT, 'build/lab/vorna-lab'),
    ['--port', '8443', '--control-port', '8444', '--state', resolve(ROOT, 'build-lab/lab-state'), '--fresh-run'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const exited = new Promise<void>((ok) => child.once('exit', () => ok()));
  const ready = await new Promise<{ spki: string; root: string }>((ok, fail) => {
    child.once('exit', (code) => fail(new Error(`vorna-lab exited with ${code}`)));
    createInterface({ input: child.stdout! }).once('line', (line) => ok(JSON.parse(line)));
  });
  return {
    spki: ready.spki,
    root: ready.root,
    stop: async () => {
      child.kill();
      await exited;
    },
  };
}

export async function control(path: string, body?: unknown): Promise<unknown> {
  // The control port takes POSTs only with a JSON content type (a web page cannot send one unasked).
  const res = await fetch(
    CONTROL + path,
    body === undefined
      ? {}
      : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
  );
  if (!res.ok) throw new Error(`control ${path}: ${res.status}`);
  return res.status === 204 ? undefined : res.json();
}

export interface SeededUser {
  email: string;
  password: string;
  mfa: boolean;
}

export const users = async () => (await control('/users')) as SeededUser[];
export const currentCode = async (email: string) =>
  ((await control(`/totp?email=${encodeURIComponent(email)}`)) as { code: string }).code;

export function labFlags(spki: string): string[] {
  return [
    `--ignore-certificate-errors-spki-list=${spki}`,
    // As in the lab build's host: the lab API lives on loopback.
    '--disable-features=LocalNetworkAccessChecks',
  ];
}

/** Lab, lab-build client server and browser for the tests of one file; the lab is reset before each test. */
export function useLab() {
  let lab: Lab | undefined;
  let server: Server | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    lab = await startLab();
    server = await startServer(resolve(ROOT, 'build-lab/host/vorna-desk-serve'));
    browser = await launchBrowser(server.port, labFlags(lab.spki));
  });
  beforeEach(async () => {
    await control('/reset', {});
  });
  afterAll(async () => {
    await browser?.close();
    server?.stop();
    await lab?.stop();
  });
  return {
    browser: () => browser!,
    lab: () => lab!,
    restartLab: async () => {
      await lab?.stop();
      lab = await startLab();
    },
  };
}
