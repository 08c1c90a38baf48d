// Offer rounds and peer connections: a reply is paired with its answer by the
// nonces it names, a late genuine reply to a replaced round is ignored, and
// nothing of an earlier peer connection or round is taken for the current one.
import { describe, expect, it } from 'vitest';
import { AGENT_FP, ANSWER_SDP, bytes, sdpWith, SESSION } from './orchestrator-fixtures';
import { Harness } from './orchestrator-harness';
import {
  MAX_RETIRED_NONCES,
  MAX_ROUND_ANSWERS,
  OfferRound,
  RetiredNonces,
} from './orchestrator-round';

const operatorContexts = (h: Harness) => h.signaling.ofType('session_context');

/** The agent's whole reply to the offer just sent: its answer, then its context. */
async function reply(h: Harness) {
  const nonceOperator = h.nonce();
  const ref = h.lastRef!;
  const nonceAgent = bytes(16, 0x60 + h.offers.length);
  return {
    send: async () => {
      await h.answer(ANSWER_SDP, nonceAgent);
      await h.sendContext(
        await h.contextText({ nonceOperator, nonceAgent, authorizationRef: ref }),
      );
    },
  };
}

describe('offer rounds', () => {
  it('keeps a session live when the reply to the first of two back-to-back renewals comes late', async () => {
    const h = await Harness.start();
    await h.activate();
    await h.reauthorize();
    const late = await reply(h); // signed under the renewal the next one replaces
    await h.reauthorize();
    const current = await reply(h);
    await late.send();
    expect(h.ending).toBeUndefined();
    expect(operatorContexts(h)).toHaveLength(1); // only the first activation's
    await current.send();
    expect(h.ending).toBeUndefined();
    expect(h.state?.kind).toBe('active');
    expect(operatorContexts(h)).toHaveLength(2);
  });

  it.each([
    {
      name: 'a reply to a pending offer',
      nonce: (h: Harness) => h.nonce(),
      ending: undefined,
      phase: 'await_dtls',
    },
    {
      name: 'a reply to an offer never sent',
      nonce: () => bytes(16, 0x77),
      ending: 'local authorization_invalid',
      phase: 'await_answer',
    },
  ])('$name: ended $ending', async ({ nonce, ending, phase }) => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    await h.context({ nonceOperator: nonce(h) });
    expect(h.ending).toBe(ending);
    if (!ending) expect(h.phase).toBe(phase);
  });

  it('pairs the context with the answer it names, which may have come later', async () => {
    const h = await Harness.start();
    await h.authorize();
    const first = bytes(16, 0x51);
    const second = bytes(16, 0x52);
    await h.answer(ANSWER_SDP, first);
    await h.answer(ANSWER_SDP, second);
    await h.context({ nonceAgent: second });
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe('await_dtls');
    expect(h.peer.answers).toEqual([ANSWER_SDP]);
  });

  it('keeps the first answer for a nonce: a second one with another SDP changes nothing', async () => {
    const h = await Harness.start();
    await h.authorize();
    const nonce = bytes(16, 0x51);
    await h.answer(ANSWER_SDP, nonce);
    await h.answer(sdpWith(AGENT_FP, 'other'), nonce);
    await h.context({ nonceAgent: nonce });
    expect(h.ending).toBeUndefined();
    expect(h.peer.answers).toEqual([ANSWER_SDP]);
  });

  it('drops a late answer of an earlier peer connection without harm', async () => {
    const h = await Harness.start();
    await h.activate();
    await h.reauthorize();
    await h.answer(sdpWith(AGENT_FP, 'an old connection'), bytes(16, 0x56));
    expect(h.ending).toBeUndefined();
    await h.answer();
    await h.context();
    expect(h.state?.kind).toBe('active');
  });

  it('holds a context until the answer it names comes', async () => {
    const h = await Harness.start();
    await h.authorize();
    const nonceAgent = bytes(16, 0x53);
    await h.answer(ANSWER_SDP, bytes(16, 0x54)); // another answer: not the one it names
    await h.sendContext(await h.contextText({ nonceAgent }));
    expect(h.phase).toBe('await_answer');
    await h.answer(ANSWER_SDP, nonceAgent);
    expect(h.phase).toBe('await_dtls');
  });

  it('ends a round that never pairs at its step deadline', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    await h.sendContext(await h.contextText({ nonceAgent: bytes(16, 0x55) }));
    await h.clock.advance(60_000);
    expect(h.ending).toBe('local negotiation_failed');
  });
});

