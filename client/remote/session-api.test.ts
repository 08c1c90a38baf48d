import { describe, expect, it } from 'vitest';
import {
  DOMAINS,
  ProtocolError,
  base64urlDecode,
  base64urlEncode,
  decodeDeterministic,
  verifySign1,
} from '../signing';
import { testSigner } from '../signing/test-support';
import { F2Error } from './errors';
import { SessionApiClient, type HostSessionRequest } from './session-api';
import {
  API_ORIGIN,
  AUDIENCE,
  FakeClock,
  OPERATOR_ID,
  OTHER_SESSION,
  SESSION,
  SESSION_ID,
  SIGNALING_URL,
  TENANT_ID,
  bytes,
  fakeFetch,
  type FakeAnswer,
} from './test-support';

const signer = testSigner(5);
const identity = { key: signer, operatorId: OPERATOR_ID, tenantId: TENANT_ID };
const DEVICE_ID = bytes(16, 0xde);
const REQUEST: HostSessionRequest = {
  deviceId: DEVICE_ID,
  permissions: ['view', 'mouse', 'view', 'clipboard', 'keyboard'],
  accessMode: 'unattended',
};
const TOKEN = bytes(32, 0x33);
const GRANT = {
  url: SIGNALING_URL,
  token: base64urlEncode(TOKEN),
  expires_at: '2027-01-01T00:00:00Z',
};
const NO_STORE = { 'Cache-Control': 'no-store' };
const accepted = (extra: Record<string, unknown> = {}): FakeAnswer => ({
  status: 202,
  body: {
    session_id: SESSION,
    state: 'aguardando',
    expires_at: '2027-01-01T00:01:00Z',
    signaling: GRANT,
    ...extra,
  },
  headers: NO_STORE,
});

function setup(
  answers: (FakeAnswer | 'hang' | 'network')[],
  language: () => string | undefined = () => 'pt-BR',
) {
  const clock = new FakeClock();
  const fetch = fakeFetch(clock, ...answers);
  let n = 0;
  const random = (size: number) => bytes(size, 0xa0 + n++);
  const api = new SessionApiClient(API_ORIGIN, language, { fetch: fetch.fn, clock, random });
  return { clock, calls: fetch.calls, api };
}

/** Settles `promise` while the fake clock runs, giving its value or its failure. */
async function run<T>(
  clock: FakeClock,
  promise: Promise<T>,
  ms = 60_000,
): Promise<{ value?: T; error?: Error }> {
  const out: { value?: T; error?: Error } = {};
  promise.then(
    (value) => (out.value = value),
    (error: Error) => (out.error = error),
  );
  await clock.advance(ms);
  return out;
}

