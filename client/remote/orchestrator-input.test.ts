import { describe, expect, it } from 'vitest';
import { CLIPBOARD_MAX, SESSION } from './orchestrator-fixtures';
import { Harness, stream } from './orchestrator-harness';
import type { ControlMessage } from './orchestrator-ports';

const MOVE: ControlMessage = { t: 'm', seq: 1, x: 0.5, y: 0.25 };
const KEY: ControlMessage = { t: 'k', down: true, code: 'KeyA' };
const RELEASE: ControlMessage = { t: 'r' };

async function live(permissions = ['keyboard', 'mouse', 'view']) {
  const h = await Harness.start();
  await h.activate({}, { permissions });
  return h;
}

async function send(h: Harness, ...messages: (ControlMessage | string)[]) {
  for (const m of messages) {
    if (typeof m === 'string') h.orchestrator.clipboard(m);
    else h.orchestrator.input(m);
  }
  await h.settle();
}

describe('the input gate', () => {
  it('passes input of granted permissions to the control channel, encoded', async () => {
    const h = await live();
    await send(h, MOVE, KEY);
    expect(h.peer.control).toEqual([JSON.stringify(MOVE), JSON.stringify(KEY)]);
  });

  it.each([
    { name: 'before the session is live', reach: (h: Harness) => h.authorize() },
    {
      name: 'while permissions change',
      reach: async (h: Harness) => {
        await h.activate();
        await h.signal({
          type: 'reauthorization_required',
          session_id: SESSION,
          reason: 'permissions_changed',
        });
      },
    },
  ])('drops input and clipboard $name without a report', async ({ reach }) => {
    const h = await Harness.start();
    await reach(h);
    await send(h, MOVE, KEY, RELEASE, 'texto');
    expect(h.peers.flatMap((p) => p.sent)).toEqual([]);
    expect(h.blocked).toEqual([]);
    expect(h.ending).toBeUndefined();
  });

  it('lets input through again once a renewal activates', async () => {
    const h = await live();
    await h.signal({
      type: 'reauthorization_required',
      session_id: SESSION,
      reason: 'permissions_changed',
    });
    await h.renew();
    await send(h, KEY);
    expect(h.peer.control).toEqual([JSON.stringify(KEY)]);
  });

  it('keeps input flowing while a periodic renewal runs', async () => {
    const h = await live();
    await h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'periodic' });
    await send(h, KEY);
    expect(h.peer.control).toEqual([JSON.stringify(KEY)]);
  });

  it('never blocks release-all by permissions', async () => {
    const h = await live(['view']);
    await send(h, RELEASE);
    expect(h.peer.control).toEqual(['{"t":"r"}']);
    expect(h.blocked).toEqual([]);
  });

  it('reports a blocked permission once per activation', async () => {
    const h = await live(['mouse', 'view']);
    await send(h, KEY, { ...KEY, down: false }, 'a', 'b', MOVE);
    expect(h.blocked).toEqual(['keyboard', 'clipboard']);
    expect(h.peer.control).toEqual([JSON.stringify(MOVE)]);
    expect(h.peer.bulk).toEqual([]);

    await h.renew({}, { permissions: ['mouse', 'view'] });
    await send(h, KEY, KEY);
    expect(h.blocked).toEqual(['keyboard', 'clipboard', 'keyboard']);
  });

  it('replaces the granted permissions with the renewed context’s', async () => {
    const h = await live(['mouse', 'view']);
    await h.renew({}, { permissions: ['keyboard', 'view'] });
    expect(h.state).toEqual({ kind: 'active', permissions: ['keyboard', 'view'] });
    await send(h, KEY, MOVE);
    expect(h.peer.control).toEqual([JSON.stringify(KEY)]);
    expect(h.blocked).toEqual(['mouse']);
  });

  it('drops a message the channel refuses and goes on', async () => {
    const h = await live();
    h.peer.accepting = false;
    await send(h, KEY);
    h.peer.accepting = true;
    await send(h, MOVE);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), JSON.stringify(MOVE)]);
    expect(h.ending).toBeUndefined();
  });
});

describe('clipboard', () => {
  it('sends the framed text on the bulk channel', async () => {
    const h = await live(['clipboard', 'view']);
    await send(h, 'abc');
    expect(h.peer.bulk).toEqual([Uint8Array.of(1, 0x61, 0x62, 0x63)]);
  });

  it.each([
    { name: 'over 64 KiB', text: 'x'.repeat(CLIPBOARD_MAX + 1), max: undefined },
    { name: "over the channel's message size", text: 'x'.repeat(1001), max: 1000 },
  ])('drops a text $name without ending the session', async ({ text, max }) => {
    const h = await live(['clipboard', 'view']);
    h.peer.maxMessageSize = () => max;
    await send(h, text, 'ok');
    expect(h.peer.bulk).toEqual([Uint8Array.of(1, 0x6f, 0x6b)]);
    expect(h.ending).toBeUndefined();
    expect(h.state?.kind).toBe('active');
  });

  it('frames the text when the peer cannot tell its message size', async () => {
    const h = await live(['clipboard', 'view']);
    delete (h.peer as { maxMessageSize?: unknown }).maxMessageSize;
    await send(h, 'ok');
    expect(h.peer.bulk).toEqual([Uint8Array.of(1, 0x6f, 0x6b)]);
  });

  it('takes a text of exactly 64 KiB', async () => {
    const h = await live(['clipboard', 'view']);
    await send(h, 'x'.repeat(CLIPBOARD_MAX));
    expect(h.peer.bulk[0]).toHaveLength(CLIPBOARD_MAX + 1);
  });
});

describe('the picture', () => {
  it.each([
    { name: 'shown with view', permissions: ['view'], shown: true },
    { name: 'hidden without view', permissions: ['mouse'], shown: false },
  ])('is $name', async ({ permissions, shown }) => {
    const h = await live(permissions);
    const video = stream('desk');
    h.peer.emit({ type: 'track', stream: video });
    await h.settle();
    expect(h.videos).toEqual(shown ? [video] : []);
  });

  it('waits for activation when the track comes first', async () => {
    const h = await Harness.start();
    await h.authorize();
    const video = stream('desk');
    h.peer.emit({ type: 'track', stream: video });
    await h.answer();
    await h.context();
    expect(h.videos).toEqual([]);
    await h.connect();
    expect(h.videos).toEqual([video]);
  });
});

describe('statistics', () => {
  it('come from the peer connection, and there are none without one', async () => {
    const h = await Harness.start();
    expect(await h.orchestrator.stats()).toBeUndefined();
    await h.authorize();
    expect(await h.orchestrator.stats()).toMatchObject({ codec: 'video/H264', frameWidth: 1280 });
  });
});
