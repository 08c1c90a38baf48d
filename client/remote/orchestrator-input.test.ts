import { describe, expect, it } from 'vitest';
import { CLIPBOARD_MAX, SESSION } from './orchestrator-fixtures';
import { Harness, stream } from './orchestrator-harness';
import type { ClipboardResult, ControlMessage } from './orchestrator-ports';

const MOVE: ControlMessage = { t: 'm', seq: 1, x: 0.5, y: 0.25 };
const KEY: ControlMessage = { t: 'k', down: true, code: 'KeyA' };
const RELEASE: ControlMessage = { t: 'r' };

async function live(permissions = ['keyboard', 'mouse', 'view']) {
  const h = await Harness.start();
  await h.activate({}, { permissions });
  return h;
}

const RELEASE_TEXT = '{"t":"r"}';

/** Queues the messages (a text is clipboard) and gives what became of the clipboard texts. */
async function send(h: Harness, ...messages: (ControlMessage | string)[]) {
  const results: Promise<ClipboardResult>[] = [];
  for (const m of messages) {
    if (typeof m === 'string') results.push(h.orchestrator.clipboard(m));
    else h.orchestrator.input(m);
  }
  await h.settle();
  return Promise.all(results);
}

async function changePermissions(h: Harness) {
  if (h.state?.kind !== 'active') await h.activate();
  await h.signal({
    type: 'reauthorization_required',
    session_id: SESSION,
    reason: 'permissions_changed',
  });
}

describe('the input gate', () => {
  it('passes input of granted permissions to the control channel, encoded', async () => {
    const h = await live();
    await send(h, MOVE, KEY);
    expect(h.peer.control).toEqual([JSON.stringify(MOVE), JSON.stringify(KEY)]);
  });

  it.each([
    { name: 'before the session is live', reach: (h: Harness) => h.authorize() },
    { name: 'while permissions change', reach: changePermissions },
  ])('drops input and clipboard $name without a report', async ({ reach }) => {
    const h = await Harness.start();
    await reach(h);
    const results = await send(h, MOVE, KEY, 'texto');
    expect(h.peers.flatMap((p) => p.sent).filter(([, d]) => d !== RELEASE_TEXT)).toEqual([]);
    expect(results).toEqual(['refused']);
    expect(h.blocked).toEqual([]);
    expect(h.ending).toBeUndefined();
  });

  it('releases everything the moment permissions start to change, and lets a held key go', async () => {
    const h = await live();
    await send(h, KEY, { t: 'b', down: true, b: 0 });
    await changePermissions(h);
    expect(h.peer.control).toEqual([
      JSON.stringify(KEY),
      '{"t":"b","down":true,"b":0}',
      RELEASE_TEXT,
    ]);
    // Released already: the page's own key-up and release-all add nothing that could press.
    await send(h, { ...KEY, down: false }, RELEASE, KEY);
    expect(h.peer.control.slice(3)).toEqual([RELEASE_TEXT]);
  });

  it('lets input through again once a renewal activates', async () => {
    const h = await live();
    await changePermissions(h);
    await h.renew();
    await send(h, KEY);
    expect(h.peer.control).toEqual([RELEASE_TEXT, JSON.stringify(KEY)]);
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

describe('the authorization in force bounds input', () => {
  const NARROWED = { labels: { 13: ['mouse', 'view'] } };

  it('stops a class the renewal withdraws at once, releasing what was held first', async () => {
    const h = await live();
    await send(h, KEY);
    // The agent's next context has not come yet: its permissions still name keyboard.
    await h.reauthorize(NARROWED);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT]);
    await send(h, { ...KEY, down: false }, { ...KEY, code: 'KeyB' }, MOVE);
    expect(h.peer.control.slice(2)).toEqual([JSON.stringify(MOVE)]);
    expect(h.blocked).toEqual(['keyboard']);
  });

  it("releases what is held when the agent's renewed context withdraws its class", async () => {
    const h = await live();
    await send(h, KEY);
    await h.renew({}, { permissions: ['mouse', 'view'] });
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT]);
    expect(h.state).toEqual({ kind: 'active', permissions: ['mouse', 'view'] });
  });

  it('owes a release-all the channel refused, until it goes out while input stays closed', async () => {
    const h = await live();
    await send(h, KEY);
    h.peer.accepting = false;
    await changePermissions(h);
    await h.clock.advance(250);
    h.peer.accepting = true;
    await h.clock.advance(250);
    await h.clock.advance(1000);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT, RELEASE_TEXT, RELEASE_TEXT]);
    expect(h.peer.sent.filter(([, d]) => d === RELEASE_TEXT)).toHaveLength(3); // two refused, then one
  });

  it('releases nothing when what is held stays granted', async () => {
    const h = await live();
    await send(h, { t: 'b', down: true, b: 0 });
    await h.reauthorize(NARROWED);
    expect(h.peer.control).toEqual(['{"t":"b","down":true,"b":0}']);
  });

  it('hides the picture at once when the renewal drops view', async () => {
    const h = await live();
    const video = stream('desk');
    h.peer.emit({ type: 'track', stream: video });
    await h.settle();
    await h.reauthorize({ labels: { 13: ['keyboard', 'mouse'] } });
    expect(h.videos).toEqual([video, null]);
  });

  it('stops input when the authorization lapses by its exp, however far its renew_by', async () => {
    const h = await Harness.start();
    const iat = h.clock.unixSeconds();
    await h.activate({ iat, renewAfter: 3600, labels: { 8: iat + 20 } });
    await h.clock.advance(79_999);
    await send(h, MOVE);
    expect(h.peer.control).toEqual([JSON.stringify(MOVE)]);
    await h.clock.advance(1);
    await send(h, MOVE);
    expect(h.peer.control).toEqual([JSON.stringify(MOVE), RELEASE_TEXT]);
    expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true });
  });

  it('holds the deadline at the moment of sending, not at the next tick', async () => {
    const h = await Harness.start();
    await h.clock.advance(100); // the deadline falls between two ticks
    await h.activate({ renewAfter: 30 });
    await h.clock.advance(29_999);
    await send(h, KEY);
    await h.clock.advance(1);
    expect(h.clock.pending()[0]).toBeGreaterThan(0); // no tick due now
    expect(await send(h, 'texto')).toEqual(['refused']);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT]);
    await send(h, KEY);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT]);
    expect(h.peer.bulk).toEqual([]);
    expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true });
    // Only once, whatever ticks follow.
    await h.clock.advance(1000);
    expect(h.peer.control).toEqual([JSON.stringify(KEY), RELEASE_TEXT]);
  });
});

