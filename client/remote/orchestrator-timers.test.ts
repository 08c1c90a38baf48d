import { describe, expect, it } from 'vitest';
import { SESSION, bytes } from './orchestrator-fixtures';
import { Harness, stream } from './orchestrator-harness';

const RELEASE_ALL = '{"t":"r"}';

describe('deadlines', () => {
  it('ends authorization_unavailable 180 s after creation without an authorization', async () => {
    const h = await Harness.start();
    await h.clock.advance(179_999);
    expect(h.ending).toBeUndefined();
    await h.clock.advance(1);
    expect(await h.ended()).toEqual({
      reason: { kind: 'local', reason: 'authorization_unavailable' },
      wasActive: false,
      diagnostic: 'prazo de estabelecimento vencido',
    });
  });

  it('ends negotiation_failed at 180 s when authorizations came but the session never became active', async () => {
    const h = await Harness.start();
    // A fresh authorization every 50 s keeps each step inside its own 60 s.
    for (let t = 0; t < 180_000; t += 50_000) {
      await h.authorize();
      await h.clock.advance(Math.min(50_000, 179_999 - t));
    }
    expect(h.ending).toBeUndefined();
    await h.clock.advance(1);
    expect((await h.ended())?.reason).toEqual({ kind: 'local', reason: 'negotiation_failed' });
    expect(h.outcome?.diagnostic).toBe('prazo de estabelecimento vencido');
  });

  it.each([
    { phase: 'await_answer', reach: (h: Harness) => h.authorize() },
    {
      phase: 'await_dtls',
      reach: async (h: Harness) => {
        await h.authorize();
        await h.answer();
        await h.context();
      },
    },
  ])('ends negotiation_failed when $phase lasts 60 s', async ({ phase, reach }) => {
    const h = await Harness.start();
    await h.clock.advance(10_000);
    await reach(h);
    expect(h.phase).toBe(phase);
    await h.clock.advance(59_999);
    expect(h.ending).toBeUndefined();
    await h.clock.advance(1);
    expect(await h.ended()).toMatchObject({
      reason: { kind: 'local', reason: 'negotiation_failed' },
      diagnostic: `prazo da etapa ${phase} vencido`,
    });
  });

  it('has no step deadline while a live session waits for its next authorization', async () => {
    const h = await Harness.start();
    await h.activate({ renewAfter: 100 });
    await h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'periodic' });
    await h.clock.advance(90_000);
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe('await_authz');
  });
});

describe('offer rounds', () => {
  it('repeats the offer every 2 s with a new nonce until an answer comes', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.clock.advance(1999);
    expect(h.offers).toHaveLength(1);
    await h.clock.advance(1);
    expect(h.offers).toHaveLength(2);
    await h.clock.advance(2000);
    expect(h.offers).toHaveLength(3);
    expect(new Set(h.offers.map((o) => o.nonce_operator)).size).toBe(3);
    expect(new Set(h.offers.map((o) => o.sdp)).size).toBe(1);
    await h.answer();
    await h.clock.advance(10_000);
    expect(h.offers).toHaveLength(3);
  });

  it.each([
    { decision: 'accepted' as const, offers: 2 },
    { decision: 'rejected' as const, offers: 1 },
  ])(
    'a consent $decision while awaiting the answer leaves $offers offer(s)',
    async ({ decision, offers }) => {
      const h = await Harness.start();
      await h.authorize();
      await h.signal({ type: 'consent', session_id: SESSION, decision, accepted_permissions: [] });
      expect(h.offers).toHaveLength(offers);
      expect(h.ending).toBeUndefined();
    },
  );

  it('a consent outside await_answer sends nothing', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    await h.context();
    await h.signal({
      type: 'consent',
      session_id: SESSION,
      decision: 'accepted',
      accepted_permissions: [],
    });
    expect(h.offers).toHaveLength(1);
  });

  it.each([
    { name: 'the oldest of the last 16 nonces is accepted', offset: 1, accepted: true },
    { name: 'the 17th nonce back is refused', offset: 0, accepted: false },
  ])('after 17 offers $name', async ({ offset, accepted }) => {
    const h = await Harness.start();
    await h.authorize();
    for (let i = 1; i < 17; i++) await h.clock.advance(2000);
    expect(h.offers).toHaveLength(17);
    await h.answer();
    await h.context({ nonceOperator: h.nonce(offset) });
    if (accepted) {
      expect(h.phase).toBe('await_dtls');
    } else {
      expect(await h.ended()).toMatchObject({
        reason: { kind: 'local', reason: 'authorization_invalid' },
        diagnostic: 'nonce_operator não é de oferta pendente',
      });
    }
  });
});

