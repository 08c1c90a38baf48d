import { describe, expect, it } from 'vitest';
import { base64urlDecode, base64urlEncode, verifySessionContext } from '../signing';
import type { Phase } from './orchestrator';
import {
  AGENT_FP,
  ANSWER_SDP,
  SESSION,
  T0,
  bytes,
  operatorKey,
  sdpWith,
} from './orchestrator-fixtures';
import { Harness, stream } from './orchestrator-harness';
import { OTHER_SESSION } from './test-support';

describe('a session from authorization to its end', () => {
  it('negotiates, activates, shows the picture and ends at the operator’s request', async () => {
    const h = await Harness.start();
    expect(h.states).toEqual([{ kind: 'awaiting_authorization' }]);

    await h.authorize();
    expect(h.peers).toHaveLength(1);
    expect(h.offers).toEqual([
      {
        type: 'sdp_offer',
        session_id: SESSION,
        sdp: h.peer.offerSdp,
        nonce_operator: base64urlEncode(bytes(16, 0x60)),
      },
    ]);
    expect(h.state).toEqual({ kind: 'negotiating' });

    await h.answer();
    await h.context();
    expect(h.phase).toBe('await_dtls');
    expect(h.peer.answers).toEqual([ANSWER_SDP]);
    const [mine] = h.signaling.ofType('session_context');
    expect(mine).toMatchObject({ session_id: SESSION, role: 'operator' });
    const signed = verifySessionContext(
      base64urlDecode(mine!.cose_sign1),
      'operator',
      operatorKey.publicKey,
      T0,
    );
    expect(signed.context.permissions).toEqual(['keyboard', 'mouse', 'view']);

    await h.connect();
    expect(h.state).toEqual({ kind: 'active', permissions: ['keyboard', 'mouse', 'view'] });
    const video = stream('desk');
    h.peer.emit({ type: 'track', stream: video });
    await h.settle();
    expect(h.videos).toEqual([video]);

    const endAt = h.clock.now();
    h.orchestrator.end();
    await h.settle();
    expect(h.outcome).toBeUndefined();
    expect(await h.ended()).toStrictEqual({
      reason: { kind: 'local', reason: 'ended_by_operator' },
      wasActive: true,
    });
    expect(h.signaling.times.slice(-2)).toEqual([
      { what: 'session_end', at: endAt },
      { what: 'shutdown', at: endAt + 100 },
    ]);
    expect(h.signaling.sent.at(-1)).toEqual({
      type: 'session_end',
      session_id: SESSION,
      reason: 'ended_by_operator',
    });
    expect(h.peer.closed).toBe(1);
    expect(h.videos.at(-1)).toBeNull();
    expect(h.state).toEqual({
      kind: 'ended',
      reason: { kind: 'local', reason: 'ended_by_operator' },
    });
  });

  it('reports a state only when it changes', async () => {
    const h = await Harness.start();
    await h.event({ type: 'down', reason: 'closed', code: 1006 });
    await h.event({ type: 'down', reason: 'closed', code: 1006 });
    // The first connection's up reports nothing; a reconnection's does.
    await h.event({ type: 'up', reconnected: false });
    expect(h.state).toEqual({ kind: 'reconnecting' });
    await h.event({ type: 'up', reconnected: true });
    expect(h.states).toEqual([
      { kind: 'awaiting_authorization' },
      { kind: 'reconnecting' },
      { kind: 'renewing', inputSuspended: false },
    ]);
  });

  it('runs once', async () => {
    const h = await Harness.start();
    await expect(h.orchestrator.run(h.signaling)).rejects.toThrow('sessão já em execução');
    expect(h.ending).toBeUndefined();
  });

  it('takes only the first answer of a round', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    const first = h.answerNonce;
    await h.answer(sdpWith(AGENT_FP, 'second'));
    h.answerNonce = first;
    await h.context();
    expect(h.phase).toBe('await_dtls');
    expect(h.peer.answers).toEqual([ANSWER_SDP]);
  });

  it.each([
    { name: "the operator's own context", role: 'operator' as const, after: 'answer' },
    { name: 'an agent context once the round is done', role: 'agent' as const, after: 'context' },
  ])('ignores $name', async ({ role, after }) => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    const text = await h.contextText();
    if (after === 'context') await h.sendContext(text);
    await h.signal({ type: 'session_context', session_id: SESSION, role, cose_sign1: text });
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe(after === 'context' ? 'await_dtls' : 'await_answer');
  });

  it('waits on for an authorization when asked to re-authorize before any came', async () => {
    const h = await Harness.start();
    await h.signal({
      type: 'reauthorization_required',
      session_id: SESSION,
      reason: 'reconnection',
    });
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe('await_authz');
  });

  it('handles only messages of its own session', async () => {
    const h = await Harness.start();
    await h.signal({ type: 'session_end', session_id: OTHER_SESSION, reason: 'ended_by_admin' });
    await h.signal({ type: 'error', code: 'qualquer', trace_id: 'abcdefgh', session_id: SESSION });
    expect(h.outcome).toBeUndefined();
  });

  it('reports how the first activation went once the session ends', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.signal({ type: 'session_end', session_id: SESSION, reason: 'consent_rejected' });
    expect(h.outcome).toEqual({
      reason: { kind: 'remote', reason: 'consent_rejected' },
      wasActive: false,
    });
  });
});

type Step = (h: Harness) => Promise<void>;
const none: Step = async () => {};
const authorized: Step = (h) => h.authorize();
const answered: Step = async (h) => {
  await h.authorize();
  await h.answer();
};
const awaitingDtls: Step = async (h) => {
  await answered(h);
  await h.context();
};
const live: Step = (h) => h.activate();

