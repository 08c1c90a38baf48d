// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  FUZZ_TIMEOUT_MS,
  errorOf,
  mutatedJsonText,
  onlyTypedAsync,
  runs,
} from '../core/fuzz-support';
import { testSigner } from '../signing/test-support';
import { F5Error } from './errors';
import { signalingConfig } from './f5-config';
import { writeMessage, HANDSHAKE_CAP } from './f5-frames';
import { f5Handshake } from './f5-handshake';
import {
  ERROR_SUPERSEDED,
  ERROR_VERSION_UNSUPPORTED,
  MESSAGES,
  type MessageType,
} from './f5-schema';
import { F5_SUBPROTOCOL } from './f5-socket';
import { anyMessage, messageOf } from './fuzz-support';
import {
  FakeClock,
  NONCE,
  OPERATOR_ID,
  SESSION,
  SESSION_ID,
  fakeWebSocket,
  flush,
  grant,
} from './test-support';

const signer = testSigner(3);
const config = signalingConfig();
/** What a well-behaved server sends, in order. */
const SCRIPT = [
  { type: 'hello_ack', protocol_version: 1 },
  { type: 'operator_auth_challenge', session_id: SESSION, server_nonce: NONCE },
  { type: 'operator_auth_ok', session_id: SESSION },
];

type Step =
  | { kind: 'next' }
  | { kind: 'frame'; data: string | ArrayBuffer }
  | { kind: 'close'; code: number }
  | { kind: 'time'; ms: number };

const junk: fc.Arbitrary<string | ArrayBuffer> = fc.oneof(
  anyMessage.map((m) => JSON.stringify(m)),
  ...SCRIPT.map((m) => mutatedJsonText(m)),
  fc
    .constantFrom(ERROR_VERSION_UNSUPPORTED, ERROR_SUPERSEDED, 'outro')
    .map((code) => JSON.stringify({ type: 'error', code, trace_id: 'abcdefgh' })),
  fc.uint8Array({ maxLength: 8 }).map((b) => b.buffer as ArrayBuffer),
  fc.string({ maxLength: 10 }),
);

/** Mostly the next step of the script, so every stage is reached; between them anything a server may send. */
const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 6, arbitrary: fc.constant({ kind: 'next' as const }) },
  { weight: 3, arbitrary: junk.map((data) => ({ kind: 'frame' as const, data })) },
  fc
    .constantFrom(1000, 1006, 1008, 1011, 4001, 4999)
    .map((code) => ({ kind: 'close' as const, code })),
  fc.integer({ min: 0, max: 12_000 }).map((ms) => ({ kind: 'time' as const, ms })),
);

/** Plays `steps` as the server, then lets the handshake timer run out; checks how it ended. */
async function play(steps: Step[], protocol = F5_SUBPROTOCOL): Promise<void> {
  const clock = new FakeClock();
  const fake = fakeWebSocket();
  const g = grant();
  const taken: Uint8Array[] = [];
  const take = g.takeToken.bind(g);
  g.takeToken = () => {
    const t = take();
    taken.push(t);
    return t;
  };
  // Watched from the start, as the signaling client does.
  const outcome = onlyTypedAsync(
    () =>
      f5Handshake(
        config,
        g,
        { sessionId: SESSION_ID, operatorId: OPERATOR_ID, key: signer },
        { clock, WebSocket: fake.Ctor },
      ),
    errorOf(F5Error),
  );
  const ws = fake.sockets[0]!;
  ws.open(protocol);
  let next = 0;
  for (const s of steps) {
    if (s.kind === 'next') ws.receive(SCRIPT[next++ % SCRIPT.length]!);
    else if (s.kind === 'frame') ws.receive(s.data);
    else if (s.kind === 'close') ws.drop(s.code);
    else await clock.advance(s.ms);
    await flush();
  }
  // However it went, the handshake timer ends it.
  await clock.advance(config.handshakeTimeoutMs);
  const connection = await outcome;
  for (const text of ws.sent) expect(writeMessage(JSON.parse(text), HANDSHAKE_CAP)).toBe(text);
  expect(ws.sentMessages.map((m) => m.type)).toEqual(
    ['hello', 'operator_auth'].slice(0, ws.sent.length),
  );
  expect(taken).toHaveLength(1);
  expect(taken[0]!.every((b) => b === 0)).toBe(true);
  if (connection) expect(ws.attached).toBe(false);
  else expect(ws.closedWith.length > 0 || ws.readyState === 3).toBe(true);
}

describe('the F5 handshake against a hostile server', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('ends with the connection or an F5Error, sends only valid frames, and wipes the token', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(step, { maxLength: 8 }),
        fc.constantFrom('', F5_SUBPROTOCOL, 'x'),
        (steps, protocol) => play(steps, protocol),
      ),
      { numRuns: runs(150) },
    );
  });

  it('takes a message of every type at every stage', async () => {
    const next: Step = { kind: 'next' };
    for (let stage = 0; stage <= SCRIPT.length; stage++) {
      for (const type of Object.keys(MESSAGES) as MessageType[]) {
        const [message] = fc.sample(messageOf(type), { numRuns: 1, seed: stage });
        const frame: Step = { kind: 'frame', data: JSON.stringify(message) };
        await play([
          ...Array<Step>(stage).fill(next),
          frame,
          ...Array<Step>(SCRIPT.length - stage).fill(next),
        ]);
      }
    }
  });
});