describe('SessionApiClient.startHostSession', () => {
  it('sends the signed session request with the strict request options', async () => {
    const h = setup([accepted()]);
    expect(h.api.audience).toBe(AUDIENCE);
    const { value } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    const [call] = h.calls;
    expect(call!.url).toBe(`${AUDIENCE}/v1/app/sessions`);
    expect(call!.init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      redirect: 'error',
      referrerPolicy: 'no-referrer',
    });
    const requestId = bytes(16, 0xa0);
    expect(
      ['Accept', 'Authorization', 'Content-Type', 'Idempotency-Key', 'Accept-Language'].map(
        call!.header,
      ),
    ).toEqual([
      'application/json',
      'Bearer T0',
      'application/json',
      base64urlEncode(requestId),
      'pt-BR',
    ]);
    const body = JSON.parse(call!.init.body as string);
    const permissions = ['clipboard', 'keyboard', 'mouse', 'view'];
    expect(Object.keys(body)).toEqual([
      'operator_request_id',
      'scope',
      'target',
      'tenant_id',
      'requested_permissions',
      'access_mode',
      'operator_key',
    ]);
    expect(body).toMatchObject({
      operator_request_id: base64urlEncode(requestId),
      scope: 'host',
      target: { device_id: base64urlEncode(DEVICE_ID) },
      tenant_id: base64urlEncode(TENANT_ID),
      requested_permissions: permissions,
      access_mode: 'unattended',
      operator_key: { public_key: base64urlEncode(signer.publicKey) },
    });
    const payload = verifySign1(base64urlDecode(body.operator_key.proof), signer.publicKey, {
      domain: DOMAINS.OperatorKey.label,
      role: 'operator',
      audience: AUDIENCE,
    });
    expect(decodeDeterministic(payload)).toEqual(
      new Map<number, unknown>([
        [1, 1],
        [2, 'operator-key'],
        [3, requestId],
        [4, OPERATOR_ID],
        [5, AUDIENCE],
        [6, h.clock.wall],
        [7, 'host'],
        [8, TENANT_ID],
        [9, DEVICE_ID],
        [10, 'unattended'],
        [11, permissions],
      ]),
    );
    expect(value).toMatchObject({
      sessionId: SESSION_ID,
      operatorRequestId: requestId,
      state: 'aguardando',
      expiresAt: '2027-01-01T00:01:00Z',
      permissions,
    });
    expect(value!.signaling!.toJSON()).toEqual({
      url: SIGNALING_URL,
      expiresAt: '2027-01-01T00:00:00Z',
      token: '[redigido]',
    });
    expect(value!.signaling!.takeToken()).toEqual(TOKEN);
    expect(h.clock.pending()).toEqual([]);
  });

  it.each([
    { name: 'an empty language', language: () => '' },
    { name: 'no language', language: () => undefined },
  ])('sends no Accept-Language for $name', async ({ language }) => {
    const h = setup([accepted()], language);
    await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(h.calls[0]!.header('Accept-Language')).toBeNull();
  });

  const busy = (retryAfter?: string, code?: string): FakeAnswer => ({
    status: code ? 409 : 503,
    body: code ? { code } : undefined,
    headers: retryAfter === undefined ? {} : { 'Retry-After': retryAfter },
  });
  it.each([
    {
      name: 'Retry-After 30 waits 5000 ms',
      answers: [busy('30'), busy('30'), busy('30')],
      at: [0, 5000, 10_000],
    },
    {
      name: 'Retry-After 2 waits 2000 ms',
      answers: [busy('2'), busy('2'), busy('2')],
      at: [0, 2000, 4000],
    },
    {
      name: 'Retry-After 0.25 and 1.5 wait 250 and 1500 ms',
      answers: [busy('0.25'), busy('1.5'), busy()],
      at: [0, 250, 1750],
    },
    {
      name: 'Retry-After 0 goes again at once',
      answers: [busy('0'), busy('0'), busy()],
      at: [0, 0, 0],
    },
    {
      name: 'no Retry-After waits 1000 ms',
      answers: [busy(), busy(), busy()],
      at: [0, 1000, 2000],
    },
    {
      name: 'a Retry-After date or a bad number waits 1000 ms',
      answers: [busy('Wed, 21 Oct 2015 07:28:00 GMT'), busy('-1'), busy()],
      at: [0, 1000, 2000],
    },
    {
      name: 'a Retry-After with an exponent or a unit waits 1000 ms',
      answers: [busy('1e3'), busy('2s'), busy()],
      at: [0, 1000, 2000],
    },
    {
      name: 'requisicao_em_andamento is retried like 503',
      answers: [
        busy('1', 'requisicao_em_andamento'),
        busy('1', 'requisicao_em_andamento'),
        busy('1', 'requisicao_em_andamento'),
      ],
      at: [0, 1000, 2000],
    },
  ])('makes at most 3 requests: $name', async ({ answers, at }) => {
    const h = setup([...answers, accepted()]);
    const { error } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(h.calls.map((c) => c.at)).toEqual(at);
    expect(new Set(h.calls.map((c) => c.header('Idempotency-Key'))).size).toBe(1);
    expect(new Set(h.calls.map((c) => `${c.init.method} ${c.url}`))).toEqual(
      new Set([`POST ${AUDIENCE}/v1/app/sessions`]),
    );
    expect(new Set(h.calls.map((c) => c.init.body)).size).toBe(1);
    expect(error).toBeInstanceOf(F2Error);
    expect((error as F2Error).status).toBe(answers[2]!.status);
  });

  it('fails with the third answer, and succeeds when a retry is answered', async () => {
    const third = { status: 503, body: { code: 'manutencao' } };
    const failing = setup([busy(), busy(), third]);
    const { error } = await run(
      failing.clock,
      failing.api.startHostSession('T0', identity, REQUEST),
    );
    expect(error).toMatchObject({
      status: 503,
      code: 'manutencao',
      message: 'manutencao',
      terminal: false,
    });

    const h = setup([busy('1', 'requisicao_em_andamento'), accepted()]);
    const { value } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(h.calls).toHaveLength(2);
    expect(value!.sessionId).toEqual(SESSION_ID);
  });

  it.each([
    {
      name: '409 with another code',
      answer: { status: 409, body: { code: 'dispositivo_offline' } },
      message: 'dispositivo_offline',
    },
    { name: '409 without a code', answer: { status: 409 }, message: 'http_409' },
    { name: '500', answer: { status: 500, body: { code: 'x' } }, message: 'x' },
    {
      name: '500 with requisicao_em_andamento',
      answer: { status: 500, body: { code: 'requisicao_em_andamento' } },
      message: 'requisicao_em_andamento',
    },
    { name: '200 instead of 202', answer: { ...accepted(), status: 200 }, message: 'http_200' },
  ])('does not retry $name', async ({ answer, message }) => {
    const h = setup([answer, accepted()]);
    const { error } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(h.calls).toHaveLength(1);
    expect(error).toBeInstanceOf(F2Error);
    expect(error!.message).toBe(message);
  });

  const malformed = 'SessaoSolicitada malformada';
  it.each([
    { name: 'a list', body: [], message: malformed },
    { name: 'no JSON', body: 'session', message: malformed },
    { name: 'no session_id', body: { state: 'x' }, message: 'resposta sem session_id' },
    { name: 'no state', body: { session_id: SESSION }, message: 'resposta sem state' },
    {
      name: 'an extra member',
      body: { session_id: SESSION, state: 'x', device_id: SESSION },
      message: 'resposta com campo inesperado device_id',
    },
    {
      name: 'a session_id that is no text',
      body: { session_id: 1, state: 'x' },
      message: malformed,
    },
    {
      name: 'a state that is no text',
      body: { session_id: SESSION, state: null },
      message: malformed,
    },
  ])('refuses an answer with $name', async ({ body, message }) => {
    const h = setup([{ status: 202, body }]);
    const { error } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(error).toBeInstanceOf(F2Error);
    expect(error).toMatchObject({ status: 202, code: undefined, message });
  });

  it('decodes the session id exactly and reads an answer without grant', async () => {
    const bad = setup([
      { status: 202, body: { session_id: SESSION.slice(0, 21) + 'B', state: 'x' } },
    ]);
    const { error } = await run(bad.clock, bad.api.startHostSession('T0', identity, REQUEST));
    expect(error).toBeInstanceOf(ProtocolError);

    const h = setup([
      { status: 202, body: { session_id: SESSION, state: 'ativa', expires_at: 5 } },
    ]);
    const { value } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(value).toEqual({
      sessionId: SESSION_ID,
      state: 'ativa',
      operatorRequestId: bytes(16, 0xa0),
      permissions: ['clipboard', 'keyboard', 'mouse', 'view'],
    });
  });

  it.each([
    { answer: 'network' as const, settlesAt: 0 },
    { answer: 'hang' as const, settlesAt: 10_000 },
  ])('fails with F2Error 0 when no answer comes ($answer)', async ({ answer, settlesAt }) => {
    const h = setup([answer]);
    const out = await run(
      h.clock,
      h.api.startHostSession('T0', identity, REQUEST),
      Math.max(settlesAt - 1, 0),
    );
    if (settlesAt > 0) {
      expect(out.error).toBeUndefined();
      await h.clock.advance(1);
    }
    expect(out.error).toBeInstanceOf(F2Error);
    expect(out.error).toMatchObject({ status: 0, message: 'F2 inacessível', terminal: false });
    expect(h.calls).toHaveLength(1);
  });
});

