import { describe, expect, it } from 'vitest';
import { base64urlEncode } from '../signing';
import { testSigner } from '../signing/test-support';
import { F2Error, F5ProtocolError } from './errors';
import { SignalingClient, type SignalingEvent } from './f5-client';
import type { SignalingConfig } from './f5-config';
import type { SignalingMessage } from './f5-schema';
import { readGrant } from './f2-answers';
import type { SignalingGrant } from './grant';
import {
  FakeClock,
  NONCE,
  OPERATOR_ID,
  OTHER_SESSION,
  SESSION,
  SESSION_ID,
  SIGNALING_URL,
  bytes,
  fakeWebSocket,
  flush,
  grant,
  type FakeSocket,
} from './test-support';

const signer = testSigner(4);
const END = { type: 'session_end', session_id: SESSION, reason: 'ended_by_agent' } as const;

/** `served` is a grant object as the session API sends it, read as its client reads it. */
type TokenAnswer =
  'grant' | 'fail' | 'hang' | F2Error | SignalingGrant | { served: unknown; noStore?: boolean };

/** A client on a fake clock; the token source answers as `tokens` says (a grant by default). */
function setup(config: Partial<SignalingConfig> = {}) {
  const clock = new FakeClock();
  const fake = fakeWebSocket();
  const events: SignalingEvent[] = [];
  const tokenCalls: number[] = [];
  const issued: SignalingGrant[] = [];
  const h = {
    clock,
    events,
    tokenCalls,
    issued,
    tokens: 'grant' as TokenAnswer,
    sockets: fake.sockets,
    first: grant(),
    ws: () => fake.sockets[fake.sockets.length - 1]!,
    client: undefined as unknown as SignalingClient,
  };
  h.client = new SignalingClient({
    config,
    grant: h.first,
    auth: { sessionId: SESSION_ID, operatorId: OPERATOR_ID, key: signer },
    tokenSource: async () => {
      tokenCalls.push(clock.now());
      const answer = h.tokens;
      if (answer === 'fail') throw new F2Error(503);
      if (answer === 'hang') return new Promise<SignalingGrant>(() => {});
      if (answer instanceof F2Error) throw answer;
      if (typeof answer === 'object' && 'served' in answer) {
        const { served, noStore = true } = answer;
        const read = { status: 201, body: { signaling: served }, noStore, retryAfterMs: undefined };
        return readGrant(read, served, SESSION_ID);
      }
      const g = answer === 'grant' ? grant(bytes(32, issued.length + 1)) : answer;
      issued.push(g);
      return g;
    },
    sink: (e) => events.push(e),
    clock,
    WebSocket: fake.Ctor,
  });
  return h;
}

/** The server side of a whole handshake on the newest socket. */
async function serve(h: ReturnType<typeof setup>) {
  await flush();
  const ws = h.ws();
  ws.open();
  ws.receive({ type: 'hello_ack', protocol_version: 1 });
  ws.receive({ type: 'operator_auth_challenge', session_id: SESSION, server_nonce: NONCE });
  await flush();
  ws.receive({ type: 'operator_auth_ok', session_id: SESSION });
  await flush();
  return ws;
}

/** Refuses the newest socket's connection, as an unreachable server does. */
async function refuse(h: ReturnType<typeof setup>) {
  await flush();
  h.ws().drop(1006);
  await flush();
}

const sentToken = (ws: FakeSocket) =>
  ws.sentMessages.find((m) => m.type === 'operator_auth')?.token;
const types = (events: SignalingEvent[]) => events.map((e) => e.type);

