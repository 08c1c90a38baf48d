// The lab's real agent end to end, inside scripts/lab-session: a minimal
// operator page at the application origin (the landed session API, signaling
// and context code with the client's RemotePeer and InputCapture) sees the
// agent's desktop and drives it; what arrives is read back from the agent's
// X server and its control port.
import { existsSync, rmSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { ORIGIN, ROOT, newContext } from '../harness';
import { control, useLab } from '../lab';
import { remoteBundle } from '../remote-bundle';
import { API, SUPERVISED, accessToken } from '../remote-pages';
import {
  AGENT,
  agentControl,
  agentState,
  clipboardText,
  pointer,
  received,
  recordX,
  type XEvent,
} from './agent-display';
import { explained, recordPeers } from './media-report';
import type { OperatorOptions, OperatorSession } from './operator';

declare const VdOperator: typeof import('./operator-entry');
declare global {
  interface Window {
    vdOp: OperatorSession;
  }
}

const env = useLab();
const ALL = ['clipboard', 'keyboard', 'mouse', 'view'];
const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const poll = (fn: () => unknown, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 });

let page: Page | undefined;
afterEach(async () => {
  await page?.evaluate(() => window.vdOp?.close()).catch(() => undefined);
  await page?.context().close();
  page = undefined;
});

/** The operator page, its session requested. */
async function open(extra: Partial<OperatorOptions> = {}): Promise<Page> {
  page = await (await newContext(env.browser())).newPage();
  await page.addInitScript(recordPeers);
  await page.goto(ORIGIN + '/login');
  await page.evaluate(await remoteBundle('e2e/remote/operator-entry.ts', 'VdOperator'));
  const options: OperatorOptions = {
    api: API,
    token: await accessToken(page),
    deviceId: SUPERVISED,
    permissions: ALL,
    ...extra,
  };
  await page.evaluate(async (o) => {
    window.vdOp = new VdOperator.OperatorSession(o);
    await window.vdOp.start();
  }, options);
  return page;
}

const firstFrame = (p: Page) =>
  explained(p, 'no frame of the desktop', () =>
    poll(() => p.evaluate(() => window.vdOp.lastFrame)).toEqual({ width: 1280, height: 720 }),
  );

/**
 * An operator session with the agent, which grants `grant`, up to the first
 * decoded frame and, unless the operator alters what it counter-signs, the
 * agent's check of its counter-signature.
 */
async function operate(grant: string[], extra: Partial<OperatorOptions> = {}): Promise<Page> {
  await agentControl('/policy', { consent: 'accept', delay_ms: 0, grant });
  const p = await open(extra);
  await firstFrame(p);
  // Input goes once both channels are open, which may come after the first picture.
  await poll(() => p.evaluate(() => [...window.vdOp.channels].sort())).toEqual([
    'vd-bulk',
    'vd-ctl',
  ]);
  if (!extra.alterContext)
    await poll(async () => (await agentState()).session?.operator_verified).toBe(true);
  return p;
}

const messages = (p: Page, type: string) =>
  p.evaluate((t) => window.vdOp.messages.filter((m) => m.type === t), type);
const sent = (p: Page) => p.evaluate(() => [...window.vdOp.sent]);
const texts = async () => (await received()).ctl.map((c) => c.text);
/** Waits until the agent received everything the view sent, in the same order. */
async function delivered(p: Page): Promise<string[]> {
  const out = await sent(p);
  await poll(texts).toEqual(out);
  return out;
}
/** A raw connection to the agent's control port; `closed` settles with what it answered. */
function raw(port: number, bytes?: string | Buffer): { socket: Socket; closed: Promise<string> } {
  const socket = connect(port, '127.0.0.1');
  socket.on('error', () => undefined); // a reset is one way of closing
  let answer = '';
  socket.on('data', (d) => (answer += d.toString('latin1')));
  if (bytes !== undefined) socket.write(bytes);
  return { socket, closed: new Promise((ok) => socket.on('close', () => ok(answer))) };
}

const presses = (events: XEvent[], kind: 'Key' | 'Button') =>
  events.filter((e) => e.type === `Raw${kind}Press`).map((e) => e.detail);

