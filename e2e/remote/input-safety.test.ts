// Input never outlives what allowed it, through the real client pages against
// the harness's agent, read back from the agent's X server and its terminal:
// a key or button held while input is suspended is let go, one press types one
// character however long it is held, a renewal that narrows the permissions or
// lapses by its exp stops input at once, and the clipboard says "sent" only for
// a text the connection takes.
import { readFileSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { ROOT } from '../harness';
import { control } from '../lab';
import { agentControl, agentState, heldOnAgent, received } from './agent-display';
import { latest, monotonicMs, pump, renew } from './hostile-kit';
import {
  ALL,
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  live,
  poll,
  sleep,
  statusShows,
  useSessionLab,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const DESKTOP = resolve(ROOT, 'build-lab/lab-session/desktop');
const RELEASE_ALL = '{"t":"r"}';
/** X key code (evdev + 8) of C, and the main button. */
const X_KEY_C = 54;
const X_BUTTON_MAIN = 1;

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
  await agentControl('/hold-answers', { count: 0 });
});

const video = (p: Page) => p.locator('[data-test="remote-video"]');
const ctlSince = async (since: number) =>
  (await received()).ctl.filter((c) => c.t_ms > since).map((c) => c.text);

/** A live session of the real pages with the agent, the picture at its natural size. */
async function session(permissions = ALL): Promise<{ p: Page; box: { x: number; y: number } }> {
  const p = await devicesPage(env.browser());
  page = p;
  await connect(p, SUPERVISED.name, { permissions });
  await live(p);
  await poll(async () => (await agentState()).session?.operator_verified).toBe(true);
  await p.locator('[data-test="remote-fit"]').selectOption('actual');
  await poll(async () => (await video(p).boundingBox())?.width).toBe(1280);
  return { p, box: (await video(p).boundingBox())! };
}

/**
 * Starts `tee name` in the terminal on the agent's desktop (under the
 * pointer at 200, 100 of the picture); `finish` ends the line and the input
 * and gives what the terminal wrote to the file.
 */
async function teeInto(p: Page, box: { x: number; y: number }, name: string) {
  const file = resolve(DESKTOP, name);
  rmSync(file, { force: true });
  await video(p).focus();
  await p.mouse.move(box.x + 200, box.y + 100);
  // No shifted characters: the page sends physical keys, without the Shift the browser adds.
  await p.keyboard.type(`tee ${name}`);
  await p.keyboard.press('Enter');
  await sleep(300);
  return async () => {
    await p.keyboard.press('Enter');
    await p.keyboard.down('ControlLeft');
    await p.keyboard.press('KeyD');
    await p.keyboard.up('ControlLeft');
    let text = '';
    await poll(() => {
      try {
        text = readFileSync(file, 'utf8');
      } catch {
        text = '';
      }
      return text.endsWith('\n');
    }).toBe(true);
    await sleep(300); // nothing more comes
    return readFileSync(file, 'utf8');
  };
}

