// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, runs } from '../core/fuzz-support';
import { Tagged, encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import {
  CBOR_CODES,
  cborValue,
  encodeRaw,
  mutatedCbor,
  protocolError,
  rawNode,
} from './fuzz-support';

const decodeError = protocolError(...CBOR_CODES);

/** Any input: random bytes, raw items in and out of the profile, mutated profile values. */
const input = fc.oneof(
  fc.uint8Array({ maxLength: 64 }),
  rawNode.map(encodeRaw),
  cborValue.chain(mutatedCbor),
);

describe('decodeDeterministic on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('gives a value or a ProtocolError of its own, and reads back only canonical bytes', () => {
    fc.assert(
      fc.property(input, fc.boolean(), (bytes, tags) => {
        const value = onlyTyped(
          () => decodeDeterministic(bytes, tags ? { allowTags: [18, 24] } : {}),
          decodeError,
        );
        if (value !== undefined) expect(encodeDeterministic(value)).toEqual(bytes);
      }),
      { numRuns: runs(1000) },
    );
  });

  it('refuses nesting past its depth at once, whatever the container', () => {
    const opener = fc.constantFrom([0x81], [0xa1, 0x01], [0xd2]);
    fc.assert(
      fc.property(opener, fc.integer({ min: 1, max: 20_000 }), (open, depth) => {
        const bytes = new Uint8Array(depth * open.length + 1);
        for (let i = 0; i < depth; i++) bytes.set(open, i * open.length);
        const value = onlyTyped(
          () => decodeDeterministic(bytes, { maxBytes: bytes.length, allowTags: [18] }),
          decodeError,
        );
        expect(value !== undefined).toBe(depth <= 16);
      }),
      { numRuns: runs(150) },
    );
  });

  it('refuses a declared length beyond the input without reading it', () => {
    const heads = fc.constantFrom(0x5a, 0x7a, 0x9a, 0xba, 0x5b, 0x7b, 0x9b, 0xbb);
    fc.assert(
      fc.property(
        heads,
        fc.uint8Array({ minLength: 8, maxLength: 8 }),
        fc.uint8Array({ maxLength: 32 }),
        (h, arg, rest) => {
          const size = (h & 0x1f) === 27 ? 8 : 4;
          const bytes = Uint8Array.from([h, ...arg.subarray(0, size), ...rest]);
          onlyTyped(() => decodeDeterministic(bytes), decodeError);
        },
      ),
      { numRuns: runs(200) },
    );
  });
});

describe('encodeDeterministic on values outside the profile', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const nearMiss = fc.oneof(
    fc.constantFrom<unknown>(
      null,
      undefined,
      1.5,
      NaN,
      -0,
      Infinity,
      2 ** 53,
      '\ud800',
      'a\udfffb',
      {},
      new Map<unknown, unknown>([['1', 1]]),
      new Map<unknown, unknown>([
        [1, 1],
        [1n, 2],
      ]),
      new Map<unknown, unknown>([[2 ** 60, 1]]),
      new Tagged(-1, 1),
      new Tagged(2n ** 64n, 1),
      new Tagged(1.5, 1),
      [1, , 3], // eslint-disable-line no-sparse-arrays
      new Uint16Array(2),
      Symbol('x'),
    ),
    fc.anything({
      maxDepth: 3,
      withMap: true,
      withBigInt: true,
      withTypedArray: true,
      withNullPrototype: true,
    }),
    fc.integer({ min: 17, max: 40 }).map((n) => {
      let v: unknown = 1;
      for (let i = 0; i < n; i++) v = [v];
      return v;
    }),
  );

  it('writes bytes the reader reads back identically, or refuses with cbor_unsupported', () => {
    fc.assert(
      fc.property(fc.oneof(nearMiss, cborValue), (value) => {
        const bytes = onlyTyped(
          () => encodeDeterministic(value),
          protocolError('cbor_unsupported'),
        );
        if (bytes === undefined) return;
        const decoded = onlyTyped(
          () => decodeDeterministic(bytes, { maxBytes: Infinity }),
          protocolError('cbor_unsupported'),
        );
        if (decoded !== undefined) expect(encodeDeterministic(decoded as CborValue)).toEqual(bytes);
      }),
      { numRuns: runs(500) },
    );
  });
});
