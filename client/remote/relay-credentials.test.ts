import { describe, expect, it } from 'vitest';
import { TurnError } from './errors';
import { RelayCredentialClient, parseExpiry, readRelayGrant } from './relay-credentials';
import {
  API_ORIGIN,
  AUDIENCE,
  FakeClock,
  SESSION,
  SESSION_ID,
  fakeFetch,
  type FakeAnswer,
} from './test-support';

const AUTHZ = 'hFgmogEnBFggAAAA_-' + 'A'.repeat(40);
const EXPIRES = '2027-03-04T05:06:07Z';
const STUN = { urls: ['stun:api.lab.localhost:3478'] };
const TURN = {
  urls: ['turn:127.0.0.1:3478?transport=udp', 'turns:relay.example:5349'],
  username: '1800000000:op',
  credential: 'c2VjcmV0',
};

function setup(answer: FakeAnswer | 'hang' | 'network', timeoutMs?: number) {
  const clock = new FakeClock();
  const fetch = fakeFetch(clock, answer);
  const client = new RelayCredentialClient(API_ORIGIN, {
    fetch: fetch.fn,
    clock,
    ...(timeoutMs ? { timeoutMs } : {}),
  });
  const out: { value?: unknown; error?: TurnError } = {};
  const call = (authz = AUTHZ) =>
    client.credentials(SESSION_ID, authz).then(
      (v) => (out.value = v),
      (e: TurnError) => (out.error = e),
    );
  return { clock, calls: fetch.calls, call, out };
}

const failure = (fn: () => unknown) => {
  try {
    fn();
  } catch (e) {
    expect(e).toBeInstanceOf(TurnError);
    return { status: (e as TurnError).status, message: (e as TurnError).message };
  }
  return undefined;
};

describe('RelayCredentialClient', () => {
  it('exchanges the session authorization for relay servers', async () => {
    const h = setup({ status: 200, body: { ice_servers: [STUN, TURN], expires_at: EXPIRES } });
    await h.call();
    const [call] = h.calls;
    expect(call!.url).toBe(`${AUDIENCE}/v1/turn/credentials`);
    expect(call!.init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      redirect: 'error',
    });
    expect(call!.header('Authorization')).toBe(`Bearer ${AUTHZ}`);
    expect(call!.header('Content-Type')).toBe('application/json');
    expect(call!.init.body).toBe(`{"session_id":"${SESSION}"}`);
    expect(h.out.value).toEqual({
      iceServers: [STUN, TURN],
      expiresAtMs: Date.UTC(2027, 2, 4, 5, 6, 7),
    });
    expect(h.clock.pending()).toEqual([]);
  });

  it.each(['A'.repeat(15), 'A'.repeat(8193), `${AUTHZ}=`, `${AUTHZ}+`, ''])(
    'refuses the authorization text %#',
    async (authz) => {
      const h = setup({ status: 200, body: {} });
      await h.call(authz);
      expect(h.out.error).toMatchObject({ status: undefined, message: 'session-authz inválida' });
      expect(h.calls).toHaveLength(0);
    },
  );

  it.each([
    { name: 'a refusal', answer: { status: 401 }, status: 401, message: 'F7 respondeu 401' },
    {
      name: 'an answer without content',
      answer: { status: 204 },
      status: 204,
      message: 'F7 respondeu 204',
    },
    { name: 'no answer', answer: 'network' as const, status: undefined, message: 'F7 inacessível' },
    {
      name: 'a body that is not JSON',
      answer: { status: 200, body: '<html>' },
      status: 200,
      message: 'F7: JSON inválido',
    },
    { name: 'an empty body', answer: { status: 200 }, status: 200, message: 'F7: JSON inválido' },
    { name: 'a bad answer', answer: { status: 200, body: [] }, status: 200, message: 'F7: corpo' },
  ])('fails on $name', async ({ answer, status, message }) => {
    const h = setup(answer);
    await h.call();
    await h.clock.advance(0);
    expect(h.out.error).toBeInstanceOf(TurnError);
    expect(h.out.error).toMatchObject({ status, message });
  });

  it.each([
    { limit: undefined, ms: 10_000 },
    { limit: 2500, ms: 2500 },
  ])('aborts after the time limit ($ms ms)', async ({ limit, ms }) => {
    const h = setup('hang', limit);
    void h.call();
    await h.clock.advance(ms - 1);
    expect(h.out.error).toBeUndefined();
    await h.clock.advance(1);
    expect(h.out.error).toMatchObject({ status: undefined, message: 'F7 inacessível' });
  });
});

