import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { base64urlEncode, type VerifiedSessionAuthz } from '../signing';
import { F2Error, SessionStartError } from './errors';
import type { SignalingClientOptions } from './f5-client';
import type { SignalingMessage } from './f5-schema';
import type { SignalingGrant } from './grant';
import {
  AGENT_NONCE,
  ANSWER_SDP,
  DEVICE_ID,
  FakePeer,
  FakeSignaling,
  REQUEST_ID,
  SESSION,
  SESSION_ID,
  agentContext,
  agentContextText,
  authzRecord,
  bytes,
  countingRandom,
  fakeControl,
  fingerprintOf,
  identity,
  relayGrant,
} from './orchestrator-fixtures';
import type { PeerSettings, UiState } from './orchestrator-ports';
import {
  startRemoteSession,
  type SessionApi,
  type StartSessionOptions,
} from './orchestrator-start';
import type { HostSession, HostSessionRequest } from './session-api';
import { FakeClock, SIGNALING_URL, flush, grant } from './test-support';

const STUN = [{ urls: ['stun:stun.lab.localhost:3478'] }];
const RELAY = relayGrant(Date.UTC(2030, 0, 1));

function setup(over: Partial<StartSessionOptions> = {}, answer: Partial<HostSession> = {}) {
  const clock = new FakeClock();
  const calls = {
    start: [] as { token: string; request: HostSessionRequest }[],
    cancel: [] as string[],
    signalingToken: [] as string[],
    audiences: [] as string[],
  };
  const settings: PeerSettings[] = [];
  const peers: FakePeer[] = [];
  const states: UiState[] = [];
  let token: string | undefined = 'token-1';
  let signalingOptions: SignalingClientOptions | undefined;
  const signaling = new FakeSignaling(() => clock.now());
  let cancelFails = false;
  let tokenFailure: Error | undefined;
  let sessionRead: Record<string, unknown> | Error = {};
  const api: SessionApi = {
    startHostSession: async (t, _identity, request) => {
      calls.start.push({ token: t, request });
      return {
        sessionId: SESSION_ID,
        operatorRequestId: REQUEST_ID,
        state: 'pending',
        signaling: grant(),
        permissions: [...request.permissions],
        ...answer,
      };
    },
    cancelSession: async (t, _id, o) => {
      calls.cancel.push(o?.keepalive ? `${t} keepalive` : t);
      if (cancelFails) throw new F2Error(500);
      return {};
    },
    getSession: async () => {
      if (sessionRead instanceof Error) throw sessionRead;
      return sessionRead;
    },
    signalingToken: async (t) => {
      calls.signalingToken.push(t);
      if (tokenFailure) throw tokenFailure;
      return grant(bytes(32, 9));
    },
  };
  const options: StartSessionOptions = {
    api,
    accessToken: () => token,
    identity,
    directory: {
      ensureFresh: async () => {},
      verify: async (_bytes, audience, now): Promise<VerifiedSessionAuthz> => {
        calls.audiences.push(audience);
        const authz = authzRecord({
          iat: now,
          authzId: bytes(16, calls.audiences.length),
          labels: { 13: ['clipboard', 'keyboard', 'view'] },
        });
        return { authz, authorizationRef: bytes(32, 7), kid: bytes(32, 8) };
      },
    },
    request: {
      deviceId: DEVICE_ID,
      permissions: ['view', 'keyboard', 'view', 'clipboard'],
      accessMode: 'supervised',
    },
    ui: { state: (s) => states.push(s), video: () => {}, inputBlocked: () => {} },
    peers: {
      create: (s, sink) => {
        settings.push(s);
        const peer = new FakePeer(sink, []);
        peers.push(peer);
        return peer;
      },
      fingerprint: fingerprintOf,
    },
    control: fakeControl,
    apiOrigin: 'https://api.lab.localhost:8443',
    iceServers: STUN,
    forceRelay: true,
    relay: { credentials: async () => RELAY },
    clock,
    signaling: (o) => {
      signalingOptions = o;
      return signaling;
    },
    ...over,
  };
  return {
    clock,
    calls,
    settings,
    peers,
    states,
    signaling,
    options,
    setToken: (t: string | undefined) => (token = t),
    failCancel: () => (cancelFails = true),
    failTokens: (e: Error) => (tokenFailure = e),
    readsSession: (answer: Record<string, unknown> | Error) => (sessionRead = answer),
    get sink() {
      return signalingOptions!.sink;
    },
    get signalingOptions() {
      return signalingOptions!;
    },
    start: () => startRemoteSession(options),
  };
}