describe('reading a signaling grant', () => {
  const answerWith = (
    signaling: unknown,
    headers: Record<string, string> = NO_STORE,
  ): FakeAnswer => ({
    status: 201,
    body: { signaling },
    headers,
  });
  it.each([
    {
      name: 'no Cache-Control',
      answer: answerWith(GRANT, {}),
      message: 'resposta com token sem Cache-Control: no-store',
    },
    {
      name: 'Cache-Control without no-store',
      answer: answerWith(GRANT, { 'Cache-Control': 'no-cache, private' }),
      message: 'resposta com token sem Cache-Control: no-store',
    },
    {
      name: 'no-store only inside a quoted argument',
      answer: answerWith(GRANT, { 'Cache-Control': 'private="a,no-store,b"' }),
      message: 'resposta com token sem Cache-Control: no-store',
    },
    {
      name: 'a longer directive name',
      answer: answerWith(GRANT, { 'Cache-Control': 'no-stores' }),
      message: 'resposta com token sem Cache-Control: no-store',
    },
    {
      name: 'a grant that is no object',
      answer: answerWith('wss://x'),
      message: 'sinalização malformada',
    },
    {
      name: 'no token',
      answer: answerWith({ url: GRANT.url, expires_at: GRANT.expires_at }),
      message: 'resposta sem token',
    },
    {
      name: 'an extra member',
      answer: answerWith({ ...GRANT, session_id: SESSION }),
      message: 'resposta com campo inesperado session_id',
    },
    {
      name: 'an expiry that is no text',
      answer: answerWith({ ...GRANT, expires_at: 60 }),
      message: 'sinalização malformada',
    },
    {
      name: 'a URL that is no text',
      answer: answerWith({ ...GRANT, url: null }),
      message: 'sinalização malformada',
    },
    {
      name: 'a token that is no text',
      answer: answerWith({ ...GRANT, token: [1] }),
      message: 'sinalização malformada',
    },
    {
      name: 'no-store only after an escaped quote',
      answer: answerWith(GRANT, { 'Cache-Control': 'private="a\\",no-store,b"' }),
      message: 'resposta com token sem Cache-Control: no-store',
    },
    {
      name: "another session's URL",
      answer: answerWith({
        ...GRANT,
        url: `wss://api.lab.localhost:8443/v1/signaling/sessions/${OTHER_SESSION}`,
      }),
      message: 'URL de sinalização não é a desta sessão',
    },
    {
      name: 'a URL with a query',
      answer: answerWith({ ...GRANT, url: `${SIGNALING_URL}?t=1` }),
      message: 'URL de sinalização fora do contrato (wss sem consulta/fragmento)',
    },
    {
      name: 'a member besides signaling',
      answer: { ...answerWith(GRANT), body: { signaling: GRANT, ttl: 60 } },
      message: 'resposta com campo inesperado ttl',
    },
    {
      name: 'no signaling',
      answer: { ...answerWith(GRANT), body: { grant: GRANT } },
      message: 'resposta sem signaling',
    },
  ])('refuses $name', async ({ answer, message }) => {
    const h = setup([answer]);
    const { error } = await run(h.clock, h.api.signalingToken('T1', identity, SESSION_ID));
    expect(error).toBeInstanceOf(F2Error);
    expect(error).toMatchObject({ status: 201, message });
  });

  it('refuses a token of 31 bytes with the decoding error', async () => {
    const h = setup([answerWith({ ...GRANT, token: base64urlEncode(bytes(31, 1)) })]);
    const { error } = await run(h.clock, h.api.signalingToken('T1', identity, SESSION_ID));
    expect(error).toBeInstanceOf(ProtocolError);
    expect(error).toMatchObject({ code: 'base64url', message: 'comprimento 31 ≠ 32' });
  });

  it('refuses a session answer whose grant lacks no-store', async () => {
    const h = setup([{ ...accepted(), headers: {} }]);
    const { error } = await run(h.clock, h.api.startHostSession('T0', identity, REQUEST));
    expect(error!.message).toBe('resposta com token sem Cache-Control: no-store');
  });
});

