import { describe, expect, it } from 'vitest';
import { UnsupportedKeyError, base64urlEncode, type Signer } from '../signing';
import { keyListPayload, signedKeyList } from '../signing/fixtures';
import { SessionStartError } from './errors';
import type { SignalingEvent } from './f5-client';
import {
  DEVICE_ID,
  FakePeer,
  FakeSignaling,
  OPERATOR_ID,
  SESSION,
  TENANT_ID,
  PERMISSIONS,
  authzEnvelope,
  authzKey,
  bytes,
  countingRandom,
  fakeControl,
  fingerprintOf,
  operatorKey,
  rootKey,
} from './orchestrator-fixtures';
import type { UiState } from './orchestrator-ports';
import { RemoteServices, type RemoteDeps } from './services';
import { FakeClock, SIGNALING_URL, flush } from './test-support';

const API = 'https://api.lab.localhost:8443';
const CONFIG = { apiOrigin: API, authzRoot: rootKey.publicKey, iceServers: [], forceRelay: false };
const claims = (c: Record<string, string>) =>
  `h.${base64urlEncode(new TextEncoder().encode(JSON.stringify(c)))}.s`;
const TOKEN = claims({ sub: base64urlEncode(OPERATOR_ID), tenant_id: base64urlEncode(TENANT_ID) });
const REQUEST = { deviceId: DEVICE_ID, permissions: ['view'], accessMode: 'supervised' as const };

/** Deferred key loads, so a test decides when and how each one ends. */
function keyLoads() {
  const loads: { resolve: (s: Signer) => void; reject: (e: unknown) => void }[] = [];
  const loadKey = () => new Promise<Signer>((resolve, reject) => loads.push({ resolve, reject }));
  return { loads, loadKey };
}

describe('support', () => {
  it.each([
    { name: 'no API origin', config: { ...CONFIG, apiOrigin: undefined } },
    { name: 'no root key', config: { ...CONFIG, authzRoot: undefined } },
  ])('answers config with $name, before any key work', async ({ config }) => {
    const { loads, loadKey } = keyLoads();
    let probes = 0;
    const services = new RemoteServices(config, {
      probe: async () => {
        probes++;
        return { ok: true };
      },
      loadKey,
    });
    expect(await services.support()).toEqual({ ok: false, reason: 'config' });
    expect([probes, loads.length]).toEqual([0, 0]);
  });

  it('opens the platform’s operator key by default', async () => {
    expect(await new RemoteServices(CONFIG).support()).toEqual({ ok: true });
  });

  it('answers the probe’s reason without opening the operator key', async () => {
    const { loads, loadKey } = keyLoads();
    const services = new RemoteServices(CONFIG, {
      probe: async () => ({ ok: false, reason: 'extractable' }),
      loadKey,
    });
    expect(await services.support()).toEqual({ ok: false, reason: 'extractable' });
    expect(loads).toHaveLength(0);
  });

  it('shares one pending key load among callers and keeps its result', async () => {
    const { loads, loadKey } = keyLoads();
    const services = new RemoteServices(CONFIG, { probe: async () => ({ ok: true }), loadKey });
    const first = services.support();
    const second = services.support();
    await flush();
    loads[0]!.resolve(operatorKey);
    expect(await Promise.all([first, second])).toEqual([{ ok: true }, { ok: true }]);
    expect(await services.support()).toEqual({ ok: true });
    expect(loads).toHaveLength(1);
  });

  it.each([
    { name: 'its reason', error: new UnsupportedKeyError('self_test'), reason: 'self_test' },
    { name: 'no_ed25519 when it has none', error: new Error('sign failed'), reason: 'no_ed25519' },
  ])('answers a failed key load with $name and tries again later', async ({ error, reason }) => {
    const { loads, loadKey } = keyLoads();
    const services = new RemoteServices(CONFIG, { probe: async () => ({ ok: true }), loadKey });
    const first = services.support();
    await flush();
    loads[0]!.reject(error);
    expect(await first).toEqual({ ok: false, reason });
    const second = services.support();
    await flush();
    loads[1]!.resolve(operatorKey);
    expect(await second).toEqual({ ok: true });
  });
});

interface Call {
  url: string;
  headers: Headers;
}

/** The lab's answers by path: the key list, a host session with its grant, and relay credentials. */
function service() {
  const calls: Call[] = [];
  const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    calls.push({ url, headers: new Headers(init?.headers) });
    const path = new URL(url).pathname;
    if (path === '/v1/auth/authz-keys') {
      const list = await signedKeyList(rootKey, keyListPayload([{ pk: authzKey.publicKey }]));
      return Response.json({ signed_list: base64urlEncode(list) });
    }
    if (path === '/v1/app/sessions') {
      return Response.json(
        {
          session_id: SESSION,
          state: 'pending',
          signaling: {
            url: SIGNALING_URL,
            token: base64urlEncode(new Uint8Array(32).fill(7)),
            expires_at: '2027-01-01T00:00:00Z',
          },
        },
        { status: 202, headers: { 'Cache-Control': 'no-store' } },
      );
    }
    return Response.json({}, { status: 404 });
  }) as typeof globalThis.fetch;
  return { calls, fetch };
}

function connectDeps(fetch: typeof globalThis.fetch, over: RemoteDeps = {}): RemoteDeps {
  return {
    probe: async () => ({ ok: true }),
    loadKey: async () => operatorKey,
    fetch,
    clock: new FakeClock(),
    language: () => 'es',
    peers: { create: (_s, sink) => new FakePeer(sink, []), fingerprint: fingerprintOf },
    control: fakeControl,
    signaling: () => new FakeSignaling(),
    ...over,
  };
}