const settle = async () => {
  for (let i = 0; i < 4; i++) await flush();
};

const authorization = {
  type: 'message',
  message: {
    type: 'authorization',
    session_id: SESSION,
    cose_sign1: base64urlEncode(bytes(64, 1)),
  },
} as const;

describe('starting a session', () => {
  it('asks for the normalized permissions and returns the started session', async () => {
    const s = setup();
    const started = await s.start();
    expect(s.calls.start).toEqual([
      {
        token: 'token-1',
        request: {
          deviceId: DEVICE_ID,
          permissions: ['clipboard', 'keyboard', 'view'],
          accessMode: 'supervised',
        },
      },
    ]);
    expect(started.sessionId).toEqual(SESSION_ID);
    expect(started.sessionLabel).toBe(SESSION);
    expect(started.permissions).toEqual(['clipboard', 'keyboard', 'view']);
    await flush();
    expect(s.states).toEqual([{ kind: 'awaiting_authorization' }]);
  });

  it('connects signaling with the grant, the session and the operator', async () => {
    const s = setup();
    await s.start();
    const o = s.signalingOptions;
    expect(o.grant.url).toBe(SIGNALING_URL);
    expect(o.auth).toEqual({
      sessionId: SESSION_ID,
      operatorId: identity.operatorId,
      key: identity.key,
    });
    expect(o.clock).toBe(s.clock);
  });

  it.each([
    {
      name: 'without an access token',
      token: undefined,
      answer: {},
      message: 'sem sessão de login',
    },
    {
      name: 'when the answer has no signaling',
      token: 'token-1',
      answer: { state: 'active', signaling: undefined },
      message: "sessão já em 'active', sem sinalização",
    },
  ])('fails $name', async ({ token, answer, message }) => {
    const s = setup({}, answer);
    s.setToken(token);
    await expect(s.start()).rejects.toEqual(new SessionStartError(message));
    expect(s.signalingOptions).toBeUndefined();
  });

  it('passes the session API failure on', async () => {
    const s = setup({
      api: {
        startHostSession: async () => Promise.reject(new F2Error(409, 'dispositivo_ocupado')),
        getSession: async () => ({}),
        cancelSession: async () => ({}),
        signalingToken: async () => grant(),
      },
    });
    await expect(s.start()).rejects.toMatchObject({
      name: 'F2Error',
      message: 'dispositivo_ocupado',
    });
  });

  it("verifies authorizations for the signaling URL's audience", async () => {
    const s = setup(
      {},
      {
        signaling: grant(
          bytes(32, 1),
          `wss://API.Lab.localhost:443/v1/signaling/sessions/${SESSION}`,
        ),
      },
    );
    await s.start();
    s.sink(authorization);
    await flush();
    expect(s.calls.audiences).toEqual(['https://api.lab.localhost']);
  });

  it('gives the peer connection the STUN entry first, then the relay servers, and keeps STUN on replacement', async () => {
    const s = setup();
    await s.start();
    s.sink(authorization);
    for (let i = 0; i < 4; i++) await flush();
    expect(s.settings).toEqual([{ iceServers: [...STUN, ...RELAY.iceServers], forceRelay: true }]);
    // A second authorization buys a new grant for the live peer connection.
    s.sink({
      ...authorization,
      message: { ...authorization.message, cose_sign1: base64urlEncode(bytes(64, 2)) },
    });
    for (let i = 0; i < 4; i++) await flush();
    expect(s.peers).toHaveLength(1);
    expect(s.peers[0]!.iceServerUpdates).toEqual([[...STUN, ...RELAY.iceServers]]);
  });

  it.each([
    {
      name: 'ends as the service reports when it ended the session',
      read: { state: 'encerrada', end_reason: 'revoked' },
      outcome: { kind: 'remote', reason: 'revoked' },
    },
    {
      name: 'gives up as before when the report names no end reason',
      read: { state: 'encerrada', end_reason: 'something else' },
      outcome: undefined,
    },
    {
      name: 'gives up as before when the session cannot be read',
      read: new F2Error(404, 'nao_encontrado'),
      outcome: undefined,
    },
  ])('on a fresh grant refused as sessao_encerrada, $name', async ({ read, outcome }) => {
    const s = setup();
    const started = await s.start();
    await settle();
    s.failTokens(new F2Error(409, 'sessao_encerrada'));
    s.readsSession(read);
    const failure = await s.signalingOptions.tokenSource().catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: 'F2Error', terminal: true, code: 'sessao_encerrada' });
    await settle();
    if (outcome) {
      expect((await started.done).reason).toEqual(outcome);
      expect(s.calls.cancel).toEqual([]); // the service's own end
    } else {
      expect(s.signaling.ofType('session_end')).toEqual([]);
      started.session.end();
      await s.clock.advance(100);
      expect((await started.done).reason).toEqual({ kind: 'local', reason: 'ended_by_operator' });
    }
  });

  it('asks for fresh grants with the access token current then', async () => {
    const s = setup();
    await s.start();
    s.setToken('token-2');
    expect(await s.signalingOptions.tokenSource()).toBeDefined();
    expect(s.calls.signalingToken).toEqual(['token-2']);
    s.setToken(undefined);
    const failure = await s.signalingOptions.tokenSource().catch((e: unknown) => e);
    expect(failure).toMatchObject({
      name: 'F2Error',
      terminal: true,
      message: 'sem sessão de login',
    });
  });
});