describe('SessionApiClient.signalingToken', () => {
  it('sends the signed signaling-token request once and reads the grant', async () => {
    const h = setup([
      {
        status: 201,
        body: { signaling: GRANT },
        headers: { 'Cache-Control': 'private, No-Store' },
      },
    ]);
    // Nothing to wait for, so the clock stays put: the time limit must be gone with the answer.
    const value = await h.api.signalingToken('T1', identity, SESSION_ID);
    const [call] = h.calls;
    expect(call!.url).toBe(`${AUDIENCE}/v1/app/sessions/${SESSION}/signaling-token`);
    expect(call!.init.method).toBe('POST');
    expect(call!.header('Idempotency-Key')).toBeNull();
    expect(call!.header('Authorization')).toBe('Bearer T1');
    const body = JSON.parse(call!.init.body as string);
    const nonce = bytes(16, 0xa0);
    expect(body).toEqual({
      tenant_id: base64urlEncode(TENANT_ID),
      request_nonce: base64urlEncode(nonce),
      operator_key: {
        public_key: base64urlEncode(signer.publicKey),
        proof: body.operator_key.proof,
      },
    });
    expect(Object.keys(body)).toEqual(['tenant_id', 'request_nonce', 'operator_key']);
    const payload = verifySign1(base64urlDecode(body.operator_key.proof), signer.publicKey, {
      domain: DOMAINS.F5SignalingToken.label,
      role: 'operator',
      audience: AUDIENCE,
    });
    expect(decodeDeterministic(payload)).toEqual(
      new Map<number, unknown>([
        [1, 1],
        [2, 'f5-signaling-token'],
        [3, SESSION_ID],
        [4, OPERATOR_ID],
        [5, AUDIENCE],
        [6, h.clock.wall],
        [7, TENANT_ID],
        [8, nonce],
      ]),
    );
    expect(value.takeToken()).toEqual(TOKEN);
    expect(h.clock.pending()).toEqual([]);
  });

  it.each([
    { name: '503 without retry', answer: { status: 503 }, message: 'http_503', terminal: false },
    {
      name: '403 as terminal',
      answer: { status: 403, body: { code: 'proibido' } },
      message: 'proibido',
      terminal: true,
    },
    {
      name: '200 instead of 201',
      answer: { status: 200, body: { signaling: GRANT }, headers: NO_STORE },
      message: 'http_200',
      terminal: false,
    },
    {
      name: '201 with a list',
      answer: { status: 201, body: [GRANT], headers: NO_STORE },
      message: 'http_201',
      terminal: false,
    },
  ])('fails on $name', async ({ answer, message, terminal }) => {
    const h = setup([answer, { status: 201, body: { signaling: GRANT }, headers: NO_STORE }]);
    const { error } = await run(h.clock, h.api.signalingToken('T1', identity, SESSION_ID));
    expect(h.calls).toHaveLength(1);
    expect(error).toBeInstanceOf(F2Error);
    expect(error).toMatchObject({ message, terminal });
  });
});

