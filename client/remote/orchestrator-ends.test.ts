import { describe, expect, it, onTestFinished } from 'vitest';
import { base64urlEncode, keyId, type CborValue } from '../signing';
import type { SignalingEvent, StopReason } from './f5-client';
import {
  AGENT_FP,
  ANSWER_SDP,
  DEVICE_ID,
  SESSION,
  T0,
  agentKey,
  bytes,
  relayGrant,
  sdpWith,
} from './orchestrator-fixtures';
import { Harness } from './orchestrator-harness';
import type { RelayClient } from './orchestrator-ports';
import type { RelayGrant } from './relay-credentials';

type Step = (h: Harness) => Promise<void> | void;

interface EndRow {
  name: string;
  setup?: Step;
  act: Step;
  reason: unknown;
  diagnostic?: string;
  /** A local end sends session_end and pauses 100 ms before signaling closes. */
  local: boolean;
}

const live: Step = (h) => h.activate();
const stopped =
  (event: StopReason): Step =>
  (h) =>
    h.event({ type: 'stopped', ...event } as SignalingEvent);

const ends: EndRow[] = [
  {
    name: 'the operator ends',
    act: (h) => h.orchestrator.end(),
    reason: { kind: 'local', reason: 'ended_by_operator' },
    local: true,
  },
  {
    name: 'the server ends with its reason',
    setup: live,
    act: (h) => h.signal({ type: 'session_end', session_id: SESSION, reason: 'ended_by_admin' }),
    reason: { kind: 'remote', reason: 'ended_by_admin' },
    local: false,
  },
  {
    name: 'the signaling is taken over',
    act: stopped({ reason: 'superseded' }),
    reason: { kind: 'superseded' },
    local: false,
  },
  {
    name: 'the signaling closes after a session_end',
    act: stopped({ reason: 'session_ended' }),
    reason: { kind: 'signaling_lost', message: 'sinalização fechada depois do fim' },
    diagnostic: 'sinalização fechada depois do fim',
    local: false,
  },
  {
    name: 'the signaling client is shut down',
    act: stopped({ reason: 'shutdown' }),
    reason: { kind: 'signaling_lost', message: 'encerrada' },
    diagnostic: 'encerrada',
    local: false,
  },
  {
    name: 'the signaling client gives up',
    act: stopped({ reason: 'gave_up', message: 'janela de reconexão vencida' }),
    reason: { kind: 'signaling_lost', message: 'janela de reconexão vencida' },
    diagnostic: 'janela de reconexão vencida',
    local: false,
  },
  {
    name: 'the agent closes the live peer connection',
    setup: live,
    act: (h) => h.peer.emit({ type: 'closed', reason: 'remote' }),
    reason: { kind: 'remote', reason: 'ended_by_agent' },
    local: false,
  },
  {
    name: 'a live connection reported failed',
    setup: live,
    act: (h) => h.peer.emit({ type: 'closed', reason: 'failed' }),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'conexão par fechada (failed)',
    local: true,
  },
  {
    name: 'the peer connection fails before activation',
    setup: async (h) => {
      await h.authorize();
      await h.answer();
      await h.context();
    },
    act: (h) => h.peer.emit({ type: 'closed', reason: 'failed' }),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'conexão par fechada (failed)',
    local: true,
  },
  {
    name: 'a connection closed as remote before activation',
    setup: (h) => h.authorize(),
    act: (h) => h.peer.emit({ type: 'closed', reason: 'remote' }),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'conexão par fechada (remote)',
    local: true,
  },
  {
    name: 'an authorization that does not verify',
    act: (h) =>
      h.signal({
        type: 'authorization',
        session_id: SESSION,
        cose_sign1: base64urlEncode(bytes(40, 1)),
      }),
    reason: { kind: 'local', reason: 'authorization_invalid' },
    diagnostic: 'verificação: cbor_decode: CBOR inválido: dados após o item',
    local: true,
  },
  {
    name: 'an authorization for another device',
    act: (h) => h.authorize({ labels: { 12: deviceMap(1, bytes(16, 1)) } }),
    reason: { kind: 'local', reason: 'authorization_invalid' },
    diagnostic: 'device_id diverge',
    local: true,
  },
  {
    name: 'the same authorization twice',
    setup: (h) => h.authorize({ authzId: bytes(16, 0x70) }),
    act: (h) => h.authorize({ authzId: bytes(16, 0x70) }),
    reason: { kind: 'local', reason: 'authorization_invalid' },
    diagnostic: 'authz_id já aceito',
    local: true,
  },
  {
    name: 'an authorization behind the device epoch seen',
    setup: (h) => h.authorize({ labels: { 12: deviceMap(5) } }),
    act: (h) => h.authorize({ labels: { 12: deviceMap(4) } }),
    reason: { kind: 'local', reason: 'authorization_invalid' },
    diagnostic: 'device_epoch abaixo da marca',
    local: true,
  },
  {
    name: 'a renewal not chained to the authorization in force',
    setup: live,
    act: (h) => h.authorize({ prevAuthzId: bytes(16, 0x7f) }),
    reason: { kind: 'local', reason: 'authorization_invalid' },
    diagnostic: 'prev_authz_id não é a autorização em vigor',
    local: true,
  },
  {
    name: 'a renewal answer that differs from the applied one',
    setup: async (h) => {
      await live(h);
      await h.reauthorize();
    },
    act: async (h) => {
      await h.answer(sdpWith(AGENT_FP, 'other'));
      await h.context({ answerSdp: sdpWith(AGENT_FP, 'other') });
    },
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'SDP da resposta mudou',
    local: true,
  },
  {
    name: 'an offer the peer cannot create',
    act: async (h) => {
      h.onPeer = (p) => (p.failOffer = true);
      await h.authorize();
    },
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'oferta: oferta recusada',
    local: true,
  },
  {
    name: 'an answer the peer refuses',
    setup: async (h) => {
      await h.authorize();
      await h.answer();
      h.peer.failAnswer = true;
    },
    act: (h) => h.context(),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'resposta: resposta recusada',
    local: true,
  },
  {
    name: 'a handler failure (input that cannot be encoded)',
    setup: live,
    act: (h) => h.orchestrator.input({ t: 'm', seq: 1, x: Number.NaN, y: 0 }),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'número não finito não é serializável',
    local: true,
  },
  {
    name: 'a message that breaks the signaling schema when sent',
    setup: (h) => h.authorize(),
    act: (h) =>
      h.peer.emit({
        type: 'local_candidate',
        candidate: 'c'.repeat(1025),
        sdpMid: '0',
        sdpMLineIndex: 0,
      }),
    reason: { kind: 'local', reason: 'negotiation_failed' },
    diagnostic: 'ice_candidate: campo candidate ausente ou inválido',
    local: true,
  },
];