const message = (m: SignalingMessage) => ({ type: 'message', message: m }) as const;

describe('a session started here', () => {
  it('runs on the peer module, the codec, the random source and the settings given', async () => {
    const s = setup({ random: countingRandom(), config: { offerRetryMs: 500 } });
    const started = await s.start();
    s.sink(authorization);
    await settle();
    await s.clock.advance(500);
    const offers = s.signaling.ofType('sdp_offer');
    expect(offers.map((o) => o.nonce_operator)).toEqual([
      base64urlEncode(bytes(16, 0x60)),
      base64urlEncode(bytes(16, 0x61)),
    ]);

    const peer = s.peers[0]!;
    s.sink(
      message({
        type: 'sdp_answer',
        session_id: SESSION,
        sdp: ANSWER_SDP,
        nonce_agent: base64urlEncode(AGENT_NONCE),
      }),
    );
    const context = agentContext({
      nonceOperator: bytes(16, 0x60),
      authorizationRef: bytes(32, 7),
      permissions: ['clipboard', 'keyboard', 'view'],
    });
    s.sink(
      message({
        type: 'session_context',
        session_id: SESSION,
        role: 'agent',
        cose_sign1: await agentContextText(context),
      }),
    );
    await settle();
    expect(peer.answers).toEqual([ANSWER_SDP]);
    s.sink(
      message({
        type: 'ice_candidate',
        session_id: SESSION,
        candidate: 'candidate:1',
        sdp_mid: '0',
        sdp_mline_index: 0,
      }),
    );
    peer.emit({ type: 'connected' });
    await settle();
    expect(peer.candidates).toEqual([['candidate:1', '0', 0]]);
    expect(s.states.at(-1)).toEqual({
      kind: 'active',
      permissions: ['clipboard', 'keyboard', 'view'],
    });

    delete (peer as { maxMessageSize?: unknown }).maxMessageSize;
    started.session.input({ t: 'k', down: true, code: 'KeyA' });
    started.session.clipboard('ok');
    await settle();
    expect(peer.control).toEqual(['{"t":"k","down":true,"code":"KeyA"}']);
    expect(peer.bulk).toEqual([Uint8Array.of(1, 0x6f, 0x6b)]);
    // The channel's own limit reaches the framing.
    peer.maxMessageSize = () => 1;
    started.session.clipboard('no');
    await settle();
    expect(peer.bulk).toHaveLength(1);
    expect(await started.session.stats()).toMatchObject({ codec: 'video/H264' });

    started.session.end();
    await s.clock.advance(100);
    await started.done;
    expect(peer.closed).toBe(1);
  });

  it('buys relay credentials from the API origin unless they are switched off', async () => {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (input: RequestInfo | URL) => {
      fetched.push(String(input));
      return new Promise<Response>(() => {});
    });
    onTestFinished(() => void vi.unstubAllGlobals());
    const on = setup({ relay: undefined });
    await on.start();
    on.sink(authorization);
    await settle();
    expect(fetched).toEqual(['https://api.lab.localhost:8443/v1/turn/credentials']);
    // The request's own time limit runs on the session's clock.
    expect(on.clock.pending()).toContain(10_000);

    const off = setup({ relay: null });
    await off.start();
    off.sink(authorization);
    await settle();
    await off.clock.advance(3000);
    expect(fetched).toHaveLength(1);
    expect(off.peers).toHaveLength(1);
  });
});

