import { sha256 } from '@noble/hashes/sha2.js';
import { describe, expect, it } from 'vitest';
import {
  DOMAINS,
  base64urlDecode,
  base64urlEncode,
  decodeDeterministic,
  verifySign1,
  type Signer,
} from '../signing';
import { testSigner } from '../signing/test-support';
import {
  F5Closed,
  F5ConfigError,
  F5ProtocolError,
  F5Rejected,
  F5Superseded,
  F5VersionRejected,
} from './errors';
import { signalingConfig, type SignalingConfig } from './f5-config';
import { f5Handshake, type F5Connection } from './f5-handshake';
import type { SignalingGrant } from './grant';
import {
  AUDIENCE,
  FakeClock,
  NONCE,
  OPERATOR_ID,
  OTHER_SESSION,
  SESSION,
  SESSION_ID,
  FakeSocket,
  bytes,
  fakeWebSocket,
  flush,
  grant,
} from './test-support';

const signer = testSigner(3);
const HELLO = '{"type":"hello","protocol_version":1,"role":"operator"}';
const ack = (v = 1) => ({ type: 'hello_ack', protocol_version: v });
const challenge = (sid = SESSION) => ({
  type: 'operator_auth_challenge',
  session_id: sid,
  server_nonce: NONCE,
});
const ok = (sid = SESSION) => ({ type: 'operator_auth_ok', session_id: sid });

interface Start {
  config?: Partial<SignalingConfig>;
  grant?: SignalingGrant;
  key?: Signer;
  signal?: AbortSignal;
  WebSocket?: ReturnType<typeof fakeWebSocket>['Ctor'];
}

function start(options: Start = {}) {
  const clock = new FakeClock();
  const fake = fakeWebSocket();
  const g = options.grant ?? grant();
  const taken: Uint8Array[] = [];
  const take = g.takeToken.bind(g);
  g.takeToken = () => {
    const t = take();
    taken.push(t);
    return t;
  };
  const state: { value?: F5Connection; error?: unknown; settled: boolean } = { settled: false };
  f5Handshake(
    signalingConfig(options.config),
    g,
    { sessionId: SESSION_ID, operatorId: OPERATOR_ID, key: options.key ?? signer },
    { clock, WebSocket: options.WebSocket ?? fake.Ctor, signal: options.signal },
  ).then(
    (value) => Object.assign(state, { value, settled: true }),
    (error) => Object.assign(state, { error, settled: true }),
  );
  return { clock, sockets: fake.sockets, state, taken, ws: () => fake.sockets[0]! };
}

/** Opens the connection and plays the server up to the stage named. */
async function playTo(h: ReturnType<typeof start>, stage: 'open' | 'ack' | 'challenge' | 'ok') {
  h.ws().open();
  if (stage === 'open') return flush();
  h.ws().receive(ack());
  if (stage === 'ack') return flush();
  h.ws().receive(challenge());
  await flush();
  if (stage === 'challenge') return;
  h.ws().receive(ok());
  await flush();
}

function expectFailed(
  h: ReturnType<typeof start>,
  type: new (...a: never[]) => Error,
  message: string,
) {
  expect(h.state.error).toBeInstanceOf(type);
  expect((h.state.error as Error).message).toBe(message);
  const ws = h.sockets[0];
  if (ws) {
    expect(ws.closedWith).toEqual([1000]);
    expect(ws.attached).toBe(false);
  }
}

