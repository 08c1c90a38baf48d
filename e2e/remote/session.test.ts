// Remote sessions through the real client pages of the lab build, against the
// harness's agent: the devices page's connect dialog, the session page's
// states, the agent's desktop decoded, the operator's input acting on it (read
// back from the agent and its X server), and renewals that keep the picture.
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { ROOT } from '../harness';
import { control } from '../lab';
import {
  agentControl,
  agentState,
  clipboardText,
  pointer,
  received,
  recordX,
} from './agent-display';
import {
  ALL,
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  frames,
  framesAfter,
  live,
  pointedAt,
  poll,
  seen,
  seenStates,
  sleep,
  status,
  statusShows,
  useSessionLab,
  type Seen,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const UNATTENDED = agentDevice('unattended');

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
});

const ctlTexts = async () => (await received()).ctl.map((c) => c.text);
const video = (p: Page) => p.locator('[data-test="remote-video"]');
const hiddenText = (p: Page) => p.locator('[data-test="remote-video-hidden"]');
const permissions = (p: Page) => p.locator('[data-test="remote-permissions"] li').allTextContents();
const peers = (p: Page) => p.evaluate(() => window.vdPeers.length);
const hasPicture = (p: Page) =>
  video(p).evaluate((v) => (v as HTMLVideoElement).srcObject !== null);

/** What the page showed from the first time it was active on. */
async function sinceActive(p: Page): Promise<Seen[]> {
  const all = await seen(p);
  return all.slice(all.findIndex((s) => s.state === 'active'));
}

/** The distinct states in the order they first showed. */
const firstShown = (states: string[]) => [...new Set(states)];

/** The view in actual size, its picture at integer page coordinates. */
async function actualSize(p: Page) {
  await p.locator('[data-test="remote-fit"]').selectOption('actual');
  await poll(async () => {
    const b = (await video(p).boundingBox())!;
    return [b.width, b.height];
  }).toEqual([1280, 720]);
  const box = (await video(p).boundingBox())!;
  expect([box.x % 1, box.y % 1]).toEqual([0, 0]);
  return box;
}