describe('the end of a started session', () => {
  it.each([
    {
      kind: 'local',
      end: (s: ReturnType<typeof setup>, o: Started) => o.session.end(),
      cancelled: true,
    },
    {
      kind: 'remote',
      end: (s: ReturnType<typeof setup>) =>
        s.sink({
          type: 'message',
          message: { type: 'session_end', session_id: SESSION, reason: 'ended_by_agent' },
        }),
      cancelled: false,
    },
    {
      kind: 'superseded',
      end: (s: ReturnType<typeof setup>) => s.sink({ type: 'stopped', reason: 'superseded' }),
      cancelled: false,
    },
    {
      kind: 'signaling_lost',
      end: (s: ReturnType<typeof setup>) =>
        s.sink({ type: 'stopped', reason: 'gave_up', message: 'janela de reconexão vencida' }),
      cancelled: false,
    },
  ])('$kind cancels through the API: $cancelled', async ({ kind, end, cancelled }) => {
    const s = setup();
    const started = await s.start();
    end(s, started);
    await s.clock.advance(100);
    const outcome = await started.done;
    expect(outcome.reason.kind).toBe(kind);
    expect(s.calls.cancel).toEqual(cancelled ? ['token-1'] : []);
  });

  it('abandoned by a page going away: session_end and the cancellation leave before it returns, once', async () => {
    const s = setup();
    const started = await s.start();
    await settle();
    started.abandon();
    // Synchronously: nothing queued runs while a page unloads.
    expect(s.signaling.ofType('session_end')).toEqual([
      { type: 'session_end', session_id: SESSION, reason: 'ended_by_operator' },
    ]);
    expect(s.calls.cancel).toEqual(['token-1 keepalive']);
    started.abandon();
    await s.clock.advance(100);
    expect((await started.done).reason).toEqual({ kind: 'local', reason: 'ended_by_operator' });
    expect(s.signaling.ofType('session_end')).toHaveLength(1);
    expect(s.calls.cancel).toEqual(['token-1 keepalive']);
    expect(s.signaling.shutdowns).toBe(1);
  });

  it('completes even when the cancellation fails', async () => {
    const s = setup();
    s.failCancel();
    const started = await s.start();
    started.session.end();
    await s.clock.advance(100);
    expect((await started.done).reason).toEqual({ kind: 'local', reason: 'ended_by_operator' });
    expect(s.calls.cancel).toEqual(['token-1']);
  });

  it('does not cancel without an access token at the end', async () => {
    const s = setup();
    const started = await s.start();
    s.setToken(undefined);
    started.session.end();
    await s.clock.advance(100);
    await started.done;
    expect(s.calls.cancel).toEqual([]);
  });

  it('runs without relay credentials when they are switched off', async () => {
    const s = setup({ relay: null });
    await s.start();
    s.sink(authorization);
    for (let i = 0; i < 4; i++) await flush();
    expect(s.settings).toEqual([{ iceServers: STUN, forceRelay: true }]);
  });
});

type Started = Awaited<ReturnType<typeof startRemoteSession>>;
export type { SignalingGrant };