describe('F5 handshake', () => {
  it('sends hello, proves the challenge with the token, and returns the connection on ok', async () => {
    const h = start();
    const ws = h.ws();
    expect(ws.url).toBe(grant().url);
    expect(ws.protocols).toEqual(['vorna-desk.f5.v1']);
    expect(ws.binaryType).toBe('arraybuffer');
    await playTo(h, 'challenge');
    expect(ws.sent[0]).toBe(HELLO);
    const auth = ws.sentMessages[1]!;
    expect(Object.keys(auth)).toEqual(['type', 'token', 'proof']);
    expect(auth.token).toBe(base64urlEncode(bytes(32, 0x70)));

    const payload = verifySign1(base64urlDecode(auth.proof as string), signer.publicKey, {
      domain: DOMAINS.F5OperatorAuth.label,
      role: 'operator',
      audience: AUDIENCE,
    });
    expect(decodeDeterministic(payload)).toEqual(
      new Map<number, unknown>([
        [1, 1],
        [2, 'f5-operator-auth'],
        [3, SESSION_ID],
        [4, base64urlDecode(NONCE)],
        [5, sha256(bytes(32, 0x70))],
        [6, AUDIENCE],
        [7, h.clock.unixSeconds()],
        [8, 'operator'],
        [9, OPERATOR_ID],
        [10, 1],
      ]),
    );
    expect(h.state.settled).toBe(false);

    ws.receive(ok());
    await flush();
    expect(h.state.value).toEqual({ socket: ws, protocolVersion: 1, audience: AUDIENCE });
    expect(ws.attached).toBe(false);
    expect(ws.closedWith).toEqual([]);
    expect(h.clock.pending()).toEqual([]);
  });

  it('overwrites the token as soon as operator_auth is out', async () => {
    const h = start();
    await playTo(h, 'ack');
    expect(h.taken[0]).toEqual(bytes(32, 0x70));
    h.ws().receive(challenge());
    await flush();
    expect(h.ws().sentMessages[1]!.type).toBe('operator_auth');
    expect(h.taken[0]).toEqual(bytes(32, 0));
    expect(h.state.settled).toBe(false);
  });

  it.each(['open', 'ack', 'challenge'] as const)(
    'times out after 10 s with the server stopped at %s, token zeroed',
    async (stage) => {
      const h = start();
      await playTo(h, stage);
      await h.clock.advance(9999);
      expect(h.state.settled).toBe(false);
      await h.clock.advance(1);
      expectFailed(h, F5ProtocolError, 'tempo esgotado no handshake F5');
      expect(h.taken[0]).toEqual(bytes(32, 0));
    },
  );

  it.each([
    {
      name: 'a challenge before hello_ack',
      at: 'open',
      send: challenge(),
      message: 'esperado hello_ack',
    },
    { name: 'an ok before hello_ack', at: 'open', send: ok(), message: 'esperado hello_ack' },
    {
      name: 'a second hello_ack',
      at: 'ack',
      send: ack(),
      message: 'esperado operator_auth_challenge',
    },
    {
      name: 'an ok before the challenge',
      at: 'ack',
      send: ok(),
      message: 'esperado operator_auth_challenge',
    },
    {
      name: "another session's challenge",
      at: 'ack',
      send: challenge(OTHER_SESSION),
      message: 'desafio de outra sessão',
    },
    {
      name: 'a second challenge',
      at: 'challenge',
      send: challenge(),
      message: 'esperado operator_auth_ok',
    },
    {
      name: "another session's ok",
      at: 'challenge',
      send: ok(OTHER_SESSION),
      message: 'esperado operator_auth_ok',
    },
    {
      name: 'an authorization before ok',
      at: 'challenge',
      send: { type: 'authorization', session_id: SESSION, cose_sign1: 'AAAA' },
      message: 'esperado operator_auth_ok',
    },
  ] as const)('fails on $name', async ({ at, send, message }) => {
    const h = start();
    await playTo(h, at);
    h.ws().receive(send);
    await flush();
    expectFailed(h, F5ProtocolError, message);
    expect(h.ws().sentMessages.filter((m) => m.type === 'operator_auth')).toHaveLength(
      at === 'challenge' ? 1 : 0,
    );
    expect(h.taken[0]).toEqual(bytes(32, 0));
  });

  it('refuses an ok that arrives while the proof is being signed, and never sends the proof', async () => {
    let release: () => void = () => {};
    const slow: Signer = {
      ...signer,
      sign: (m) => new Promise((r) => (release = () => r(signer.sign(m)))),
    };
    const h = start({ key: slow });
    await playTo(h, 'ack');
    h.ws().receive(challenge());
    h.ws().receive(ok());
    await flush();
    expectFailed(h, F5ProtocolError, 'esperado operator_auth_ok');
    release();
    await flush();
    expect(h.ws().sent).toEqual([HELLO]);
  });

  const padded = (size: number) =>
    `{${' '.repeat(size - JSON.stringify(challenge()).length)}${JSON.stringify(challenge()).slice(1)}`;
  const error = (code: string) => (ws: FakeSocket) =>
    ws.receive({ type: 'error', code, trace_id: 'trace-123' });
  it.each([
    {
      name: 'error versao_protocolo_nao_suportada',
      at: 'ack',
      act: error('versao_protocolo_nao_suportada'),
      type: F5VersionRejected,
      message: 'versão de protocolo recusada',
    },
    {
      name: 'error conexao_substituida',
      at: 'ack',
      act: error('conexao_substituida'),
      type: F5Superseded,
      message: 'conexão substituída por outra',
    },
    {
      name: 'another error',
      at: 'ack',
      act: error('proibido'),
      type: F5ProtocolError,
      message: 'erro F5 na pré-autenticação: proibido',
    },
    {
      name: 'close 1008',
      at: 'ack',
      act: (ws: FakeSocket) => ws.drop(1008),
      type: F5Rejected,
      message: 'autenticação F5 recusada',
    },
    {
      name: 'close 4001',
      at: 'challenge',
      act: (ws: FakeSocket) => ws.drop(4001),
      type: F5Superseded,
      message: 'conexão substituída por outra',
    },
    {
      name: 'close 1011',
      at: 'ack',
      act: (ws: FakeSocket) => ws.drop(1011),
      type: F5Closed,
      message: 'fechada pelo servidor (código 1011)',
    },
    {
      name: 'a close before opening',
      at: 'none',
      act: (ws: FakeSocket) => ws.drop(1006),
      type: F5Closed,
      message: 'fechada pelo servidor (código 1006)',
    },
    {
      name: 'hello_ack version 2',
      at: 'open',
      act: (ws: FakeSocket) => ws.receive(ack(2)),
      type: F5VersionRejected,
      message: 'versão de protocolo recusada',
    },
    {
      name: 'hello_ack version 0',
      at: 'open',
      act: (ws: FakeSocket) => ws.receive(ack(0)),
      type: F5ProtocolError,
      message: 'hello_ack: campo protocol_version ausente ou inválido',
    },
    {
      name: 'a binary frame',
      at: 'ack',
      act: (ws: FakeSocket) => ws.receive(new ArrayBuffer(4)),
      type: F5ProtocolError,
      message: 'quadro binário',
    },
    {
      name: 'a frame of 8193 bytes',
      at: 'ack',
      act: (ws: FakeSocket) => ws.receive(padded(8193)),
      type: F5ProtocolError,
      message: 'quadro acima do teto',
    },
    {
      name: 'text that is not JSON',
      at: 'ack',
      act: (ws: FakeSocket) => ws.receive('{'),
      type: F5ProtocolError,
      message: 'JSON inválido',
    },
  ] as const)('fails on $name', async ({ at, act, type, message }) => {
    const h = start();
    if (at !== 'none') await playTo(h, at);
    act(h.ws());
    await flush();
    expectFailed(h, type, message);
  });

  it('reads a frame of exactly 8192 bytes', async () => {
    const h = start();
    await playTo(h, 'ack');
    h.ws().receive(padded(8192));
    await flush();
    expect(h.state.settled).toBe(false);
    expect(h.ws().sentMessages[1]!.type).toBe('operator_auth');
  });

  it.each([
    { name: 'an unexpected subprotocol', protocol: 'other', message: 'subprotocolo inesperado' },
    { name: 'no subprotocol selected', protocol: '', message: undefined },
  ])('on open with $name', async ({ protocol, message }) => {
    const h = start();
    h.ws().open(protocol);
    await flush();
    if (message) expectFailed(h, F5ProtocolError, message);
    else expect(h.ws().sent).toEqual([HELLO]);
  });

  it('negotiates within the configured versions', async () => {
    const h = start({ config: { protocolVersion: 3, minProtocolVersion: 2 } });
    h.ws().open();
    h.ws().receive(ack(2));
    h.ws().receive(challenge());
    await flush();
    expect(h.ws().sentMessages[0]).toEqual({
      type: 'hello',
      protocol_version: 3,
      role: 'operator',
    });
    h.ws().receive(ok());
    await flush();
    expect(h.state.value?.protocolVersion).toBe(2);

    const low = start({ config: { protocolVersion: 3, minProtocolVersion: 2 } });
    low.ws().open();
    low.ws().receive(ack(1));
    await flush();
    expectFailed(low, F5VersionRejected, 'versão de protocolo recusada');
  });

  it('opens nothing for a URL outside the contract or a used grant', async () => {
    const outside = start({
      grant: grant(
        bytes(32, 1),
        `wss://api.lab.localhost:8443/v1/signaling/sessions/${OTHER_SESSION}`,
      ),
    });
    await flush();
    expectFailed(outside, F5ConfigError, 'URL de sinalização fora do contrato');
    expect(outside.sockets).toHaveLength(0);

    const used = grant();
    used.takeToken();
    const again = start({ grant: used });
    await flush();
    expectFailed(again, F5ProtocolError, 'token de sinalização já usado');
    expect(again.sockets).toHaveLength(0);
  });

  it('counts a connection the platform refuses as closed, and stops when aborted', async () => {
    class Refusing {
      constructor() {
        throw new DOMException('blocked', 'SecurityError');
      }
    }
    const refused = start({ WebSocket: Refusing as never });
    await flush();
    expectFailed(refused, F5Closed, 'fechada pelo servidor (código 1006)');

    const early = start({ signal: AbortSignal.abort() });
    await flush();
    expectFailed(early, F5ProtocolError, 'handshake interrompido');
    expect(early.sockets).toHaveLength(0);

    const aborter = new AbortController();
    const h = start({ signal: aborter.signal });
    await playTo(h, 'ack');
    aborter.abort();
    await flush();
    expectFailed(h, F5ProtocolError, 'handshake interrompido');
    expect(h.taken[0]).toEqual(bytes(32, 0));
  });
});