describe('input that outlives nothing', () => {
  it('types one character for a key held 2 s, and 31 for a key-down with 30 repeats', async () => {
    const { p, box } = await session();
    const finish = await teeInto(p, box, 'vorna-repeat');
    await p.keyboard.down('KeyA');
    await sleep(2000); // no repeats from the page: the agent's server must not make any
    await p.keyboard.up('KeyA');
    for (let i = 0; i < 31; i++) await p.keyboard.down('KeyB'); // the first press, then 30 repeats
    await p.keyboard.up('KeyB');
    expect(await finish()).toBe(`a${'b'.repeat(31)}\n`);
  });

  it('lets go of a key and a button held across a permissions change and released during it', async () => {
    const { p, box } = await session();
    const finish = await teeInto(p, box, 'vorna-held');
    const mark = monotonicMs();
    await p.keyboard.down('KeyC');
    await p.mouse.down();
    await poll(() => heldOnAgent()).toEqual({ keys: [X_KEY_C], buttons: [X_BUTTON_MAIN] });

    await control('/signaling/latest/reauthorize', {
      reason: 'permissions_changed',
      authorize: false,
    });
    await statusShows(p, 'renewing', TEXT.renewingSuspended);
    // Released at the suspension, before anything else could reach the agent.
    await poll(() => heldOnAgent()).toEqual({ keys: [], buttons: [] });
    await p.keyboard.up('KeyC');
    await p.mouse.up();
    await sleep(1000);

    await control('/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
    await statusShows(p, 'active', TEXT.active);
    await sleep(2000);
    expect(heldOnAgent()).toEqual({ keys: [], buttons: [] });
    const sent = await ctlSince(mark);
    expect(sent.filter((t) => !t.startsWith('{"t":"m"'))).toEqual([
      '{"t":"k","down":true,"code":"KeyC"}',
      '{"t":"b","down":true,"b":"0"}',
      RELEASE_ALL,
    ]);
    expect(await finish()).toBe('c\n');
  });

  it('stops the keyboard at once when a renewal withdraws it, before the agent answers', async () => {
    const { p, box } = await session();
    const { id } = await latest();
    await video(p).focus();
    await p.mouse.move(box.x + 900, box.y + 500); // off the terminal
    await p.keyboard.down('KeyQ');
    await poll(async () => (await received()).ctl.at(-1)?.text).toBe(
      '{"t":"k","down":true,"code":"KeyQ"}',
    );
    // The agent's reply to the renewal waits: its next context, which would narrow
    // what it takes, does not come, and the client alone must stop the keyboard.
    await agentControl('/hold-answers', { count: 8 });
    const at = await renew(id, { permissions_max: ['mouse', 'view'] });
    // Taken: the key held in a class it withdraws is let go at once.
    await poll(() => ctlSince(at)).toEqual([RELEASE_ALL]);
    await p.keyboard.up('KeyQ');
    await p.keyboard.type('abc');
    await p.mouse.move(box.x + 950, box.y + 520);
    await poll(async () => (await ctlSince(at)).at(-1)).toMatch(/^\{"t":"m"/);
    await sleep(500);
    const after = await ctlSince(at);
    expect(after[0]).toBe(RELEASE_ALL);
    expect(after.filter((t) => t.startsWith('{"t":"k"'))).toEqual([]);
    expect(heldOnAgent().keys).toEqual([]);
    expect(await p.locator('[data-test="remote-blocked"] p').allTextContents()).toEqual([
      TEXT.blocked('Teclado'),
    ]);
  });

  it('stops input when the authorization lapses by its exp, however far its renew_by', async () => {
    await control('/signaling/timing', { reauthorize_every_s: 0 });
    const { p } = await session(['keyboard', 'mouse', 'view']);
    const { id } = await latest();
    const now = Math.floor(Date.now() / 1000);
    const at = await renew(id, { exp: now + 20, renew_by: now + 3600 });
    await statusShows(p, 'active', TEXT.active);
    const stop = pump(p);
    try {
      // exp + 60 s from its receipt, and a little for the page to show it.
      await statusShows(p, 'renewing', TEXT.renewingSuspended, 90_000);
      const suspendedAt = monotonicMs();
      await sleep(1500); // the pump kept going meanwhile
      const log = (await received()).ctl.filter((c) => c.t_ms > at);
      const release = log.findIndex((c) => c.text === RELEASE_ALL);
      expect(release).toBeGreaterThan(0);
      expect(log.slice(release + 1)).toEqual([]);
      // Input flowed up to the lapse, not stopped early by something else.
      const lastInput = log[release - 1]!.t_ms;
      expect(lastInput - at).toBeGreaterThan(75_000);
      expect(suspendedAt - at).toBeLessThan(85_000);
      expect(await p.locator('[data-test="remote-video-hidden"]').textContent()).toBe(TEXT.hidden);
    } finally {
      await stop();
    }
  }, 150_000);

  it("says a clipboard text was sent only when it fits the agent's 65,535-byte messages", async () => {
    const { p } = await session();
    const tooLong = 'O texto da área de transferência é grande demais (máximo de 64 KiB).';
    const button = p.locator('[data-test="remote-clipboard"]');

    await p.evaluate((t) => navigator.clipboard.writeText(t), 'x'.repeat(65_535));
    await button.click();
    await p.getByText(tooLong).waitFor();
    await sleep(300);
    expect((await received()).clipboard).toEqual([]);

    await p.evaluate((t) => navigator.clipboard.writeText(t), 'y'.repeat(65_534));
    await button.click();
    await p.getByText('Área de transferência enviada.').waitFor();
    await poll(async () =>
      (await received()).clipboard.map((c) => [Buffer.from(c.b64, 'base64').length, c.acted]),
    ).toEqual([[65_535, true]]);
  });
});