function deviceMap(epoch: number, deviceId = DEVICE_ID): Map<number, CborValue> {
  return new Map<number, CborValue>([
    [1, deviceId],
    [2, keyId(agentKey.publicKey)],
    [3, epoch],
  ]);
}

describe('ends', () => {
  it.each(ends)('$name', async (row) => {
    const h = await Harness.start();
    await row.setup?.(h);
    const sentBefore = h.signaling.sent.length;
    const at = h.clock.now();
    await row.act(h);
    await h.settle();
    if (row.local) {
      expect(h.outcome).toBeUndefined();
      await h.clock.advance(99);
      expect(h.outcome).toBeUndefined();
      await h.clock.advance(1);
    }
    expect(h.outcome?.reason).toEqual(row.reason);
    expect(h.outcome?.diagnostic).toBe(row.diagnostic);
    const endsSent = h.signaling.sent.slice(sentBefore).filter((m) => m.type === 'session_end');
    expect(endsSent).toEqual(
      row.local
        ? [
            {
              type: 'session_end',
              session_id: SESSION,
              reason: (row.reason as { reason: string }).reason,
            },
          ]
        : [],
    );
    expect(h.signaling.times.at(-1)).toEqual({ what: 'shutdown', at: at + (row.local ? 100 : 0) });
    expect(h.signaling.shutdowns).toBe(1);
    expect(h.state).toEqual({ kind: 'ended', reason: row.reason });
    for (const p of h.peers) expect(p.closed).toBeLessThanOrEqual(1);
  });

  it('closes the peer connection at the end unless the peer closed itself', async () => {
    const a = await Harness.start();
    await a.activate();
    a.orchestrator.end();
    await a.ended();
    expect(a.peer.closed).toBe(1);

    const b = await Harness.start();
    await b.activate();
    b.peer.emit({ type: 'closed', reason: 'remote' });
    await b.settle();
    expect(b.peer.closed).toBe(0);
  });

  it('accepts no events once ended', async () => {
    const h = await Harness.start();
    await h.event({ type: 'stopped', reason: 'superseded' });
    const states = h.states.length;
    await h.authorize();
    h.orchestrator.end();
    await h.clock.advance(1000);
    expect(h.states).toHaveLength(states);
    expect(h.peers).toHaveLength(0);
    expect(h.signaling.sent).toEqual([]);
  });

  it('loses a local session_end quietly when no connection is open', async () => {
    const h = await Harness.start();
    h.signaling.open = false;
    h.orchestrator.end();
    expect((await h.ended())?.reason).toEqual({ kind: 'local', reason: 'ended_by_operator' });
  });

  it('reports an ended session whose screen callback fails', async () => {
    const h = await Harness.start();
    await h.activate();
    h.failScreen = true;
    h.peer.emit({ type: 'closed', reason: 'remote' });
    await h.settle();
    expect(h.outcome).toMatchObject({
      reason: { kind: 'remote', reason: 'ended_by_agent' },
      wasActive: true,
    });
  });
});