describe('reading and cancelling a session', () => {
  it('draws fresh random ids by default and refuses a session id that is not 16 bytes', async () => {
    const clock = new FakeClock();
    const fetch = fakeFetch(clock, accepted());
    const api = new SessionApiClient(API_ORIGIN, () => 'en', { fetch: fetch.fn, clock });
    await run(clock, api.startHostSession('T0', identity, REQUEST));
    await run(clock, api.startHostSession('T0', identity, REQUEST));
    const keys = fetch.calls.map((c) => c.header('Idempotency-Key')!);
    expect(keys.map((k) => base64urlDecode(k).length)).toEqual([16, 16]);
    expect(keys[0]).not.toBe(keys[1]);

    const { error } = await run(clock, api.getSession('T2', bytes(15, 1)));
    expect(error).toMatchObject({ status: 0, message: 'session_id: esperado 16 bytes' });
    expect(fetch.calls).toHaveLength(2);
  });

  it('starts a keepalive cancellation before returning, for a page that is going away', async () => {
    const h = setup([{ status: 200, body: {} }]);
    const pending = h.api.cancelSession('T2', SESSION_ID, { keepalive: true });
    // Already asked for: an unload handler runs nothing after it returns.
    expect(h.calls.map((c) => [c.url, c.init.keepalive])).toEqual([
      [`${AUDIENCE}/v1/app/sessions/${SESSION}/cancellation`, true],
    ]);
    await run(h.clock, pending);
    await run(h.clock, h.api.cancelSession('T2', SESSION_ID));
    expect(h.calls[1]!.init.keepalive).toBeUndefined();
  });

  it('reads and cancels with the session id in the path', async () => {
    const h = setup([{ status: 200, body: { state: 'ativa' } }]);
    const read = await run(h.clock, h.api.getSession('T2', SESSION_ID));
    const cancelled = await run(h.clock, h.api.cancelSession('T2', SESSION_ID));
    expect(read.value).toEqual({ state: 'ativa' });
    expect(cancelled.value).toEqual({ state: 'ativa' });
    const [get, post] = h.calls;
    expect('body' in get!.init).toBe(false);
    expect([get!.init.method, get!.url, get!.init.body, get!.header('Content-Type')]).toEqual([
      'GET',
      `${AUDIENCE}/v1/app/sessions/${SESSION}`,
      undefined,
      null,
    ]);
    expect([post!.init.method, post!.url, post!.init.body, post!.header('Content-Type')]).toEqual([
      'POST',
      `${AUDIENCE}/v1/app/sessions/${SESSION}/cancellation`,
      '{}',
      'application/json',
    ]);
  });

  it.each([
    { answer: { status: 200, body: [] }, status: 200, message: 'http_200' },
    { answer: { status: 200 }, status: 200, message: 'http_200' },
    {
      answer: { status: 404, body: { code: 'sessao_inexistente' } },
      status: 404,
      message: 'sessao_inexistente',
    },
    { answer: { status: 401, body: { code: 7 } }, status: 401, message: 'http_401' },
  ])('fails with F2Error $status $message', async ({ answer, status, message }) => {
    for (const op of [
      (api: SessionApiClient) => api.getSession('T2', SESSION_ID),
      (api: SessionApiClient) => api.cancelSession('T2', SESSION_ID),
    ]) {
      const h = setup([answer]);
      const { error } = await run(h.clock, op(h.api));
      expect(error).toBeInstanceOf(F2Error);
      expect(error).toMatchObject({ status, message });
    }
  });
});

describe('F2Error', () => {
  it.each([
    { status: 401, terminal: true },
    { status: 403, terminal: true },
    { status: 404, terminal: true },
    { status: 409, terminal: true },
    { status: 400, terminal: false },
    { status: 410, terminal: false },
    { status: 500, terminal: false },
    { status: 503, terminal: false },
  ])('$status is terminal: $terminal', ({ status, terminal }) => {
    expect(new F2Error(status).terminal).toBe(terminal);
    expect(new F2Error(status).message).toBe(`http_${status}`);
  });
});