describe('remote sessions through the real client pages', () => {
  it('connects supervised once the computer accepts, and decodes its desktop at its size in H264', async () => {
    await agentControl('/policy', { consent: 'accept', delay_ms: 1500, grant: ALL });
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    expect(await seen(page)).toEqual([
      { state: 'awaiting_authorization', text: TEXT.awaiting, hidden: false },
      { state: 'negotiating', text: TEXT.negotiating, hidden: false },
      { state: 'active', text: TEXT.active, hidden: false },
    ]);
    // As granted, in the authorization's order.
    expect(await permissions(page)).toEqual([
      'Área de transferência',
      'Teclado',
      'Mouse',
      'Ver a tela',
    ]);
    await poll(() => page!.locator('[data-test="remote-stats"]').textContent()).toMatch(
      /^Qualidade: H264 · 1280×720 · \d+ qps · \d+ ms$/,
    );
    const before = await frames(page);
    await poll(() => frames(page!)).toBeGreaterThan(before + 10);
    expect(await agentState()).toMatchObject({
      session: { device_id: SUPERVISED.id, granted: ALL, operator_verified: true, pc: 'connected' },
    });
    expect(await peers(page)).toBe(1);

    mkdirSync(resolve(ROOT, 'build-lab'), { recursive: true });
    await page.screenshot({ path: resolve(ROOT, 'build-lab/remote-session-live.png') });
  });

  it('connects unattended to the device that allows it', async () => {
    page = await devicesPage(env.browser());
    await connect(page, UNATTENDED.name, { mode: 'unattended' });
    await live(page);
    // The computer answers at once: the page may open after the authorization came.
    expect(['awaiting_authorization', 'negotiating', 'active'].join(' ')).toContain(
      firstShown(await seenStates(page)).join(' '),
    );
    expect(firstShown(await seenStates(page)).slice(-2)).toEqual(['negotiating', 'active']);
    const sessions = (await control('/sessions')) as { device_id: string; access_mode: string }[];
    expect(sessions.at(-1)).toMatchObject({ device_id: UNATTENDED.id, access_mode: 'unattended' });
    expect((await agentState()).session).toMatchObject({
      device_id: UNATTENDED.id,
      operator_verified: true,
    });
  });

  it("sends pointer, buttons, wheel, keys and clipboard exactly as encoded, acting on the agent's desktop, and never Escape", async () => {
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    await poll(async () => (await agentState()).session?.operator_verified).toBe(true);
    const box = await actualSize(page);
    const at = (x: number, y: number) => page!.mouse.move(box.x + x, box.y + y);
    const x = recordX();
    try {
      await sleep(500); // the recorder is listening
      await video(page).focus();
      await at(320, 180);
      await poll(async () => (await ctlTexts()).at(-1)).toMatch(
        /^\{"t":"m","seq":\d+,"x":0\.25,"y":0\.25\}$/,
      );
      expect(pointer()).toEqual({ x: 320, y: 180 });

      // Buttons (each at the position sent before), then the wheel: down, up, right, left.
      const mark = (await ctlTexts()).length;
      await at(1200, 600); // off the terminal, where a middle click would paste
      for (const button of ['left', 'middle', 'right'] as const) {
        await page.mouse.down({ button });
        await page.mouse.up({ button });
      }
      for (const [dx, dy] of [
        [0, 120],
        [0, -120],
        [120, 0],
        [-120, 0],
      ] as const) {
        await page.mouse.wheel(dx, dy);
        await sleep(50);
      }
      await poll(async () => (await ctlTexts()).slice(mark)).toEqual([
        expect.stringMatching(/^\{"t":"m","seq":\d+,"x":0\.9375,"y":0\.8333333333333334\}$/),
        '{"t":"b","down":true,"b":"0"}',
        '{"t":"b","down":false,"b":"0"}',
        '{"t":"b","down":true,"b":"1"}',
        '{"t":"b","down":false,"b":"1"}',
        '{"t":"b","down":true,"b":"2"}',
        '{"t":"b","down":false,"b":"2"}',
        '{"t":"w","dx":0,"dy":-1}',
        '{"t":"w","dx":0,"dy":1}',
        '{"t":"w","dx":1,"dy":0}',
        '{"t":"w","dx":-1,"dy":0}',
      ]);
      const presses = (kind: 'Key' | 'Button') =>
        x
          .events()
          .filter((e) => e.type === `Raw${kind}Press`)
          .map((e) => e.detail);
      // X buttons: left, middle, right; wheel down 5, up 4, right 7, left 6.
      await poll(() => presses('Button')).toEqual([1, 2, 3, 5, 4, 7, 6]);

      // Keys typed into the terminal on the agent's desktop: its shell makes the file.
      const made = resolve(ROOT, 'build-lab/lab-session/desktop/vorna-page-e2e');
      rmSync(made, { force: true });
      await at(200, 100); // over the terminal, which then has the keyboard
      await poll(async () => (await ctlTexts()).at(-1)).toMatch(
        /^\{"t":"m","seq":\d+,"x":0\.15625,/,
      );
      const keysFrom = (await ctlTexts()).length;
      await page.keyboard.type('touch vorna-page-e2e');
      await page.keyboard.press('Enter');
      // The operator's own: never sent; it takes the keyboard out of the view, which lets go of all.
      await page.keyboard.press('Escape');
      const codes = [
        ...['KeyT', 'KeyO', 'KeyU', 'KeyC', 'KeyH', 'Space'],
        ...['KeyV', 'KeyO', 'KeyR', 'KeyN', 'KeyA', 'Minus'],
        ...['KeyP', 'KeyA', 'KeyG', 'KeyE', 'Minus', 'KeyE', 'Digit2', 'KeyE', 'Enter'],
      ];
      await poll(async () => (await ctlTexts()).slice(keysFrom)).toEqual([
        ...codes.flatMap((code) => [
          `{"t":"k","down":true,"code":"${code}"}`,
          `{"t":"k","down":false,"code":"${code}"}`,
        ]),
        '{"t":"r"}',
      ]);
      expect(await page.evaluate(() => document.activeElement?.tagName)).not.toBe('VIDEO');
      await poll(() => existsSync(made)).toBe(true);
      await sleep(300);
      expect((await ctlTexts()).some((t) => t.includes('Escape'))).toBe(false);
    } finally {
      x.stop();
    }

    // Clipboard: the toolbar's button reads the operator's clipboard and sends it.
    const text = 'vorna área ✓';
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.locator('[data-test="remote-clipboard"]').click();
    await page.getByText('Área de transferência enviada.').waitFor();
    const frame = Buffer.concat([Buffer.from([1]), Buffer.from(text, 'utf8')]).toString('base64');
    await poll(async () => (await received()).clipboard).toEqual([
      { t_ms: expect.any(Number), b64: frame, acted: true },
    ]);
    await poll(clipboardText).toBe(text);

    const log = await received();
    expect(log.ctl.every((c) => c.acted)).toBe(true);
    expect(log.dropped).toBe(0);
  });

  it('with only the mouse granted: the hidden-image text, the pointer acting, keys blocked with one notice and never sent', async () => {
    await agentControl('/policy', { consent: 'accept', delay_ms: 0, grant: ['mouse'] });
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await statusShows(page, 'active', TEXT.active);
    expect(await permissions(page)).toEqual(['Mouse']);
    await expect.poll(() => hiddenText(page!).textContent()).toBe(TEXT.hidden);
    expect(await hasPicture(page)).toBe(false);
    expect(await page.locator('[data-test="remote-clipboard"]').count()).toBe(0);

    // Without a picture the view's own box is the remote screen.
    const box = (await video(page).boundingBox())!;
    await video(page).focus();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await poll(async () => (await received()).ctl.at(-1)).toMatchObject({
      text: expect.stringMatching(/^\{"t":"m","seq":\d+,"x":0\.[45]\d*,"y":0\.[45]\d*\}$/),
      acted: true,
    });
    expect(pointer()).toEqual(pointedAt((await received()).ctl.at(-1)!.text));

    await page.keyboard.type('abc');
    await page.keyboard.press('Enter');
    const notices = page.locator('[data-test="remote-blocked"] p');
    await poll(() => notices.allTextContents()).toEqual([TEXT.blocked('Teclado')]);
    // Still the mouse, after the keys (the notice moved the view down).
    const below = (await video(page).boundingBox())!;
    await page.mouse.move(below.x + 10, below.y + 10);
    await poll(async () => (await received()).ctl.length).toBeGreaterThan(1);
    await page.keyboard.type('de');
    // A renewal is another activation, where keys are reported blocked again: still one notice.
    const renewed = (await seen(page)).length;
    await control('/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
    await poll(async () => (await seen(page!)).slice(renewed).map((s) => s.state)).toEqual([
      'renewing',
      'active',
    ]);
    await page.keyboard.type('fg');
    await sleep(300);
    expect(await notices.allTextContents()).toEqual([TEXT.blocked('Teclado')]);
    expect((await ctlTexts()).filter((t) => t.startsWith('{"t":"k"'))).toEqual([]);
    expect(await frames(page)).toBe(0);
  });

  it('renews periodically without dropping the picture or the peer connection', async () => {
    await control('/signaling/timing', { reauthorize_every_s: 1.5 });
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    const { id } = (await agentState()).session!;
    const before = await frames(page);
    await poll(async () => (await sinceActive(page!)).map((s) => s.state).join(' ')).toMatch(
      /^active renewing active renewing active/,
    );
    await control('/signaling/timing', { reauthorize_every_s: 0 });
    const shown = await sinceActive(page);
    expect(shown.slice(0, 3)).toEqual([
      { state: 'active', text: TEXT.active, hidden: false },
      { state: 'renewing', text: TEXT.renewing, hidden: false },
      { state: 'active', text: TEXT.active, hidden: false },
    ]);
    expect(shown.every((s) => !s.hidden)).toBe(true);
    expect(await frames(page)).toBeGreaterThan(before);
    expect(await peers(page)).toBe(1);
    expect((await agentState()).session).toMatchObject({
      id,
      pc: 'connected',
      operator_verified: true,
    });
    const [session] = (await control('/sessions')) as { authz_ids: string[] }[];
    expect(session!.authz_ids.length).toBeGreaterThanOrEqual(3);
  });

  it("keeps the session when two renewals come back to back and the agent's reply to the first arrives after the second", async () => {
    await control('/signaling/timing', { reauthorize_every_s: 0 });
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    const [before] = (await control('/sessions')) as { authz_ids: string[] }[];
    // The agent's reply to the first renewal's offer waits until it has replied to the second.
    await agentControl('/hold-answers', { count: 2 });
    try {
      const shown = (await seen(page)).length;
      await control('/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
      await control('/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
      await poll(async () => (await seen(page!)).slice(shown).map((s) => s.state)).toEqual([
        'renewing',
        'active',
      ]);
      await sleep(1000); // nothing late ends it
      expect(await status(page).getAttribute('data-state')).toBe('active');
      const [after] = (await control('/sessions')) as { authz_ids: string[] }[];
      expect(after!.authz_ids.length).toBe(before!.authz_ids.length + 2);
      expect(await peers(page)).toBe(1);
    } finally {
      await agentControl('/hold-answers', { count: 0 });
    }
  });

  it('past renew_by without a renewal: release-all once, the picture hidden and input dropped until the next activation', async () => {
    await control('/signaling/timing', { reauthorize_every_s: 0, renew_by_s: 3 });
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await poll(() => seenStates(page!)).toContain('active');
    const box = (await video(page).boundingBox())!;
    await video(page).focus();
    await page.mouse.move(box.x + box.width / 4, box.y + box.height / 4);

    await statusShows(page, 'renewing', TEXT.renewingSuspended);
    expect(await hiddenText(page).textContent()).toBe(TEXT.hidden);
    expect(await hasPicture(page)).toBe(false);
    await poll(async () => (await ctlTexts()).filter((t) => t === '{"t":"r"}')).toHaveLength(1);
    const dropped = (await ctlTexts()).length;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.press('KeyQ');
    await sleep(1200); // several ticks past the deadline
    expect(await ctlTexts()).toHaveLength(dropped);

    // The next authorization activates the session again.
    await control('/signaling/timing', { renew_by_s: 90 });
    await control('/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
    await statusShows(page, 'active', TEXT.active);
    await poll(() => hasPicture(page!)).toBe(true);
    expect(await hiddenText(page).count()).toBe(0);
    await framesAfter(page, await frames(page));
    // Where the picture is now: the page may have laid out or scrolled anew meanwhile.
    const again = (await video(page).boundingBox())!;
    await page.mouse.move(again.x + again.width / 8, again.y + again.height / 8);
    await poll(async () => (await received()).ctl.at(-1)).toMatchObject({
      text: expect.stringMatching(/^\{"t":"m","seq":\d+,"x":0\.1[12]\d*,"y":0\.1[12]\d*\}$/),
      acted: true,
    });
    expect(pointer()).toEqual(pointedAt((await received()).ctl.at(-1)!.text));
    expect((await ctlTexts()).filter((t) => t === '{"t":"r"}')).toHaveLength(1);
    expect(await peers(page)).toBe(1);
  });

  it('shows reconnecting, then renewing, then active when its signaling drops, the picture staying', async () => {
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    const { id } = (await agentState()).session!;
    await control('/signaling/latest/drop', { code: 1006 });
    await poll(async () => (await sinceActive(page!)).map((s) => s.state)).toEqual([
      'active',
      'reconnecting',
      'renewing',
      'active',
    ]);
    expect(await sinceActive(page)).toEqual([
      { state: 'active', text: TEXT.active, hidden: false },
      { state: 'reconnecting', text: TEXT.reconnecting, hidden: false },
      { state: 'renewing', text: TEXT.renewing, hidden: false },
      { state: 'active', text: TEXT.active, hidden: false },
    ]);
    const before = await frames(page);
    await poll(() => frames(page!)).toBeGreaterThan(before);
    expect(await peers(page)).toBe(1);
    expect((await agentState()).session).toMatchObject({
      id,
      pc: 'connected',
      operator_verified: true,
    });
    expect(await status(page).getAttribute('data-state')).toBe('active');
  });
});