describe('peer connection generations', () => {
  it('drops events of a peer connection torn down, so a stale DTLS up activates nothing', async () => {
    const h = await Harness.start();
    await h.authorize();
    const old = h.peer;
    await h.signal({
      type: 'reauthorization_required',
      session_id: SESSION,
      reason: 'reconnection',
    });
    await h.authorize();
    expect(h.peers).toHaveLength(2);
    old.emit({ type: 'connected' });
    old.emit({ type: 'closed', reason: 'failed' });
    await h.settle();
    await h.answer();
    await h.context();
    expect(h.phase).toBe('await_dtls');
    expect(h.ending).toBeUndefined();
  });

  it('drops an event of the old peer connection queued before the teardown was handled', async () => {
    const h = await Harness.start();
    await h.authorize();
    const old = h.peer;
    h.orchestrator.onSignal({
      type: 'message',
      message: { type: 'reauthorization_required', session_id: SESSION, reason: 'reconnection' },
    });
    old.emit({ type: 'closed', reason: 'failed' });
    await h.settle();
    expect(h.ending).toBeUndefined();
    expect(h.state).toEqual({ kind: 'awaiting_authorization' });
  });

  it('activates a session not yet live whose DTLS came up during a later round', async () => {
    const h = await Harness.start();
    await h.authorize();
    await h.answer();
    await h.context();
    await h.authorize();
    await h.connect();
    expect(h.phase).toBe('await_answer');
    await h.answer();
    await h.context();
    expect(h.state).toEqual({ kind: 'active', permissions: ['keyboard', 'mouse', 'view'] });
  });
});

describe('relay credentials', () => {
  const hanging = () => {
    const pending: { resolve: (g: RelayGrant) => void; reject: (e: Error) => void }[] = [];
    const relay: RelayClient = {
      credentials: () => new Promise((resolve, reject) => pending.push({ resolve, reject })),
    };
    return { relay, pending };
  };
  const GRANT = relayGrant(Date.UTC(2030, 0, 1));

  it('asks with the authorization text and gives the peer connection its servers', async () => {
    const h = await Harness.start();
    await h.authorize();
    expect(h.relayCalls).toHaveLength(1);
    expect(h.relayCalls[0]).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(h.peer.relayServers).toEqual(GRANT.iceServers);
  });

  it('waits at most 3 s, then creates the peer connection without relay servers', async () => {
    const { relay } = hanging();
    const h = await Harness.start({ relay });
    await h.authorize();
    await h.clock.advance(2999);
    expect(h.peers).toHaveLength(0);
    await h.clock.advance(1);
    expect(h.peer.relayServers).toEqual([]);
  });

  it('hands a late grant to the peer connection', async () => {
    const { relay, pending } = hanging();
    const h = await Harness.start({ relay });
    await h.authorize();
    await h.clock.advance(3000);
    pending[0]!.resolve(GRANT);
    await h.settle();
    expect(h.peer.iceServerUpdates).toEqual([GRANT.iceServers]);
  });

  it('ignores the grant of an older request and a failed request', async () => {
    const { relay, pending } = hanging();
    const h = await Harness.start({ relay });
    await h.authorize();
    await h.clock.advance(3000);
    await h.authorize();
    pending[0]!.resolve(GRANT);
    pending[1]!.reject(new Error('F7 inacessível'));
    await h.settle();
    expect(h.peer.iceServerUpdates).toEqual([]);
    expect(h.ending).toBeUndefined();
  });

  it('goes on, with nothing left unhandled, when the peer connection refuses a late grant', async () => {
    const unhandled: unknown[] = [];
    const listener = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', listener);
    onTestFinished(() => void process.off('unhandledRejection', listener));
    const { relay, pending } = hanging();
    const h = await Harness.start({ relay });
    await h.authorize();
    await h.clock.advance(3000);
    h.peer.setIceServers = () => {
      throw new Error('configuração recusada');
    };
    await h.authorize();
    pending[1]!.resolve(GRANT);
    await h.settle();
    await h.answer();
    await h.context();
    expect(h.phase).toBe('await_dtls');
    expect(unhandled).toEqual([]);
  });

  it('ignores a grant that arrives after the end', async () => {
    const { relay, pending } = hanging();
    const h = await Harness.start({ relay });
    await h.authorize();
    await h.clock.advance(3000);
    h.orchestrator.end();
    await h.ended();
    pending[0]!.resolve(GRANT);
    await h.settle();
    expect(h.peer.iceServerUpdates).toEqual([]);
  });

  it.each([
    {
      name: 'an expired grant',
      relay: { credentials: async () => relayGrant(Date.UTC(2020, 0, 1)) },
    },
    // FakeClock's wall clock at time 0: a grant expiring at this very second is over.
    { name: 'a grant expiring now', relay: { credentials: async () => relayGrant(T0 * 1000) } },
    {
      name: 'a failed request',
      relay: { credentials: async () => Promise.reject(new Error('F7 respondeu 403')) },
    },
    { name: 'no relay client', relay: undefined },
  ])(
    'without usable credentials ($name) the peer connection has no relay servers',
    async ({ relay }) => {
      const h = await Harness.start({ relay });
      await h.authorize();
      expect(h.peer.relayServers).toEqual([]);
      expect(h.ending).toBeUndefined();
    },
  );
});
