// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, errorOf, onlyTyped, runs } from '../core/fuzz-support';
import {
  CLIPBOARD_FRAME_MAX,
  clipboardFits,
  clipboardFrameLimit,
  frameClipboard,
} from './clipboard-frame';
import { encodeControlMessage, type ControlMessage } from './control-message';
import { PeerError } from './errors';

const anyNumber = fc.oneof(
  fc.double(),
  fc.integer(),
  fc.maxSafeNat(),
  fc.constantFrom(
    -0,
    NaN,
    Infinity,
    -Infinity,
    2 ** 31,
    -(2 ** 31),
    2 ** 31 - 1,
    2 ** 53,
    0.5,
    3,
    -1,
  ),
);
const anyText = fc.oneof(
  fc.string({ unit: 'binary', maxLength: 12 }),
  fc.constantFrom('"', '\\', '\u0000', '\u2028', '\ud800', 'KeyA\udc00'),
);

/** Messages of each kind with any values in their fields, in range or not. */
const messages = fc.oneof(
  fc.record({ t: fc.constant('m' as const), seq: anyNumber, x: anyNumber, y: anyNumber }),
  fc.record({ t: fc.constant('b' as const), down: fc.boolean(), b: anyNumber }),
  fc.record({ t: fc.constant('w' as const), dx: anyNumber, dy: anyNumber }),
  fc.record({ t: fc.constant('k' as const), down: fc.boolean(), code: anyText }),
  fc.constant({ t: 'r' as const }),
  fc.constantFrom('x', '', 'M').map((t) => ({ t })),
) as fc.Arbitrary<ControlMessage>;

const i32 = (v: number) => Number.isInteger(v) && v >= -(2 ** 31) && v <= 2 ** 31 - 1;

/** Whether every field is in its range, so the message can be written. */
function inRange(m: Record<string, unknown>): boolean {
  switch (m.t) {
    case 'm':
      return (
        Number.isSafeInteger(m.seq) &&
        (m.seq as number) >= 0 &&
        Number.isFinite(m.x) &&
        Number.isFinite(m.y)
      );
    case 'b':
      return m.b === 0 || m.b === 1 || m.b === 2;
    case 'w':
      return i32(m.dx as number) && i32(m.dy as number);
    case 'k':
    case 'r':
      return true;
    default:
      return false;
  }
}

describe('control messages: any field values', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('writes exactly the messages in range, in fixed member order, and they read back the same', () => {
    fc.assert(
      fc.property(messages, (message) => {
        const text = onlyTyped(() => encodeControlMessage(message), errorOf(PeerError, 'encoding'));
        expect(text !== undefined).toBe(inRange(message));
        if (text === undefined) return;
        const read = JSON.parse(text) as Record<string, unknown>;
        expect(Object.keys(read)).toEqual(Object.keys(message));
        for (const [name, value] of Object.entries(message)) {
          // The button goes as text; an integer field of -0 goes as 0, a coordinate keeps its sign.
          const integer = name === 'seq' || name === 'dx' || name === 'dy';
          const sent = name === 'b' ? String(value) : integer ? (value as number) + 0 : value;
          expect(Object.is(read[name], sent)).toBe(true);
        }
        // No white space outside the key code's text.
        expect(text.replace(/"code":"[^]*"/, '')).not.toMatch(/\s/);
      }),
      { numRuns: runs(3000) },
    );
  });
});

describe('clipboard frames: any text and limit', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const unit = fc.constantFrom('a', 'é', '€', '😀', '\ud800');
  const text = fc.oneof(
    anyText,
    fc
      .tuple(unit, fc.integer({ min: -4, max: 4 }), fc.constantFrom(1, 2, 3, 4))
      .map(([u, d, bytes]) => u.repeat(Math.max(0, Math.floor(CLIPBOARD_FRAME_MAX / bytes) + d))),
  );
  const limit = fc.oneof(
    fc.constantFrom(undefined, null, NaN, -1, 0, 0.5, 1, 2, 64, 65535, 65536, 65537, Infinity),
    fc.double({ min: -10, max: 1e6 }),
  );

  it('frames the text whole within the limit, or gives null exactly when it would not fit', () => {
    const decoder = new TextDecoder();
    fc.assert(
      fc.property(text, limit, (t, max) => {
        const frame = onlyTyped(
          () => frameClipboard(t, max),
          () => false,
        );
        const cap = clipboardFrameLimit(max);
        expect(cap).toBeLessThanOrEqual(CLIPBOARD_FRAME_MAX);
        const body = new TextEncoder().encode(t);
        expect(frame === null).toBe(1 + body.length > cap);
        expect(clipboardFits(t, max)).toBe(frame !== null);
        if (frame) {
          expect(frame[0]).toBe(1);
          expect(decoder.decode(frame.subarray(1))).toBe(t.toWellFormed());
        }
      }),
      { numRuns: runs(400) },
    );
  });
});