describe('clipboard', () => {
  it('sends the framed text on the bulk channel', async () => {
    const h = await live(['clipboard', 'view']);
    expect(await send(h, 'abc')).toEqual(['sent']);
    expect(h.peer.bulk).toEqual([Uint8Array.of(1, 0x61, 0x62, 0x63)]);
  });

  it.each([
    { name: 'over a 64 KiB frame', text: 'x'.repeat(CLIPBOARD_MAX), max: undefined },
    { name: "over the channel's message size", text: 'x'.repeat(1001), max: 1000 },
    // The frame is the text and its type byte: 65,535 bytes of text need 65,536.
    { name: 'filling a 65,535-byte limit', text: 'x'.repeat(65_535), max: 65_535 },
  ])('refuses a text $name as too long, the session going on', async ({ text, max }) => {
    const h = await live(['clipboard', 'view']);
    h.peer.maxMessageSize = () => max;
    expect(await send(h, text, 'ok')).toEqual(['too_long', 'sent']);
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

  it.each([
    { name: 'filling a 64 KiB frame', text: 'x'.repeat(CLIPBOARD_MAX - 1), max: undefined },
    { name: 'one byte below a 65,535-byte limit', text: 'x'.repeat(65_534), max: 65_535 },
  ])('takes a text $name', async ({ text, max }) => {
    const h = await live(['clipboard', 'view']);
    h.peer.maxMessageSize = () => max;
    expect(await send(h, text)).toEqual(['sent']);
    expect(h.peer.bulk[0]).toHaveLength(text.length + 1);
  });

  it('says a text was not sent when the channel refused it or the session ended', async () => {
    const h = await live(['clipboard', 'view']);
    h.peer.accepting = false;
    expect(await send(h, 'abc')).toEqual(['refused']);
    h.orchestrator.end();
    const late = h.orchestrator.clipboard('abc');
    await h.ended();
    expect(await late).toBe('refused');
    expect(await h.orchestrator.clipboard('abc')).toBe('refused');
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
