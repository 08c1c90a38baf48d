// Rules of the real desktop window that the browser does not keep by itself:
// how the host ends, a second start, the minimum size, zoom and developer tools.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, seedLocalStorage } from './harness';
import { browserWindows, closeAll, closeWindow, findWindow, geometry, openHost, pageText, runHost, sleep, waitForText, x } from './x11';

const HOST = resolve(ROOT, 'build/host/vorna-desk');
const APP_ID: string = JSON.parse(readFileSync(resolve(ROOT, 'build/client-settings.json'), 'utf8')).applicationId;
const SIGNED_OUT = /Entrar|Sign in|Iniciar sesión/;

let dataHome: string;
beforeAll(() => {
  dataHome = mkdtempSync(join(tmpdir(), 'vd-window-rules-'));
});
afterAll(() => rmSync(dataHome, { recursive: true, force: true }));

/** The browser's main process for this test's profile (not its helpers, which carry --type=). */
function browserPid(): number {
  const lines = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' }).split('\n');
  const main = lines.find((l) => l.includes(`--user-data-dir=${join(dataHome, APP_ID)}`) && !l.includes('--type='));
  if (!main) throw new Error('no browser process');
  return Number(main.trim().split(/\s+/)[0]);
}

const appWindows = () => {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--name', '^VORNA DESK$').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const devtoolsWindows = () => {
  try {
    return x('xdotool', 'search', '--name', 'DevTools').trim().split('\n').filter(Boolean).length;
  } catch {
    return 0;
  }
};

/** A screenshot of the window's pixels; the pointer parked in a corner so hover states stay put. */
function shot(win: string, name: string): string {
  const file = join(dataHome, name);
  x('import', '-window', win, file);
  return file;
}
const differentPixels = (a: string, b: string) => {
  try {
    execFileSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8', stdio: 'pipe' });
    return 0;
  } catch (e) {
    return Number((e as { stderr: string }).stderr.trim().split(/\s/)[0]);
  }
};

