// The lab build's real window, inside the harness, as a person would use it
// with the keyboard and the mouse: signed in, it connects to the agent's
// device from the devices page and shows the agent's desktop, where a click
// in the window lands on the same spot of that desktop.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, seedLocalStorage } from '../harness';
import { control, currentCode } from '../lab';
import { labUser } from '../lab-pages';
import {
  closeWindow,
  findColour,
  geometry,
  openHost,
  pageText,
  signInThroughWindow,
  sleep,
  typeInto,
  waitForText,
  x,
} from '../x11';
import { agentControl, agentState, pointer, received } from './agent-display';
import { ADMIN, ALL, agentDevice } from './session-lab';

const HOST = resolve(ROOT, 'build-lab/host/vorna-desk');
const APP_ID: string = JSON.parse(
  readFileSync(resolve(ROOT, 'build-lab/client-settings.json'), 'utf8'),
).applicationId;
const DEVICE = agentDevice('supervised');
// A colour nothing in the client uses: where it shows in the window, the agent's desktop shows.
const MARKER = { rgb: [255, 0, 255] as const, geometry: '24x6+880+220', title: 'vorna marker' };

const onAgentDisplay = (command: string, ...args: string[]) =>
  execFileSync(command, args, {
    encoding: 'utf8',
    env: { ...process.env, DISPLAY: process.env.VORNA_AGENT_DISPLAY },
  });

let dataHome: string;
let marker: ReturnType<typeof spawn> | undefined;

beforeAll(async () => {
  if (!process.env.VORNA_AGENT_CONTROL || !process.env.DISPLAY)
    throw new Error('run inside scripts/lab-session, under scripts/with-display');
  dataHome = mkdtempSync(join(tmpdir(), 'vd-window-remote-'));
  await seedLocalStorage(join(dataHome, APP_ID), { 'vd-locale': 'pt-BR' });
  await control('/reset', {});
  await agentControl('/policy', { consent: 'accept', delay_ms: 0, grant: ALL });
  const hex = MARKER.rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
  marker = spawn(
    'xterm',
    ['-geometry', MARKER.geometry, '-title', MARKER.title, '-bg', `#${hex}`, '-fg', `#${hex}`],
    { env: { ...process.env, DISPLAY: process.env.VORNA_AGENT_DISPLAY }, stdio: 'ignore' },
  );
  for (let i = 0; i < 100 && !markerWindow(); i++) await sleep(100);
});
afterAll(() => {
  marker?.kill();
  // A killed host's browser may still be writing its profile for a moment.
  rmSync(dataHome, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

function markerWindow(): string | undefined {
  try {
    return onAgentDisplay('xdotool', 'search', '--onlyvisible', '--name', `^${MARKER.title}$`)
      .trim()
      .split('\n')[0];
  } catch {
    return undefined;
  }
}

/**
 * A click on the blank right of the page's heading: no text stays selected,
 * the remote screen no longer has the focus, and the next Tab goes on from
 * there, to the page's first field.
 */
function clickBlank(win: string) {
  const g = geometry(win);
  x('xdotool', 'mousemove', '--window', win, String(g.WIDTH! - 60), '110', 'click', '1');
}

/** The window as it looks, written to build-lab/, without the selection that reading its text left. */
function shot(win: string, name: string): string {
  clickBlank(win);
  const file = resolve(ROOT, `build-lab/${name}.png`);
  x('import', '-window', win, file);
  return file;
}

describe('the lab build window in a remote session', () => {
  it("connects to the agent's device from the devices page and shows and controls its desktop", async () => {
    const user = await labUser(ADMIN);
    const { run, win } = await openHost(HOST, dataHome);
    try {
      await signInThroughWindow(win, user, () => currentCode(user.email));
      await waitForText(win, new RegExp(DEVICE.name));
      const devices = shot(win, 'e2e-window-remote-devices');
      expect(findColour(devices, MARKER.rgb).count).toBe(0);

      // From the blank spot the screenshot clicked, Tab reaches the search field.
      // The device alone is left; Tab passes the pairing link to its connect button.
      await typeInto(win, DEVICE.id);
      await sleep(300);
      x('xdotool', 'key', '--window', win, 'Tab', 'Tab', 'Return');
      await waitForText(win, /Conectar ao dispositivo/);
      shot(win, 'e2e-window-remote-dialog');
      // Every permission, supervised (the dialog's choices as it opens); with the
      // focus outside it since the screenshot's click, Shift+Tab goes to its submit button.
      x('xdotool', 'key', '--window', win, 'shift+Tab', 'Return');

      let found = { count: 0, x: 0, y: 0 };
      for (let i = 0; i < 80 && found.count < 1000; i++) {
        await sleep(250);
        found = findColour(shot(win, 'e2e-window-remote-session'), MARKER.rgb);
      }
      expect(found.count).toBeGreaterThan(1000);
      const state = await agentState();
      expect(state.session?.device_id).toBe(DEVICE.id);
      expect(state.session?.pc).toBe('connected');
      expect(await pageText(win)).toContain('Conectado.');

      // A click on the marker in the window moves the agent's pointer onto the marker.
      x('xdotool', 'mousemove', '--window', win, String(found.x), String(found.y), 'click', '1');
      const at = onAgentDisplay('xdotool', 'getwindowgeometry', '--shell', markerWindow()!);
      const g = Object.fromEntries(
        at
          .trim()
          .split('\n')
          .map((l) => l.split('=')),
      );
      await expect
        .poll(
          async () =>
            (await received()).ctl
              .filter((c) => c.acted && c.text.startsWith('{"t":"b"'))
              .map((c) => c.text),
          {
            timeout: 10_000,
          },
        )
        .toEqual(['{"t":"b","down":true,"b":"0"}', '{"t":"b","down":false,"b":"0"}']);
      const p = pointer();
      expect(p.x).toBeGreaterThanOrEqual(Number(g.X));
      expect(p.x).toBeLessThan(Number(g.X) + Number(g.WIDTH));
      expect(p.y).toBeGreaterThanOrEqual(Number(g.Y));
      expect(p.y).toBeLessThan(Number(g.Y) + Number(g.HEIGHT));
    } catch (error) {
      // The failure is what to report, not how closing went after it.
      run.kill();
      throw error;
    }
    // Keys on the remote screen go to the remote computer, Ctrl+W too.
    clickBlank(win);
    const [live] = (await control('/sessions')) as { id: string; state: string }[];
    expect(live?.state).toBe('autorizada');
    expect((await agentState()).session?.id).toBe(live!.id);
    const closing = Promise.race([closeWindow(win, run), sleep(15_000).then(() => null)]);
    // Closing the window ends the session there and then, at the service and on the
    // remote computer, rather than when its reconnection window runs out.
    await expect
      .poll(
        async () => {
          const sessions = (await control('/sessions')) as { id: string; state: string }[];
          const state = sessions.find((s) => s.id === live!.id)?.state;
          return { lab: state, agent: (await agentState()).session };
        },
        { timeout: 2000, interval: 100 },
      )
      .toEqual({ lab: 'encerrada', agent: null });
    // By the page's own session_end, written as it went.
    const fromOperator = (await control(`/signaling/${live!.id}/from-operator`)) as string[];
    expect(
      fromOperator.map((t) => JSON.parse(t) as { type: string; reason?: string }).at(-1),
    ).toEqual({
      type: 'session_end',
      session_id: live!.id,
      reason: 'ended_by_operator',
    });
    const closed = await closing;
    if (!closed) run.kill();
    expect(closed?.code).toBe(0);
  });
});