describe('the early context', () => {
  it('is handled when the answer arrives', async () => {
    const h = await Harness.start();
    await h.authorize();
    h.answerNonce = bytes(16, 0x4a);
    await h.context();
    expect(h.phase).toBe('await_answer');
    expect(h.signaling.ofType('session_context')).toHaveLength(0);
    await h.answer(undefined, bytes(16, 0x4a));
    expect(h.phase).toBe('await_dtls');
    expect(h.signaling.ofType('session_context')).toHaveLength(1);
  });

  it('only the later of two is kept', async () => {
    const h = await Harness.start();
    await h.authorize();
    h.answerNonce = bytes(16, 0x4a);
    await h.sendContext(await h.contextText({ authorizationRef: bytes(32, 1) }));
    await h.context();
    await h.answer(undefined, bytes(16, 0x4a));
    expect(h.phase).toBe('await_dtls');
  });

  it('is dropped by a new authorization', async () => {
    const h = await Harness.start();
    await h.authorize();
    h.answerNonce = bytes(16, 0x4a);
    await h.context();
    await h.authorize();
    await h.answer(undefined, bytes(16, 0x4a));
    expect(h.phase).toBe('await_answer');
    expect(h.signaling.ofType('session_context')).toHaveLength(0);
  });
});

const candidate = (i: number) => ({
  type: 'ice_candidate' as const,
  session_id: SESSION,
  candidate: `candidate:${i} 1 udp 1 127.0.0.2 ${5000 + i} typ host`,
  sdp_mid: '0',
  sdp_mline_index: 0,
});

describe('remote candidates', () => {
  it('buffers 64 before the answer, drops the 65th, and adds them in order once it is applied', async () => {
    const h = await Harness.start();
    await h.signal(candidate(0));
    await h.authorize();
    for (let i = 1; i < 65; i++) await h.signal(candidate(i));
    await h.answer();
    expect(h.peer.candidates).toEqual([]);
    await h.context();
    expect(h.peer.candidates.map(([c]) => c)).toEqual(
      Array.from({ length: 64 }, (_, i) => candidate(i).candidate),
    );
  });

  it('adds later ones at once, skips empty ones and survives a refused one', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.signal(candidate(1));
    await h.answer();
    h.peer.refuseCandidate = (c) => c === candidate(1).candidate || c === candidate(3).candidate;
    await h.context();
    await h.signal({ ...candidate(2), sdp_mid: null, sdp_mline_index: null });
    await h.signal({ ...candidate(0), candidate: '' });
    await h.signal(candidate(3));
    expect(h.peer.candidates).toEqual([[candidate(2).candidate, null, null]]);
    expect(h.ending).toBeUndefined();
  });

  it('forgets the buffer when the transport is torn down', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.signal(candidate(1));
    await h.signal({
      type: 'reauthorization_required',
      session_id: SESSION,
      reason: 'reconnection',
    });
    await h.authorize();
    await h.answer();
    await h.context();
    expect(h.peer.candidates).toEqual([]);
  });
});

describe('the renewal deadline', () => {
  it('sends release-all once, hides the picture and drops input until the next activation', async () => {
    const h = await Harness.start();
    await h.activate({ renewAfter: 30 });
    const video = stream('desk');
    h.peer.emit({ type: 'track', stream: video });
    await h.settle();
    await h.clock.advance(29_999);
    expect(h.peer.control).toEqual([]);
    await h.clock.advance(1);
    expect(h.peer.control).toEqual([RELEASE_ALL]);
    expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true });
    expect(h.videos).toEqual([video, null]);

    await h.clock.advance(5000);
    h.orchestrator.input({ t: 'k', down: true, code: 'KeyA' });
    await h.settle();
    expect(h.peer.control).toEqual([RELEASE_ALL]);

    // A renewal round before activation still counts as suspended input.
    await h.reauthorize({ renewAfter: 30 });
    expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true });
    await h.answer();
    await h.context();
    expect(h.state?.kind).toBe('active');
    expect(h.videos).toEqual([video, null, video]);
    h.orchestrator.input({ t: 'k', down: true, code: 'KeyA' });
    await h.settle();
    expect(h.peer.control).toEqual([RELEASE_ALL, '{"t":"k","down":true,"code":"KeyA"}']);
  });

  it('does not apply before the session is live', async () => {
    const h = await Harness.start();
    await h.authorize({ renewAfter: 1 });
    await h.answer();
    await h.context();
    await h.clock.advance(5000);
    expect(h.peer.control).toEqual([]);
    expect(h.state).toEqual({ kind: 'negotiating' });
    // Live at last, but past its deadline: suspended at once, not a tick later.
    await h.connect();
    expect(h.states.slice(-2).map((s) => s.kind)).toEqual(['active', 'renewing']);
    expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true });
    expect(h.peer.control).toEqual([RELEASE_ALL]);
  });

  it('counts renew_by − iat from receipt, whatever the clocks say', async () => {
    const h = await Harness.start();
    h.clock.wall += 50;
    await h.activate({ iat: h.clock.unixSeconds() - 50, renewAfter: 70 });
    await h.clock.advance(69_999);
    expect(h.peer.control).toEqual([]);
    await h.clock.advance(1);
    expect(h.peer.control).toEqual([RELEASE_ALL]);
  });
});
