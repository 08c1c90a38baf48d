// The lab build's desktop window signs in as a person would: typed e-mail,
// password and current code. This crosses the host's interception and policy,
// its trust of the lab certificate and the lab's CORS together.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ORIGIN, ROOT } from './harness';
import { control, currentCode, startLab, users, type Lab } from './lab';
import { closeAll, closeWindow, findWindow, pageText, runHost, sleep, x } from './x11';

let lab: Lab;
let dataHome: string;

beforeAll(async () => {
  lab = await startLab();
  dataHome = mkdtempSync(join(tmpdir(), 'vd-window-lab-'));
});
afterAll(async () => {
  await lab?.stop();
  rmSync(dataHome, { recursive: true, force: true });
});

async function typeInto(win: string, text: string) {
  x('xdotool', 'key', '--window', win, 'Tab');
  x('xdotool', 'type', '--window', win, '--delay', '15', text);
}

describe('lab build window', () => {
  it('signs in with password and code through the real window', async () => {
    const user = (await users()).find((u) => u.mfa)!;
    const run = runHost(resolve(ROOT, 'build-lab/host/vorna-desk'), dataHome);
    const win = await findWindow();
    await sleep(1500);
    await typeInto(win, user.email); // the heading has the focus; Tab reaches the e-mail field
    await typeInto(win, user.password);
    x('xdotool', 'key', '--window', win, 'Return');
    await sleep(1500);
    await typeInto(win, await currentCode(user.email));
    x('xdotool', 'key', '--window', win, 'Return');
    await sleep(2000);
    x('import', '-window', 'root', resolve(ROOT, 'build-lab/e2e-window-signed-in.png'));
    const text = await pageText(win);
    expect((await closeWindow(win, run)).code).toBe(0);

    expect(text).toContain(user.email);
    expect(text).toMatch(/Sair|Sign out|Cerrar sesión/);
    const log = (await control('/log')) as { method: string; path: string; origin: string }[];
    const posts = log.filter((l) => l.method === 'POST').map((l) => `${l.path} ${l.origin}`);
    // The sign-in's one customer account is selected at once, by a renewal that names it.
    expect(posts).toEqual([
      `/v1/auth/login ${ORIGIN}`,
      `/v1/auth/mfa/verifications ${ORIGIN}`,
      `/v1/auth/tokens/renewals ${ORIGIN}`,
    ]);
  });

  it('keeps the developer tools, which the production build withholds', async () => {
    // A profile of its own: the previous browser may still be letting go of the other one.
    const run = runHost(resolve(ROOT, 'build-lab/host/vorna-desk'), join(dataHome, 'devtools'));
    const win = await findWindow();
    await sleep(1000);
    x('xdotool', 'windowfocus', '--sync', win);
    x('xdotool', 'key', '--window', win, 'F12');
    let opened = false;
    for (let i = 0; i < 40 && !opened; i++) {
      await sleep(250);
      try {
        opened = x('xdotool', 'search', '--name', 'DevTools').trim() !== '';
      } catch {
        // not yet
      }
    }
    expect(await closeAll(run)).toBe(0);
    expect(opened).toBe(true);
  });
});