describe('SignalingClient', () => {
  it('connects with the first grant, then with a fresh grant for every reconnection, each used once', async () => {
    const h = setup();
    const first = await serve(h);
    expect(sentToken(first)).toBe(base64urlEncode(bytes(32, 0x70)));
    expect(h.tokenCalls).toEqual([]);
    expect(h.events).toEqual([{ type: 'up', reconnected: false }]);

    first.drop(1006);
    const second = await serve(h);
    expect(h.tokenCalls).toEqual([0]);
    expect(sentToken(second)).toBe(base64urlEncode(bytes(32, 1)));
    second.drop(1001);
    const third = await serve(h);
    expect(sentToken(third)).toBe(base64urlEncode(bytes(32, 2)));
    expect(h.events).toEqual([
      { type: 'up', reconnected: false },
      { type: 'down', reason: 'closed', code: 1006 },
      { type: 'up', reconnected: true },
      { type: 'down', reason: 'closed', code: 1001 },
      { type: 'up', reconnected: true },
    ]);
    for (const g of [h.first, ...h.issued])
      expect(() => g.takeToken()).toThrow('token de sinalização já usado');
  });

  it('backs off 250, 500, 1000, 2000, 4000, then 5000 ms, and starts again at 250 after a handshake', async () => {
    const h = setup({ reconnectWindowMs: 60_000 });
    h.tokens = 'fail';
    await refuse(h);
    await h.clock.advance(22_750);
    const gaps = h.tokenCalls.map((t, i) => t - (h.tokenCalls[i - 1] ?? 0));
    expect(gaps).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
    // A failed token request gives no `down`; a failed handshake does.
    expect(h.events).toEqual([
      { type: 'down', reason: 'protocol', message: 'fechada pelo servidor (código 1006)' },
    ]);

    h.tokens = 'grant';
    await h.clock.advance(5000);
    const ws = await serve(h);
    h.tokens = 'fail';
    ws.drop(1006);
    await h.clock.advance(800);
    // The grant, the immediate retry after the drop, then 250 and 500 ms.
    expect(h.tokenCalls.slice(-4).map((t) => t - 27_750)).toEqual([0, 0, 250, 750]);
  });

  it.each([
    { window: 27_750, lastCall: 27_750 },
    { window: 27_749, lastCall: 22_750 },
  ])(
    'gives up once more than $window ms have passed since creation',
    async ({ window, lastCall }) => {
      const h = setup({ reconnectWindowMs: window });
      h.tokens = 'fail';
      await refuse(h);
      await h.clock.advance(60_000);
      expect(h.tokenCalls.at(-1)).toBe(lastCall);
      expect(h.events.at(-1)).toEqual({
        type: 'stopped',
        reason: 'gave_up',
        message: 'janela de reconexão vencida',
      });
      expect(h.client.isStopped()).toBe(true);
    },
  );

  it('measures the window from the last drop of a working connection', async () => {
    const h = setup();
    const ws = await serve(h);
    await h.clock.advance(20_000);
    h.tokens = 'fail';
    ws.drop(1006);
    await h.clock.advance(27_750);
    expect(h.tokenCalls.at(-1)).toBe(47_750);
    expect(h.client.isStopped()).toBe(false);
    await h.clock.advance(5000);
    expect(h.tokenCalls.at(-1)).toBe(47_750);
    expect(h.events.at(-1)).toEqual({
      type: 'stopped',
      reason: 'gave_up',
      message: 'janela de reconexão vencida',
    });
  });

  it.each([401, 403, 404, 409])('gives up on a token request answered %i', async (status) => {
    const h = setup();
    h.tokens = new F2Error(status, 'proibido');
    await refuse(h);
    await h.clock.advance(250);
    expect(h.tokenCalls).toEqual([250]);
    expect(h.events.at(-1)).toEqual({ type: 'stopped', reason: 'gave_up', message: 'proibido' });
  });

  it('keeps trying after other token failures', async () => {
    const h = setup();
    h.tokens = new F2Error(500);
    await refuse(h);
    await h.clock.advance(1750);
    expect(h.tokenCalls).toEqual([250, 750, 1750]);
    expect(h.client.isStopped()).toBe(false);
  });

  const SERVED = {
    url: SIGNALING_URL,
    token: base64urlEncode(bytes(32, 9)),
    expires_at: '2027-01-01T00:00:00Z',
  };
  it.each([
    {
      name: "another session's URL",
      served: { ...SERVED, url: SIGNALING_URL.replace(SESSION, OTHER_SESSION) },
      noStore: true,
      stop: 'URL de sinalização não é a desta sessão',
    },
    {
      name: 'a URL with a query',
      served: { ...SERVED, url: `${SIGNALING_URL}?t=1` },
      noStore: true,
      stop: 'URL de sinalização fora do contrato (wss sem consulta/fragmento)',
    },
    {
      name: 'a ws: URL',
      served: { ...SERVED, url: SIGNALING_URL.replace('wss:', 'ws:') },
      noStore: true,
      stop: 'URL de sinalização fora do contrato (wss sem consulta/fragmento)',
    },
    { name: 'an answer without no-store', served: SERVED, noStore: false, stop: undefined },
    {
      name: 'a grant without its expiry',
      served: { url: SERVED.url, token: SERVED.token },
      noStore: true,
      stop: undefined,
    },
    {
      name: 'a token of 31 bytes',
      served: { ...SERVED, token: base64urlEncode(bytes(31, 9)) },
      noStore: true,
      stop: undefined,
    },
  ])('a fresh grant read with $name: gives up at once only on the URL contract', async (c) => {
    const h = setup({ reconnectWindowMs: 60_000 });
    h.tokens = { served: c.served, noStore: c.noStore };
    await refuse(h);
    await h.clock.advance(250);
    if (c.stop) {
      expect(h.events.at(-1)).toEqual({ type: 'stopped', reason: 'gave_up', message: c.stop });
      expect(h.client.isStopped()).toBe(true);
    } else {
      expect(h.client.isStopped()).toBe(false);
    }
    await h.clock.advance(1500);
    expect(h.tokenCalls).toEqual(c.stop ? [250] : [250, 750, 1750]);
    expect(h.sockets).toHaveLength(1);
    expect(types(h.events)).toEqual(c.stop ? ['down', 'stopped'] : ['down']);
  });

  it.each([
    {
      name: 'a refused protocol version stops without retrying',
      act: (ws: FakeSocket) => ws.receive({ type: 'hello_ack', protocol_version: 2 }),
      stop: { reason: 'gave_up', message: 'versão de protocolo recusada' },
    },
    {
      name: 'a takeover during the handshake stops as superseded',
      act: (ws: FakeSocket) => ws.drop(4001),
      stop: { reason: 'superseded' },
    },
    {
      name: 'conexao_substituida during the handshake stops as superseded',
      act: (ws: FakeSocket) =>
        ws.receive({ type: 'error', code: 'conexao_substituida', trace_id: 'trace-123' }),
      stop: { reason: 'superseded' },
    },
  ])('$name', async ({ act, stop }) => {
    const h = setup();
    await flush();
    h.ws().open();
    act(h.ws());
    await h.clock.advance(10_000);
    expect(h.events).toEqual([{ type: 'stopped', ...stop }]);
    expect(h.tokenCalls).toEqual([]);
    expect(h.sockets).toHaveLength(1);
  });

  it('gives up on a fresh grant outside the URL contract', async () => {
    const h = setup();
    h.tokens = grant(
      bytes(32, 9),
      `wss://api.lab.localhost:8443/v1/signaling/sessions/${OTHER_SESSION}`,
    );
    await refuse(h);
    await h.clock.advance(250);
    expect(h.events.at(-1)).toEqual({
      type: 'stopped',
      reason: 'gave_up',
      message: 'URL de sinalização fora do contrato',
    });
    expect(h.sockets).toHaveLength(1);
  });

  it('retries a refused authentication with a fresh grant', async () => {
    const h = setup();
    await flush();
    h.ws().open();
    h.ws().drop(1008);
    await h.clock.advance(250);
    expect(h.events).toEqual([
      { type: 'down', reason: 'protocol', message: 'autenticação F5 recusada' },
    ]);
    expect(h.tokenCalls).toEqual([250]);
    expect(h.sockets).toHaveLength(2);
  });

  describe('driving a connection', () => {
    it('passes messages on, up to the frame cap of 278528 bytes', async () => {
      const h = setup();
      const ws = await serve(h);
      const auth = { type: 'authorization', session_id: SESSION, cose_sign1: 'AAAA' };
      ws.receive(auth);
      const text = JSON.stringify(auth);
      ws.receive(`{${' '.repeat(278_528 - text.length)}${text.slice(1)}`);
      expect(h.events.slice(1)).toEqual([
        { type: 'message', message: auth },
        { type: 'message', message: auth },
      ]);
      ws.receive(`{${' '.repeat(278_529 - text.length)}${text.slice(1)}`);
      expect(ws.closedWith).toEqual([1000]);
      await flush();
      expect(h.events.at(-1)).toEqual({
        type: 'down',
        reason: 'protocol',
        message: 'quadro acima do teto',
      });
      await serve(h);
      expect(h.events.at(-1)).toEqual({ type: 'up', reconnected: true });
    });

    it('closes on a binary frame and reconnects at once', async () => {
      const h = setup();
      const ws = await serve(h);
      ws.receive(new ArrayBuffer(2));
      expect(ws.closedWith).toEqual([1000]);
      expect(ws.attached).toBe(false);
      await flush();
      expect(h.events.at(-1)).toEqual({
        type: 'down',
        reason: 'protocol',
        message: 'quadro binário',
      });
      expect(h.tokenCalls).toEqual([0]);
    });

    it.each([
      { name: 'close 4001', before: [], code: 4001, stop: 'superseded', passed: [] },
      {
        name: 'conexao_substituida, then a close',
        before: [{ type: 'error', code: 'conexao_substituida', trace_id: 'trace-123' }],
        code: 1000,
        stop: 'superseded',
        passed: [],
      },
      {
        name: 'session_end, then a close',
        before: [END],
        code: 1000,
        stop: 'session_ended',
        passed: [END],
      },
      {
        name: 'another error, then a close',
        before: [{ type: 'error', code: 'proibido', trace_id: 'trace-123' }],
        code: 1000,
        stop: undefined,
        passed: [{ type: 'error', code: 'proibido', trace_id: 'trace-123' }],
      },
    ])('ends on $name', async ({ before, code, stop, passed }) => {
      const h = setup();
      const ws = await serve(h);
      for (const m of before) ws.receive(m);
      ws.drop(code);
      await flush();
      const after = h.events.slice(1);
      const messages = passed.map((message) => ({ type: 'message', message }));
      if (stop) {
        expect(after).toEqual([...messages, { type: 'stopped', reason: stop }]);
        expect(h.tokenCalls).toEqual([]);
      } else {
        expect(after).toEqual([...messages, { type: 'down', reason: 'closed', code }]);
        expect(h.tokenCalls).toEqual([0]);
      }
    });
  });

  it('sends only on an open connection and refuses a malformed message in any case', async () => {
    const h = setup();
    const end = END as SignalingMessage;
    expect(h.client.send(end)).toBe(false);
    const ws = await serve(h);
    expect(h.client.send(end)).toBe(true);
    expect(ws.sent.at(-1)).toBe(
      `{"type":"session_end","session_id":"${SESSION}","reason":"ended_by_agent"}`,
    );
    const big = {
      type: 'sdp_offer',
      session_id: SESSION,
      sdp: '😀'.repeat(65_536),
      nonce_operator: SESSION,
    } as const;
    expect(h.client.send(big)).toBe(true);
    // A connection the server has begun to close takes nothing more.
    ws.readyState = 2;
    expect(h.client.send(end)).toBe(false);
    ws.readyState = 1;
    const bad = { ...END, reason: 'bye' } as unknown as SignalingMessage;
    expect(() => h.client.send(bad)).toThrow(F5ProtocolError);
    h.tokens = 'hang';
    ws.drop(1006);
    await flush();
    expect(h.client.send(end)).toBe(false);
    expect(() => h.client.send(bad)).toThrow('session_end: campo reason ausente ou inválido');
  });

  describe('shutdown', () => {
    it.each([
      { name: 'in a backoff wait', tokens: 'fail' as const, at: 1000 },
      { name: 'in a token request that never ends', tokens: 'hang' as const, at: 250 },
      { name: 'in a handshake', tokens: 'grant' as const, at: 250 },
    ])('stops at once $name', async ({ tokens, at }) => {
      const h = setup();
      h.tokens = tokens;
      await refuse(h);
      await h.clock.advance(at);
      const sockets = h.sockets.length;
      const before = h.events.length;
      h.client.shutdown();
      expect(h.client.isStopped()).toBe(true);
      await flush();
      if (tokens === 'grant') expect(h.ws().closedWith).toEqual([1000]);
      await h.clock.advance(60_000);
      // Nothing else, not even a `down` for the interrupted handshake.
      expect(h.events.slice(before)).toEqual([{ type: 'stopped', reason: 'shutdown' }]);
      expect(h.sockets).toHaveLength(sockets);
    });

    it('closes a connection whose handshake completed just as the client was shut down', async () => {
      const h = setup();
      await flush();
      const ws = h.ws();
      ws.open();
      ws.receive({ type: 'hello_ack', protocol_version: 1 });
      ws.receive({ type: 'operator_auth_challenge', session_id: SESSION, server_nonce: NONCE });
      await flush();
      ws.receive({ type: 'operator_auth_ok', session_id: SESSION });
      h.client.shutdown();
      await flush();
      expect(ws.closedWith).toEqual([1000]);
      expect(h.events).toEqual([{ type: 'stopped', reason: 'shutdown' }]);
    });

    it('closes the open connection with 1000, once, and gives stopped last', async () => {
      const h = setup();
      const ws = await serve(h);
      h.client.shutdown();
      h.client.shutdown();
      expect(ws.closedWith).toEqual([1000]);
      expect(ws.attached).toBe(false);
      expect(h.client.send(END as SignalingMessage)).toBe(false);
      await flush();
      expect(h.events).toEqual([
        { type: 'up', reconnected: false },
        { type: 'stopped', reason: 'shutdown' },
      ]);
    });

    it('may come from inside the up event', async () => {
      const h = setup();
      const sink = h.events.push.bind(h.events);
      h.events.push = (e: SignalingEvent) => {
        if (e.type === 'up') h.client.shutdown();
        return sink(e);
      };
      const ws = await serve(h);
      expect(ws.closedWith).toEqual([1000]);
      expect(types(h.events)).toEqual(['up', 'stopped']);
      expect(h.events.at(-1)).toEqual({ type: 'stopped', reason: 'shutdown' });
    });
  });
});