describe('the lab agent end to end', () => {
  it('shows its desktop and acts on pointer, buttons, wheel, keys and clipboard exactly as the view encodes them', async () => {
    const p = await operate(ALL);
    // The terminal's white, once a frame with the desktop drawn has been decoded.
    await poll(() => p.evaluate(() => window.vdOp.brightest())).toBeGreaterThan(128);
    const state = await agentState();
    expect(state.session).toMatchObject({ device_id: SUPERVISED, granted: ALL, pc: 'connected' });
    expect(state.session!.pair).toEqual({ local: expect.any(String), remote: expect.any(String) });
    const { captured, rtp_sent } = state.session!.media!;
    expect([captured > 0, rtp_sent > 0]).toEqual([true, true]);

    const x = recordX();
    try {
      await sleep(500); // the recorder is listening
      await p.evaluate(() => window.vdOp.video.focus());

      // Pointer: pixel = min(⌊x·W⌋, W−1), likewise y; the edge is held by pointer capture.
      await p.mouse.move(160, 90);
      await delivered(p);
      expect(pointer()).toEqual({ x: 320, y: 180 });
      await p.mouse.move(600, 300);
      await p.mouse.down();
      await p.mouse.move(700, 420); // beyond the view: clamped to 1
      await delivered(p);
      expect(pointer()).toEqual({ x: 1279, y: 719 });
      await p.mouse.up();
      await p.mouse.move(600, 300);
      for (const button of ['middle', 'right'] as const) {
        await p.mouse.down({ button });
        await p.mouse.up({ button });
      }
      // Wheel: down, up, right, left.
      for (const [dx, dy] of [
        [0, 100],
        [0, -100],
        [100, 0],
        [-100, 0],
      ] as const) {
        await p.mouse.wheel(dx, dy);
        await sleep(50);
      }
      const wheel = (await delivered(p)).filter((t) => t.startsWith('{"t":"w"'));
      expect(wheel).toEqual([
        expect.stringMatching(/^\{"t":"w","dx":0,"dy":-[1-9]\d*\}$/),
        expect.stringMatching(/^\{"t":"w","dx":0,"dy":[1-9]\d*\}$/),
        expect.stringMatching(/^\{"t":"w","dx":[1-9]\d*,"dy":0\}$/),
        expect.stringMatching(/^\{"t":"w","dx":-[1-9]\d*,"dy":0\}$/),
      ]);
      const steps = wheel.map((t) => JSON.parse(t) as { dx: number; dy: number });
      const wheelButtons = steps.flatMap(({ dx, dy }) => [
        ...Array<number>(Math.abs(dy)).fill(dy < 0 ? 5 : 4),
        ...Array<number>(Math.abs(dx)).fill(dx < 0 ? 6 : 7),
      ]);
      await poll(() => presses(x.events(), 'Button')).toEqual([1, 2, 3, ...wheelButtons]);

      // Keys: typed into the terminal on the agent's desktop (its shell acts on them).
      const made = resolve(ROOT, 'build-lab/lab-session/desktop/vorna-e2e');
      rmSync(made, { force: true });
      await p.mouse.move(100, 50); // over the terminal, which then has the keyboard
      await delivered(p);
      await p.keyboard.type('touch vorna-e2e');
      await p.keyboard.press('Enter');
      await p.keyboard.press('Escape'); // the operator's own: never sent
      await delivered(p);
      // evdev code + 8 of T O U C H space V O R N A minus E 2 E, Enter.
      const typed = [28, 32, 30, 54, 43, 65, 55, 32, 27, 57, 38, 20, 26, 11, 26, 36];
      await poll(() => presses(x.events(), 'Key')).toEqual(typed);
      await poll(() => existsSync(made)).toBe(true);
      expect((await sent(p)).some((t) => t.includes('Escape'))).toBe(false);

      // A key held down is let go when the view loses the focus (Escape took it out of the view).
      await p.evaluate(() => window.vdOp.video.focus());
      await p.mouse.move(600, 300); // off the terminal again
      await p.keyboard.down('KeyA');
      await poll(() => presses(x.events(), 'Key').at(-1)).toBe(38);
      await p.evaluate(() => {
        const other = document.createElement('button');
        document.body.append(other);
        other.focus();
      });
      const all = await delivered(p);
      expect(all.slice(-2)).toEqual(['{"t":"k","down":true,"code":"KeyA"}', '{"t":"r"}']);
      await poll(() => x.events().at(-1)).toEqual({ type: 'RawKeyRelease', detail: 38 });
      await p.keyboard.up('KeyA');
    } finally {
      x.stop();
    }

    // Clipboard: the frame as sent, and the X clipboard set.
    const text = 'vorna área ✓';
    expect(await p.evaluate((t) => window.vdOp.sendClipboard(t), text)).toBe(true);
    const frame = Buffer.concat([Buffer.from([1]), Buffer.from(text, 'utf8')]).toString('base64');
    await poll(async () => (await received()).clipboard).toEqual([
      { t_ms: expect.any(Number), b64: frame, acted: true },
    ]);
    await poll(clipboardText).toBe(text);

    const log = await received();
    expect(log.ctl.every((c) => c.acted)).toBe(true);
    expect(log.dropped).toBe(0);
  });

  it('sends no screen content without view, and a live change of grant re-authorizes the session', async () => {
    const p = await operate(['keyboard', 'mouse']);
    expect((await agentState()).session!.granted).toEqual(['keyboard', 'mouse']);
    const frames = await p.evaluate(() => window.vdOp.frames);
    await poll(() => p.evaluate(() => window.vdOp.frames)).toBeGreaterThan(frames + 5);
    expect(await p.evaluate(() => window.vdOp.brightest())).toBeLessThan(24);

    // A button held when the device withdraws the mouse is let go at once.
    await p.evaluate(() => window.vdOp.video.focus());
    const x = recordX();
    try {
      await sleep(500); // the recorder is listening
      await p.mouse.move(200, 100);
      await p.mouse.down();
      await poll(() => presses(x.events(), 'Button')).toEqual([1]);
      await agentControl('/consent', { decision: 'accepted', permissions: ['keyboard'] });
      await poll(() => x.events().at(-1)).toEqual({ type: 'RawButtonRelease', detail: 1 });
    } finally {
      x.stop();
    }
    await poll(() =>
      p.evaluate(() =>
        window.vdOp.messages.some(
          (m) => m.type === 'reauthorization_required' && m.reason === 'permissions_changed',
        ),
      ),
    ).toBe(true);
    await poll(async () => (await agentState()).session!.granted).toEqual(['keyboard']);
    await p.mouse.up();
    await p.mouse.move(200, 120);
    await delivered(p);
    const log = await received();
    expect(log.ctl.at(-1)).toMatchObject({ acted: false });
    expect(log.dropped).toBeGreaterThan(0);
  });

  it('answers a repeated offer from its cache with a fresh nonce and context, and acts on nothing the operator did not counter-sign as signed', async () => {
    const p = await operate(ALL, { offers: 2, alterContext: true });
    await poll(async () => (await messages(p, 'session_context')).length).toBe(2);
    const answers = (await messages(p, 'sdp_answer')) as { sdp: string; nonce_agent: string }[];
    expect(answers).toHaveLength(2);
    expect(answers[1]!.sdp).toBe(answers[0]!.sdp);
    expect(answers[1]!.nonce_agent).not.toBe(answers[0]!.nonce_agent);
    const contexts = (await messages(p, 'session_context')) as { cose_sign1: string }[];
    expect(contexts[1]!.cose_sign1).not.toBe(contexts[0]!.cose_sign1);

    await p.evaluate(() => window.vdOp.video.focus());
    await p.mouse.move(320, 180);
    await delivered(p);
    const log = await received();
    expect(log.ctl.length).toBeGreaterThan(0);
    expect(log.ctl.every((c) => !c.acted)).toBe(true);
    expect(log.dropped).toBe(log.ctl.length);
    expect((await agentState()).session).toMatchObject({
      operator_verified: false,
      pc: 'connected',
    });
    expect(await p.evaluate(() => window.vdOp.brightest())).toBeLessThan(24); // no view either
  });

  it('refuses a peer whose DTLS certificate is not the one its offer names: no picture, no input', async () => {
    const refused = async () => ((await agentState()) as { dtls_refused?: number }).dtls_refused;
    const before = (await refused()) ?? 0;
    await agentControl('/policy', { consent: 'accept', delay_ms: 0, grant: ALL });
    const p = await open({ alterOfferFingerprint: true });
    await poll(refused).toBe(before + 1);
    await poll(async () => (await agentState()).session?.pc).toBeNull();
    await sleep(1000); // nothing comes late either
    // No frame of the desktop (the browser may show a 2x2 black one as the connection closes).
    expect(await p.evaluate(() => [...window.vdOp.sizes])).not.toContain('1280x720');
    expect((await agentState()).session).toMatchObject({ operator_verified: false });
    expect((await received()).ctl).toEqual([]);
  });

  it('counts and drops malformed, oversized and unknown input on both channels, and goes on', async () => {
    const p = await operate(ALL);
    const ctl = [
      'not json',
      'x'.repeat(2000),
      // Well formed in every way but its length: above the 1024 bytes a control message may have.
      `{"t":"m","seq":1,"x":0.5${'0'.repeat(1100)},"y":0.5}`,
      '{"t":"m","seq":1,"x":1.5,"y":0.5}',
      '{"x":0.5,"t":"m","seq":1,"y":0.5}',
      '{"t":"m","seq":-1,"x":0.5,"y":0.5}',
      '{"t":"b","down":true,"b":"3"}',
      '{"t":"b","down":true,"b":0}',
      '{"t":"w","dx":0,"dy":100000}', // a valid step count, beyond the agent's own limit of 100
      '{"t":"k","down":true,"code":"NoSuchKey"}',
      '{"t":"k","down":true}',
      '{"t":"z"}',
    ];
    const bulk: (string | number[])[] = [
      'text, not a frame',
      [2, 104, 105],
      [1, 0xff, 0xfe],
      [1, 0xc0, 0x80],
    ];
    for (const text of ctl)
      expect(await p.evaluate((t) => window.vdOp.sendRaw('vd-ctl', t), text)).toBe(true);
    expect(await p.evaluate(() => window.vdOp.sendRaw('vd-ctl', [123, 125]))).toBe(true);
    for (const frame of bulk)
      expect(await p.evaluate((f) => window.vdOp.sendRaw('vd-bulk', f), frame)).toBe(true);
    await poll(async () => {
      const r = await received();
      return [r.ctl.length, r.clipboard.length];
    }).toEqual([ctl.length + 1, bulk.length]);
    const log = await received();
    // What was refused is kept as its first 64 bytes and its length.
    expect(log.ctl.slice(0, ctl.length)).toEqual(
      ctl.map((t) => ({
        t_ms: expect.any(Number),
        text: t.slice(0, 64),
        acted: false,
        ...(t.length > 64 ? { bytes: t.length, truncated: true } : {}),
      })),
    );
    expect([...log.ctl, ...log.clipboard].every((e) => !e.acted)).toBe(true);
    expect(log.dropped).toBe(ctl.length + 1 + bulk.length);

    // The agent is still there, and still acts on what is well formed.
    await p.evaluate(() => window.vdOp.video.focus());
    await p.mouse.move(320, 180);
    await poll(async () => (await received()).ctl.at(-1)?.acted).toBe(true);
    expect(pointer()).toEqual({ x: 640, y: 360 });
  });

  it('stays up under 500 idle, slow, oversized and malformed connections to its control port, and still runs a session', async () => {
    const port = Number(new URL(AGENT).port);
    const idle = Array.from({ length: 500 }, () => raw(port));
    const slow = raw(port, 'GET /state HTTP/1.1\r\n');
    const trickle = setInterval(() => slow.socket.write('X'), 500);
    const bad = [
      `POST /policy HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 200000\r\n\r\n${'{'.repeat(200_000)}`,
      `GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'a'.repeat(40_000)}\r\n\r\n`,
      'GARBAGE\r\n\r\n',
      Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03]),
      'GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n',
    ].map((b) => raw(port, b));
    try {
      await Promise.all(
        idle.map(
          (c) =>
            new Promise((ok, fail) => {
              c.socket.on('connect', ok);
              c.socket.on('close', () => fail(new Error('a held connection was refused')));
            }),
        ),
      );
      // It answers meanwhile, and lets every bad request go without a success.
      expect((await agentState()).devices.length).toBeGreaterThan(0);
      for (const answer of await Promise.all(bad.map((c) => c.closed)))
        expect(answer).not.toMatch(/^HTTP\/1\.1 2/);
      // Held and slow connections end at its deadline (10 s), not when the client gives up.
      const ended = await Promise.race([
        Promise.all([...idle, slow].map((c) => c.closed)).then(() => true),
        sleep(20_000).then(() => false),
      ]);
      expect(ended).toBe(true);
    } finally {
      clearInterval(trickle);
      for (const c of [...idle, slow, ...bad]) c.socket.destroy();
    }
    const p = await operate(ALL);
    await p.evaluate(() => window.vdOp.video.focus());
    await p.mouse.move(160, 90);
    await poll(async () => (await received()).ctl.at(-1)?.acted).toBe(true);
    expect(pointer()).toEqual({ x: 320, y: 180 });
  });

  it('takes messages as long as its answer allows, and no piece of a longer one', async () => {
    // The page applies the answer as if it allowed longer messages, so the browser sends them.
    const p = await operate(ALL, { answerMaxMessageSize: 262144 });
    const [answer] = (await messages(p, 'sdp_answer')) as { sdp: string }[];
    expect(answer!.sdp).toMatch(/\r\na=max-message-size:65535\r\n/);
    const frame = (n: number, byte: number) => [1, ...Array<number>(n - 1).fill(byte)];
    const sendBulk = (f: number[]) => p.evaluate((d) => window.vdOp.sendRaw('vd-bulk', d), f);
    expect(await sendBulk(frame(65535, 97))).toBe(true); // the longest it takes
    await poll(async () => (await received()).clipboard.length).toBe(1);
    expect(await sendBulk(frame(65536, 97))).toBe(true);
    // Bytes of 1 throughout: each piece, its rest too, would read as a clipboard frame.
    expect(await sendBulk(frame(100_000, 1))).toBe(true);
    expect(await p.evaluate(() => window.vdOp.sendClipboard('after'))).toBe(true);
    const last = { b64: Buffer.from('\x01after').toString('base64'), acted: true };
    await poll(async () => (await received()).clipboard.at(-1)).toMatchObject(last);
    const log = (await received()).clipboard;
    expect(log.length).toBeGreaterThanOrEqual(5); // the long one came in pieces
    expect(log.map((e) => e.acted)).toEqual([true, ...log.slice(2).map(() => false), true]);
    expect(log.slice(1, -1).every((e) => (e as { bytes?: number }).bytes)).toBe(true);
    await poll(clipboardText).toBe('after');
  });

  it('rejoins its running session when its signaling connection drops, the picture flowing meanwhile', async () => {
    const p = await operate(ALL);
    const { id } = (await agentState()).session!;
    const frames = await p.evaluate(() => window.vdOp.frames);
    await control(`/devices/${SUPERVISED}/drop`, { code: 1006 });
    await poll(async () =>
      (await messages(p, 'reauthorization_required')).map((m) => (m as { reason: string }).reason),
    ).toContain('reconnection');
    await poll(async () => (await messages(p, 'authorization')).length).toBe(2);
    expect(await p.evaluate(() => window.vdOp.frames)).toBeGreaterThan(frames);
    expect((await agentState()).session).toMatchObject({
      id,
      pc: 'connected',
      operator_verified: true,
    });
    await p.evaluate(() => window.vdOp.video.focus());
    await p.mouse.move(480, 270);
    await poll(async () => (await received()).ctl.at(-1)?.acted).toBe(true);
    expect(pointer()).toEqual({ x: 960, y: 540 });
  });

  it("reports the selected pair by each side's own candidate types", async () => {
    await operate(ALL, { forceRelay: true }); // the operator only relays; the agent has its host address
    await poll(async () => (await agentState()).session?.pair).toEqual({
      local: 'host',
      remote: 'relay',
    });
  });

  it('answers a waiting session on /consent, and ends it on /end with or without session_end', async () => {
    await agentControl('/policy', { consent: 'wait', delay_ms: 0, grant: ALL });
    let p = await open();
    const id = await p.evaluate(() => window.vdOp.sessionId);
    await poll(async () => (await agentState()).session?.id).toBe(id);
    await sleep(300);
    expect(await messages(p, 'consent')).toEqual([]);
    await agentControl('/consent', { decision: 'accepted', permissions: ['view'] });
    await firstFrame(p);
    expect(await messages(p, 'consent')).toMatchObject([{ accepted_permissions: ['view'] }]);
    expect((await agentState()).session!.granted).toEqual(['view']);

    // Without signaling: only the peer connection goes.
    await agentControl('/end', { reason: 'ended_by_agent', signal: false });
    await poll(() => p.evaluate(() => window.vdOp.errors)).toContain('peer closed: remote');
    expect(await messages(p, 'session_end')).toEqual([]);
    expect((await agentState()).session).toBeNull();
    await expect(agentControl('/end', { reason: 'ended_by_agent', signal: true })).rejects.toThrow(
      '409',
    );

    await p.context().close();
    p = await operate(ALL);
    await agentControl('/end', { reason: 'ended_by_agent', signal: true });
    await poll(async () => messages(p, 'session_end')).toMatchObject([
      { reason: 'ended_by_agent' },
    ]);
  });
});