const ui = (states: UiState[] = []) => ({
  state: (s: UiState) => states.push(s),
  video: () => {},
  inputBlocked: () => {},
});

describe('connect', () => {
  it.each([
    {
      name: 'config without an API origin',
      config: { ...CONFIG, apiOrigin: undefined },
      token: TOKEN,
      message: 'config',
    },
    {
      name: 'config without a root key',
      config: { ...CONFIG, authzRoot: undefined },
      token: TOKEN,
      message: 'config',
    },
    {
      name: 'sem login without an access token',
      config: CONFIG,
      token: undefined,
      message: 'sem login',
    },
    {
      name: 'no peer module',
      config: CONFIG,
      token: TOKEN,
      deps: { peers: undefined },
      message: 'conexão par indisponível',
    },
    {
      name: 'no control codec',
      config: CONFIG,
      token: TOKEN,
      deps: { control: undefined },
      message: 'conexão par indisponível',
    },
  ])('fails with $name', async ({ config, token, deps, message }) => {
    const { calls, fetch } = service();
    const services = new RemoteServices(config, { ...connectDeps(fetch), ...deps });
    await expect(services.connect(() => token, REQUEST, ui())).rejects.toEqual(
      new SessionStartError(message),
    );
    expect(calls).toEqual([]);
  });

  it('fails with the claims error of a token without a customer account', async () => {
    const { calls, fetch } = service();
    const services = new RemoteServices(CONFIG, connectDeps(fetch));
    const token = claims({ sub: base64urlEncode(OPERATOR_ID) });
    await expect(services.connect(() => token, REQUEST, ui())).rejects.toMatchObject({
      name: 'AccessTokenError',
      message: 'token sem contratante selecionado',
    });
    expect(calls).toEqual([]);
  });

  it('fails with the session API’s error', async () => {
    const { fetch } = service();
    const refusing = (async (input: RequestInfo | URL, init?: RequestInit) =>
      String(input).endsWith('/v1/app/sessions')
        ? Response.json({ code: 'dispositivo_offline' }, { status: 409 })
        : fetch(input, init)) as typeof globalThis.fetch;
    const services = new RemoteServices(CONFIG, connectDeps(refusing));
    await expect(services.connect(() => TOKEN, REQUEST, ui())).rejects.toMatchObject({
      name: 'F2Error',
      message: 'dispositivo_offline',
    });
  });

  it('starts a session in the current language and keeps one key directory for every session', async () => {
    const { calls, fetch } = service();
    const services = new RemoteServices(CONFIG, connectDeps(fetch));
    const states: UiState[] = [];
    const first = await services.connect(() => TOKEN, REQUEST, ui(states));
    await services.connect(() => TOKEN, REQUEST, ui());
    await flush();
    expect(first.sessionLabel).toBe(SESSION);
    expect(states).toEqual([{ kind: 'awaiting_authorization' }]);
    const request = calls.find((c) => c.url === `${API}/v1/app/sessions`)!;
    expect(request.headers.get('Accept-Language')).toBe('es');
    expect(request.headers.get('Authorization')).toBe(`Bearer ${TOKEN}`);
    expect(calls.filter((c) => c.url === `${API}/v1/auth/authz-keys`)).toHaveLength(1);
  });

  it('runs the session on the service’s fetch, clock, random source and signaling', async () => {
    const { calls, fetch } = service();
    let signaling: FakeSignaling | undefined;
    let sink: ((e: SignalingEvent) => void) | undefined;
    const services = new RemoteServices(
      CONFIG,
      connectDeps(fetch, {
        random: countingRandom(),
        signaling: (o) => {
          sink = o.sink;
          return (signaling = new FakeSignaling());
        },
      }),
    );
    const request = { ...REQUEST, permissions: PERMISSIONS };
    await services.connect(() => TOKEN, request, ui());
    const requestId = bytes(16, 0x60);
    const session = calls.find((c) => c.url === `${API}/v1/app/sessions`)!;
    expect(session.headers.get('Idempotency-Key')).toBe(base64urlEncode(requestId));

    const envelope = await authzEnvelope({ labels: { 23: requestId } });
    sink!({
      type: 'message',
      message: {
        type: 'authorization',
        session_id: SESSION,
        cose_sign1: base64urlEncode(envelope),
      },
    });
    for (let i = 0; i < 4; i++) await flush();
    expect(calls.map((c) => c.url)).toContain(`${API}/v1/turn/credentials`);
    expect(signaling!.ofType('sdp_offer')[0]?.nonce_operator).toBe(
      base64urlEncode(bytes(16, 0x61)),
    );
  });

  it('fetches the key list again for a session started a day later', async () => {
    const { calls, fetch } = service();
    const clock = new FakeClock();
    const services = new RemoteServices(CONFIG, connectDeps(fetch, { clock }));
    const first = await services.connect(() => TOKEN, REQUEST, ui());
    await flush();
    first.session.end();
    await clock.advance(100);
    await first.done;
    await clock.advance(86_400_000);
    await services.connect(() => TOKEN, REQUEST, ui());
    await flush();
    expect(calls.filter((c) => c.url === `${API}/v1/auth/authz-keys`)).toHaveLength(2);
  });

  it('shares the operator key with the support check', async () => {
    const { fetch } = service();
    let loads = 0;
    const services = new RemoteServices(
      CONFIG,
      connectDeps(fetch, {
        loadKey: async () => {
          loads++;
          return operatorKey;
        },
      }),
    );
    await services.support();
    await services.connect(() => TOKEN, REQUEST, ui());
    expect(loads).toBe(1);
  });
});
