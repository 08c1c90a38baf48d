// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  FUZZ_TIMEOUT_MS,
  errorOf,
  mutatedJson,
  mutatedJsonText,
  onlyTyped,
  runs,
} from '../core/fuzz-support';
import { F5ProtocolError } from './errors';
import { HANDSHAKE_CAP, SESSION_CAP, readFrame, utf8Length, writeMessage } from './f5-frames';
import { anyMessage, messageOf } from './fuzz-support';

const frameError = errorOf(F5ProtocolError);
const FIXTURES = fc.sample(anyMessage, { numRuns: 40, seed: 15 });

describe('signaling frames: round trip', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('reads back every message it writes, and writes it again to the same text', () => {
    fc.assert(
      fc.property(anyMessage, (message) => {
        const text = writeMessage(message, SESSION_CAP);
        expect(text.startsWith(`{"type":${JSON.stringify(message.type)}`)).toBe(true);
        const read = readFrame(text, SESSION_CAP);
        expect(read).toEqual(message);
        expect(writeMessage(read, SESSION_CAP)).toBe(text);
      }),
      { numRuns: runs(1000) },
    );
  });

  it('takes a frame up to the cap in UTF-8 bytes, not one byte more', () => {
    const unit = fc.constantFrom('a', 'é', '€', '😀');
    fc.assert(
      fc.property(
        messageOf('sdp_offer'),
        unit,
        fc.integer({ min: -8, max: 8 }),
        (offer, u, delta) => {
          const empty = utf8Length(writeMessage({ ...offer, sdp: 'x' }, SESSION_CAP)) - 1;
          const count = Math.max(1, Math.floor((HANDSHAKE_CAP - empty) / utf8Length(u)) + delta);
          const text = writeMessage({ ...offer, sdp: u.repeat(count) }, SESSION_CAP);
          const read = onlyTyped(() => readFrame(text, HANDSHAKE_CAP), frameError);
          expect(read !== undefined).toBe(utf8Length(text) <= HANDSHAKE_CAP);
        },
      ),
      { numRuns: runs(200) },
    );
  });
});

describe('signaling frames on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const frames = fc.oneof(
    fc.string({ unit: 'binary', maxLength: 40 }),
    fc.json({ maxDepth: 3 }),
    ...FIXTURES.map((m) => mutatedJsonText(m)),
  );

  it('readFrame gives a message it could send again, or an F5ProtocolError', () => {
    fc.assert(
      fc.property(frames, fc.constantFrom(HANDSHAKE_CAP, SESSION_CAP), (frame, cap) => {
        const read = onlyTyped(() => readFrame(frame, cap), frameError);
        if (read)
          expect(utf8Length(writeMessage(read, cap))).toBeLessThanOrEqual(utf8Length(frame));
      }),
      { numRuns: runs(3000) },
    );
  });

  it('writeMessage writes a message or refuses it with an F5ProtocolError', () => {
    fc.assert(
      fc.property(fc.oneof(...FIXTURES.map((m) => mutatedJson(m))), (value) => {
        const text = onlyTyped(() => writeMessage(value as never, SESSION_CAP), frameError);
        if (text !== undefined) expect(readFrame(text, SESSION_CAP)).toEqual(JSON.parse(text));
      }),
      { numRuns: runs(1000) },
    );
  });
});