interface Transition {
  name: string;
  setup: Step;
  from: Phase;
  act: Step;
  to: Phase;
  check?: (h: Harness) => void;
}

const transitions: Transition[] = [
  {
    name: 'authorization while not live creates the peer and sends its offer',
    setup: none,
    from: 'await_authz',
    act: authorized,
    to: 'await_answer',
    check: (h) => {
      expect(h.peers).toHaveLength(1);
      expect(h.offers).toHaveLength(1);
      expect(h.state).toEqual({ kind: 'negotiating' });
    },
  },
  {
    name: 'authorization while live sends the same offer with a fresh nonce',
    setup: live,
    from: 'active',
    act: (h) => h.reauthorize(),
    to: 'await_answer',
    check: (h) => {
      expect(h.peers).toHaveLength(1);
      expect(h.offers.map((o) => o.sdp)).toEqual([h.peer.offerSdp, h.peer.offerSdp]);
      expect(h.nonce(1)).not.toEqual(h.nonce(0));
      expect(h.state).toEqual({ kind: 'renewing', inputSuspended: false });
    },
  },
  {
    name: 'authorization in await_answer starts a new round on the same peer',
    setup: authorized,
    from: 'await_answer',
    act: authorized,
    to: 'await_answer',
    check: (h) => {
      expect(h.peers).toHaveLength(1);
      expect(h.peer.offers).toBe(1);
      expect(h.offers).toHaveLength(2);
    },
  },
  {
    name: 'authorization in await_dtls keeps the peer and its applied answer',
    setup: awaitingDtls,
    from: 'await_dtls',
    act: authorized,
    to: 'await_answer',
    check: (h) => {
      expect(h.peers).toHaveLength(1);
      expect(h.peer.answers).toHaveLength(1);
    },
  },
  {
    name: 'the first answer of a round is kept, not applied',
    setup: authorized,
    from: 'await_answer',
    act: (h) => h.answer(),
    to: 'await_answer',
    check: (h) => expect(h.peer.answers).toEqual([]),
  },
  {
    name: 'the verified context while not live applies the answer and waits for DTLS',
    setup: answered,
    from: 'await_answer',
    act: (h) => h.context(),
    to: 'await_dtls',
    check: (h) => {
      expect(h.peer.answers).toEqual([ANSWER_SDP]);
      expect(h.signaling.ofType('session_context')).toHaveLength(1);
    },
  },
  {
    name: 'the verified context while live activates at once without applying again',
    setup: async (h) => {
      await live(h);
      await h.reauthorize();
      await h.answer();
    },
    from: 'await_answer',
    act: (h) => h.context(),
    to: 'active',
    check: (h) => {
      expect(h.peer.answers).toHaveLength(1);
      expect(h.signaling.ofType('session_context')).toHaveLength(2);
      expect(h.state).toEqual({ kind: 'active', permissions: ['keyboard', 'mouse', 'view'] });
    },
  },
  {
    name: 'DTLS up activates',
    setup: awaitingDtls,
    from: 'await_dtls',
    act: (h) => h.connect(),
    to: 'active',
    check: (h) =>
      expect(h.state).toEqual({ kind: 'active', permissions: ['keyboard', 'mouse', 'view'] }),
  },
  {
    name: 'a periodic re-authorization request while live keeps the transport',
    setup: live,
    from: 'active',
    act: (h) =>
      h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'periodic' }),
    to: 'await_authz',
    check: (h) => {
      expect(h.peer.closed).toBe(0);
      expect(h.state).toEqual({ kind: 'renewing', inputSuspended: false });
    },
  },
  {
    name: 'a permissions change while live suspends input',
    setup: live,
    from: 'active',
    act: (h) =>
      h.signal({
        type: 'reauthorization_required',
        session_id: SESSION,
        reason: 'permissions_changed',
      }),
    to: 'await_authz',
    check: (h) => expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true }),
  },
  {
    name: 'a re-authorization request while not live tears the transport down',
    setup: awaitingDtls,
    from: 'await_dtls',
    act: (h) =>
      h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'reconnection' }),
    to: 'await_authz',
    check: (h) => {
      expect(h.peer.closed).toBe(1);
      expect(h.state).toEqual({ kind: 'awaiting_authorization' });
    },
  },
  {
    name: 'a tick 2 s after the offer without an answer sends it again',
    setup: authorized,
    from: 'await_answer',
    act: (h) => h.clock.advance(2000),
    to: 'await_answer',
    check: (h) => expect(h.offers).toHaveLength(2),
  },
  {
    name: 'a tick past the renewal deadline suspends without changing the phase',
    setup: live,
    from: 'active',
    act: (h) => h.clock.advance(60_000),
    to: 'active',
    check: (h) => expect(h.state).toEqual({ kind: 'renewing', inputSuspended: true }),
  },
  {
    name: 'an answer before any authorization is ignored',
    setup: none,
    from: 'await_authz',
    act: (h) => h.answer(),
    to: 'await_authz',
  },
  {
    name: 'an answer while waiting for DTLS is ignored',
    setup: awaitingDtls,
    from: 'await_dtls',
    act: (h) => h.answer(sdpWith(AGENT_FP, 'changed')),
    to: 'await_dtls',
  },
  {
    name: 'DTLS up again while active changes nothing',
    setup: live,
    from: 'active',
    act: (h) => h.connect(),
    to: 'active',
  },
];

describe('phase transitions', () => {
  it.each(transitions)('$from: $name', async ({ setup, from, act, to, check }) => {
    const h = await Harness.start();
    await setup(h);
    expect(h.phase).toBe(from);
    await act(h);
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe(to);
    check?.(h);
  });
});