describe('what belongs to one peer connection or one round', () => {
  it('keeps a live session past the establish deadline', async () => {
    const h = await Harness.start();
    await h.activate();
    await h.clock.advance(181_000);
    expect(h.ending).toBeUndefined();
  });

  it('negotiates a new peer connection afresh after a re-authorization before activation', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    await h.context(); // answer applied and the agent's fingerprint bound to the first peer
    await h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'periodic' });
    await h.authorize();
    expect(h.peers).toHaveLength(2);
    // The new peer connection gets another answer, with another certificate.
    const fp = bytes(32, 0xb2);
    const sdp = sdpWith(fp, 'second peer');
    await h.answer(sdp);
    await h.context({ answerSdp: sdp, dtlsAgent: { algorithm: 'sha-256', fingerprint: fp } });
    expect(h.ending).toBeUndefined();
    expect(h.peer.answers).toEqual([sdp]);
    await h.connect();
    expect(h.state?.kind).toBe('active');
  });

  it('never takes a context for an offer of a round a newer authorization replaced', async () => {
    const h = await Harness.start();
    await h.authorize();
    const old = h.nonce();
    await h.authorize(); // pushed before any reply: a new round
    await h.answer();
    // Named under the new authorization, but for the old round's offer.
    await h.context({ nonceOperator: old });
    expect(h.ending).toBeUndefined();
    expect(h.phase).toBe('await_answer');
    expect(operatorContexts(h)).toEqual([]);
    // Its answer went with it: the offer goes out again, and the reply to it is taken.
    await h.clock.advance(2000);
    expect(h.offers).toHaveLength(3);
    await h.answer();
    await h.context();
    expect(h.phase).toBe('await_dtls');
  });

  it('waits for the new peer connection’s own DTLS, not the old one’s', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.connect(); // the first peer's DTLS came up before any context
    await h.signal({ type: 'reauthorization_required', session_id: SESSION, reason: 'periodic' });
    await h.authorize();
    await h.answer();
    await h.context();
    expect(h.phase).toBe('await_dtls');
    expect(h.state?.kind).toBe('negotiating');
    await h.connect();
    expect(h.state?.kind).toBe('active');
  });
});

describe('one round', () => {
  it('forgets only the answer a late context names', () => {
    const round = new OfferRound();
    round.keepAnswer(bytes(16, 1), 'current');
    round.dropAnswer(bytes(16, 9)); // an answer this round never had
    expect(round.answerFor(bytes(16, 1))?.sdp).toBe('current');
    round.dropAnswer(bytes(16, 1));
    expect([round.answerFor(bytes(16, 1)), round.answered]).toEqual([undefined, false]);
  });
});

describe('bounds', () => {
  it('keeps at most 16 answers a round and 64 retired nonces, the oldest going first', () => {
    const round = new OfferRound();
    for (let i = 0; i < MAX_ROUND_ANSWERS + 1; i++) round.keepAnswer(bytes(16, i), `sdp ${i}`);
    expect(round.answerFor(bytes(16, 0))).toBeUndefined();
    expect(round.answerFor(bytes(16, 1))?.sdp).toBe('sdp 1');
    expect(round.answerFor(bytes(16, MAX_ROUND_ANSWERS))?.sdp).toBe(`sdp ${MAX_ROUND_ANSWERS}`);

    const retired = new RetiredNonces();
    for (let r = 0; r < 5; r++) {
      const old = new OfferRound();
      for (let i = 0; i < 16; i++) old.offer(bytes(16, r * 16 + i), 0);
      retired.retire(old);
    }
    expect(retired.includes(bytes(16, 15))).toBe(false); // the first round's, pushed out
    expect(retired.includes(bytes(16, 16))).toBe(true);
    expect(retired.includes(bytes(16, 79))).toBe(true);
    expect(MAX_RETIRED_NONCES).toBe(64);
  });
});