describe('desktop window rules', () => {
  it('ends with 1 and the message when the browser is killed', async () => {
    const run = runHost(HOST, dataHome);
    await findWindow();
    await sleep(500);
    process.kill(browserPid(), 'SIGKILL');
    const { code, stderr } = await run.exit;
    expect(code).toBe(1);
    expect(stderr).toContain(
      'VORNA DESK: não foi possível abrir a janela: the browser was ended by signal 9 (SIGKILL)\n',
    );
  });

  it('gives a second start a working window of the running instance; the first ends with its last window', async () => {
    const first = runHost(HOST, dataHome);
    await findWindow();
    await sleep(1000);
    const second = await runHost(HOST, dataHome).exit;
    expect(second.code).toBe(0);
    for (let i = 0; i < 40 && appWindows().length < 2; i++) await sleep(250);
    const windows = appWindows();
    expect(windows).toHaveLength(2);
    await sleep(1000);
    const text = await pageText(windows[windows.length - 1]!);
    expect(text).toMatch(SIGNED_OUT);
    expect(await closeAll(first)).toBe(0);
  });

  it('falls back to a private profile where the profile folder cannot be used, and removes it when asked to end', async () => {
    const home = mkdtempSync(join(tmpdir(), 'vd-unusable-'));
    const temp = mkdtempSync(join(tmpdir(), 'vd-temp-'));
    writeFileSync(join(home, APP_ID), 'not a folder');
    const { run, win } = await openHost(HOST, home, [], { TMPDIR: temp });
    await sleep(500);
    const ours = () => readdirSync(temp).filter((name) => name.startsWith('vorna-desk-'));
    const privateFolders = ours();
    const text = await pageText(win);
    process.kill(run.pid, 'SIGTERM');
    const { code, stderr } = await run.exit;
    const left = ours();
    rmSync(home, { recursive: true, force: true });
    rmSync(temp, { recursive: true, force: true });
    expect(code).toBe(0);
    expect(stderr).toContain('nothing will persist');
    expect(privateFolders).toHaveLength(1);
    expect(text).toMatch(SIGNED_OUT);
    expect(left).toEqual([]);
  });

  it('keeps the minimum inner size of 960 × 600', async () => {
    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1000);
    x('xdotool', 'windowsize', win, '800', '500');
    await sleep(1000);
    const g = geometry(win);
    expect((await closeWindow(win, run)).code).toBe(0);
    expect(g.WIDTH).toBeGreaterThanOrEqual(960);
    expect(g.HEIGHT).toBeGreaterThanOrEqual(600);
  });

  it('ignores the zoom keys and Ctrl+wheel', async () => {
    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1500);
    x('xdotool', 'mousemove', '--window', win, '5', '5');
    x('xdotool', 'windowfocus', '--sync', win);
    const before = shot(win, 'zoom-before.png');
    for (const key of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+minus', 'ctrl+KP_Add', 'ctrl+0', 'ctrl+minus']) {
      x('xdotool', 'key', '--window', win, key);
      await sleep(150);
    }
    x('xdotool', 'mousemove', '--window', win, '640', '400');
    x('xdotool', 'keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '5', 'keyup', 'ctrl');
    x('xdotool', 'mousemove', '--window', win, '5', '5');
    await sleep(800);
    const after = shot(win, 'zoom-after.png');
    expect((await closeWindow(win, run)).code).toBe(0);
    expect(differentPixels(before, after)).toBe(0);
  });

  it('hands the terms address to the desktop opener, leaves no second window and stays on the sign-up page', async () => {
    // A profile of its own, with the language the address depends on pinned.
    const home = join(dataHome, 'opener');
    await seedLocalStorage(join(home, APP_ID), { 'vd-locale': 'pt-BR' });
    // The desktop's opener, first on the host's PATH, writes down what it is given.
    const bin = join(home, 'bin');
    const handed = join(home, 'handed');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${handed}'\n`, { mode: 0o755 });
    const { run, win } = await openHost(HOST, home, [], { PATH: `${bin}:${process.env.PATH}` });
    const press = (...keys: string[]) => keys.forEach((key) => x('xdotool', 'key', '--window', win, key));
    await waitForText(win, /Ainda não tem conta\?/);
    // Heading (focused on load) → e-mail → password → submit → the "create account" link.
    press('Tab', 'Tab', 'Tab', 'Tab', 'Return');
    await waitForText(win, /Li e aceito os Termos de Uso/);
    // Heading → name → e-mail → password → confirmation → terms box → the terms link.
    press('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Return');
    for (let i = 0; i < 120 && !existsSync(handed); i++) await sleep(250);
    // The browser may map the new window for a moment before the host closes it.
    for (let i = 0; i < 120 && browserWindows().length > 1; i++) await sleep(250);
    await sleep(1000);
    const windows = browserWindows();
    const text = await pageText(win);
    expect(await closeAll(run)).toBe(0);
    expect(existsSync(handed) ? readFileSync(handed, 'utf8') : 'nothing').toBe('https://vorna.com.br/pt/termos/\n');
    expect(windows).toEqual([win]);
    expect(text).toMatch(/Criar conta[\s\S]*Li e aceito os Termos de Uso/);
  });

  it('opens no developer tools in the production build, by keys or the context menu', async () => {
    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1500);
    let seen = 0;
    for (const key of ['F12', 'ctrl+shift+i', 'ctrl+shift+j', 'ctrl+shift+c']) {
      x('xdotool', 'windowfocus', '--sync', win);
      x('xdotool', 'key', '--window', win, key);
      for (let i = 0; i < 6; i++, await sleep(100)) seen = Math.max(seen, devtoolsWindows());
    }
    // The context menu's last entry is "Inspect" where the menu is offered.
    x('xdotool', 'mousemove', '--window', win, '640', '400', 'click', '3');
    await sleep(500);
    x('xdotool', 'key', 'Up', 'Return');
    for (let i = 0; i < 20; i++, await sleep(100)) seen = Math.max(seen, devtoolsWindows());
    // Interception still answers the origin: the page is the embedded client.
    const text = await pageText(win);
    expect(await closeAll(run)).toBe(0);
    expect(seen).toBe(0);
    expect(text).toMatch(SIGNED_OUT);
  });
});