describe('relay answer checks', () => {
  const answer = (over: Record<string, unknown>) => ({
    ice_servers: [STUN],
    expires_at: EXPIRES,
    ...over,
  });
  const server = (over: Record<string, unknown>) => answer({ ice_servers: [{ ...TURN, ...over }] });
  const withoutMember = (o: Record<string, unknown>, k: string) =>
    Object.fromEntries(Object.entries(o).filter(([n]) => n !== k));
  it.each([
    { name: 'null', body: null, what: 'corpo' },
    { name: 'a list', body: [STUN], what: 'corpo' },
    { name: 'an extra member', body: answer({ ttl: 60 }), what: 'campo desconhecido' },
    { name: 'no ice_servers', body: withoutMember(answer({}), 'ice_servers'), what: 'ice_servers' },
    { name: 'no servers', body: answer({ ice_servers: [] }), what: 'ice_servers' },
    {
      name: '17 servers',
      body: answer({ ice_servers: Array(17).fill(STUN) }),
      what: 'ice_servers',
    },
    {
      name: 'a server that is a text',
      body: answer({ ice_servers: ['stun:x'] }),
      what: 'servidor',
    },
    {
      name: 'a server with realm',
      body: server({ realm: 'lab' }),
      what: 'campo desconhecido no servidor',
    },
    { name: 'a server without urls', body: server({ urls: undefined }), what: 'urls' },
    { name: 'no urls', body: server({ urls: [] }), what: 'urls' },
    { name: '17 urls', body: server({ urls: Array(17).fill('stun:x') }), what: 'urls' },
    {
      name: 'a turn URL with a space',
      body: server({ urls: ['turn:relay example'] }),
      what: 'urls',
    },
    { name: 'an https URL', body: server({ urls: ['https://relay'] }), what: 'urls' },
    {
      name: 'a bad URL after a good one',
      body: server({ urls: ['stun:relay', 'turn:relay x'] }),
      what: 'urls',
    },
    {
      name: 'a URL with text before the scheme',
      body: server({ urls: ['xstun:relay'] }),
      what: 'urls',
    },
    {
      name: 'an expiry with text before it',
      body: answer({ expires_at: `x${EXPIRES}` }),
      what: 'expires_at',
    },
    {
      name: 'an expiry with text after it',
      body: answer({ expires_at: `${EXPIRES}x` }),
      what: 'expires_at',
    },
    {
      name: 'a URL of 508 characters after the scheme',
      body: server({ urls: [`turn:${'a'.repeat(508)}`] }),
      what: 'urls',
    },
    { name: 'a URL that is no text', body: server({ urls: [7] }), what: 'urls' },
    {
      name: 'a username of 513 characters',
      body: server({ username: 'u'.repeat(513) }),
      what: 'username',
    },
    { name: 'a username that is no text', body: server({ username: 1 }), what: 'username' },
    {
      name: 'a credential of 513 characters',
      body: server({ credential: 'c'.repeat(513) }),
      what: 'credential',
    },
    { name: 'a null credential', body: server({ credential: null }), what: 'credential' },
    { name: 'no expires_at', body: withoutMember(answer({}), 'expires_at'), what: 'expires_at' },
    {
      name: 'an expiry without Z',
      body: answer({ expires_at: '2027-03-04T05:06:07' }),
      what: 'expires_at',
    },
    {
      name: 'an expiry with an offset',
      body: answer({ expires_at: '2027-03-04T05:06:07+00:00' }),
      what: 'expires_at',
    },
    {
      name: 'a 30 February',
      body: answer({ expires_at: '2027-02-30T05:06:07Z' }),
      what: 'expires_at',
    },
    { name: 'hour 24', body: answer({ expires_at: '2027-03-04T24:00:00Z' }), what: 'expires_at' },
    {
      name: 'an expiry that is a number',
      body: answer({ expires_at: 1_800_000_000 }),
      what: 'expires_at',
    },
  ])('refuses $name', ({ body, what }) => {
    const clean = JSON.parse(JSON.stringify(body));
    expect(failure(() => readRelayGrant(clean))).toEqual({ status: 200, message: `F7: ${what}` });
  });

  it('accepts every limit exactly', () => {
    const body = answer({
      ice_servers: Array(16).fill({
        urls: Array(16).fill(`turns:${'a'.repeat(507)}`),
        username: 'u'.repeat(512),
        credential: 'c'.repeat(512),
      }),
      expires_at: '2028-02-29T23:59:59.1239Z',
    });
    const grant = readRelayGrant(body);
    expect(grant.iceServers).toHaveLength(16);
    expect(grant.expiresAtMs).toBe(Date.UTC(2028, 1, 29, 23, 59, 59, 123));
  });

  it('reads expiry years before 100 as themselves', () => {
    expect(parseExpiry('0099-01-01T00:00:00Z')).toBe(new Date('0099-01-01T00:00:00Z').getTime());
  });
});
