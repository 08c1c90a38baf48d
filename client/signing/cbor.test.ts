import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import appendixA from '../../testdata/vectors/rfc8949_appendix_a.json';
import { fromHex } from './bytes';
import { Tagged, encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { ProtocolError } from './errors';

function failure(fn: () => unknown): { code: string; message: string } | undefined {
  try {
    fn();
    return undefined;
  } catch (e) {
    expect(e).toBeInstanceOf(ProtocolError);
    return { code: (e as ProtocolError).code, message: (e as ProtocolError).message };
  }
}

const nest = (depth: number): CborValue => (depth === 0 ? 1 : [nest(depth - 1)]);
const nestAround = (depth: number, inner: unknown): unknown => (depth === 0 ? inner : [nestAround(depth - 1, inner)]);

describe('RFC 8949 Appendix A under the profile', () => {
  for (const row of appendixA.rows) {
    it(`${row.verdict} ${row.diagnostic}`, () => {
      const bytes = fromHex(row.hex);
      if (row.verdict === 'ACCEPT') {
        expect(encodeDeterministic(decodeDeterministic(bytes))).toEqual(bytes);
      } else if (row.verdict === 'ACCEPT_IF_TAG_ALLOWED') {
        const tag = (row as { tag_numbers: number[] }).tag_numbers[0]!;
        expect(failure(() => decodeDeterministic(bytes))).toEqual({ code: 'cbor_unsupported', message: `tag ${tag} não permitida` });
        expect(encodeDeterministic(decodeDeterministic(bytes, { allowTags: [tag] }))).toEqual(bytes);
      } else {
        expect(failure(() => decodeDeterministic(bytes))).toBeDefined();
      }
    });
  }

  it('decodes the 64-bit edges exactly', () => {
    expect(decodeDeterministic(fromHex('1bffffffffffffffff'))).toBe(18446744073709551615n);
    expect(decodeDeterministic(fromHex('3bffffffffffffffff'))).toBe(-18446744073709551616n);
    expect(decodeDeterministic(fromHex('1b001fffffffffffff'))).toBe(Number.MAX_SAFE_INTEGER);
    expect(decodeDeterministic(fromHex('1b0020000000000000'))).toBe(2n ** 53n);
  });
});

describe('decoding', () => {
  const big = (n: number) => {
    // a byte string filling exactly n bytes of input
    const body = n - 3;
    return Uint8Array.from([0x59, body >> 8, body & 0xff, ...new Uint8Array(body)]);
  };
  it.each([
    { name: 'empty input', hex: '', code: 'cbor_decode', message: 'entrada vazia' },
    { name: 'keys 2 then 1', hex: 'a202000100', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'keys -1 then 10', hex: 'a2200a0a00', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'duplicate key', hex: 'a201000100', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: '5 in a two-byte head', hex: '1805', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'length 255 in a three-byte head', hex: '5900ff', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: '255 in a three-byte head', hex: '1900ff', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: '65535 in a five-byte head', hex: '1a0000ffff', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: '2^32 − 1 in a nine-byte head', hex: '1b00000000ffffffff', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'key −2^53', hex: 'a13b001fffffffffffff01', code: 'cbor_unsupported', message: 'chave de mapa não inteira' },
    { name: 'undefined', hex: 'f7', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'half float', hex: 'f93c00', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'reserved additional information', hex: '1c', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'extra data', hex: '0000', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'truncated', hex: '4201', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'invalid UTF-8', hex: '62c328', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'surrogate in UTF-8', hex: '63eda080', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'huge declared length', hex: '5bffffffffffffffff', code: 'cbor_decode', message: /^CBOR inválido: / },
    { name: 'null', hex: 'f6', code: 'cbor_unsupported', message: 'tipo fora do perfil (null/undefined/simples)' },
    { name: 'null in a map', hex: 'a101f6', code: 'cbor_unsupported', message: 'tipo fora do perfil (null/undefined/simples)' },
    { name: 'tag 18 not allowed', hex: 'd24100', code: 'cbor_unsupported', message: 'tag 18 não permitida' },
    { name: 'text key', hex: 'a1616101', code: 'cbor_unsupported', message: 'chave de mapa não inteira' },
    { name: 'key 2^53', hex: 'a11b002000000000000001', code: 'cbor_unsupported', message: 'chave de mapa não inteira' },
  ])('refuses $name', ({ hex, code, message }) => {
    const f = failure(() => decodeDeterministic(fromHex(hex)));
    expect(f?.code).toBe(code);
    if (typeof message === 'string') expect(f?.message).toBe(message);
    else expect(f?.message).toMatch(message);
  });

  it('takes the shortest heads at their lower edges and the widest keys', () => {
    expect(decodeDeterministic(fromHex('190100'))).toBe(256);
    expect(decodeDeterministic(fromHex('1a00010000'))).toBe(65536);
    expect(decodeDeterministic(fromHex('1b0000000100000000'))).toBe(2 ** 32);
    expect(decodeDeterministic(fromHex('a13b001ffffffffffffe01'))).toEqual(new Map([[-(2 ** 53 - 1), 1]]));
    expect(decodeDeterministic(fromHex('a11b001fffffffffffff01'))).toEqual(new Map([[2 ** 53 - 1, 1]]));
  });

  it('takes 16384 bytes and refuses 16385 before parsing', () => {
    expect((decodeDeterministic(big(16384)) as Uint8Array).length).toBe(16381);
    const tooBig = big(16385);
    tooBig[0] = 0xff; // would fail parsing; the size check comes first
    expect(failure(() => decodeDeterministic(tooBig))).toEqual({ code: 'cbor_decode', message: 'entrada acima do limite' });
  });

  it('orders integer keys non-negative first, negatives by magnitude', () => {
    const map = new Map<number, CborValue>([[-1, 0], [10, 0], [0, 0], [-2, 0]]);
    expect(encodeDeterministic(map)).toEqual(fromHex('a4' + '0000' + '0a00' + '2000' + '2100'));
    expect([...(decodeDeterministic(encodeDeterministic(map)) as Map<number, CborValue>).keys()]).toEqual([0, 10, -1, -2]);
    expect(failure(() => decodeDeterministic(fromHex('a2200a0a00')))?.code).toBe('cbor_decode');
    expect(decodeDeterministic(fromHex('a20a002000'))).toEqual(new Map([[10, 0], [-1, 0]]));
  });

  it('takes depth 16 and refuses 17', () => {
    expect(decodeDeterministic(encodeDeterministic(nest(16)))).toEqual(nest(16));
    expect(failure(() => encodeDeterministic(nest(17)))).toEqual({ code: 'cbor_unsupported', message: 'aninhamento excessivo' });
    const deep = fromHex('81'.repeat(17) + '01');
    expect(failure(() => decodeDeterministic(deep))?.message).toMatch(/^CBOR inválido: /);
  });

  it('keeps a leading byte-order mark in text', () => {
    expect(decodeDeterministic(encodeDeterministic('\ufeffx'))).toBe('\ufeffx');
  });

  it('returns byte strings the caller owns', () => {
    const input = fromHex('43010203');
    const out = decodeDeterministic(input) as Uint8Array;
    out[0] = 9;
    expect(input[1]).toBe(1);
  });
});

describe('encoding', () => {
  it.each([
    { name: 'null', value: null, message: 'tipo fora do perfil' },
    { name: 'undefined', value: undefined, message: 'tipo fora do perfil' },
    { name: 'a float', value: 1.5, message: 'tipo fora do perfil' },
    { name: 'a record', value: { a: 1 }, message: 'tipo fora do perfil' },
    { name: 'a text-keyed map', value: new Map([['a', 1]]), message: 'chave de mapa não inteira' },
    { name: 'a key beyond 2^53', value: new Map([[2 ** 53, 1]]), message: 'chave de mapa não inteira' },
    { name: 'an integer beyond 64 bits', value: 2n ** 64n, message: /^codificação recusada: / },
    { name: 'a lone surrogate', value: '\ud800', message: /^codificação recusada: / },
    // A text-keyed map at depth 17: too deep and badly keyed, and depth is examined first.
    { name: 'nesting checked before keys', value: nestAround(17, new Map([['a', 1]])), message: 'aninhamento excessivo' },
    { name: 'keys checked within the limit', value: nestAround(16, new Map([['a', 1]])), message: 'chave de mapa não inteira' },
  ])('refuses $name', ({ value, message }) => {
    const f = failure(() => encodeDeterministic(value));
    expect(f?.code).toBe('cbor_unsupported');
    if (typeof message === 'string') expect(f?.message).toBe(message);
    else expect(f?.message).toMatch(message);
  });

  it('writes any tag and the shortest heads', () => {
    expect(encodeDeterministic(new Tagged(18, []))).toEqual(fromHex('d280'));
    expect(encodeDeterministic([23, 24, 255, 256, 65535, 65536, -24, -25])).toEqual(
      fromHex('88' + '17' + '1818' + '18ff' + '190100' + '19ffff' + '1a00010000' + '37' + '3818'),
    );
  });
});

describe('properties', () => {
  const value: fc.Arbitrary<CborValue> = fc.letrec((tie) => ({
    leaf: fc.oneof(
      fc.maxSafeInteger(),
      fc.bigInt({ min: -(2n ** 64n), max: 2n ** 64n - 1n }),
      fc.string({ unit: 'grapheme' }),
      fc.boolean(),
      fc.uint8Array({ maxLength: 40 }),
    ),
    node: fc.oneof(
      { depthSize: 'small' },
      tie('leaf'),
      fc.array(tie('node'), { maxLength: 4 }),
      fc
        .array(fc.tuple(fc.integer({ min: -1000, max: 1000 }), tie('node')), { maxLength: 4 })
        .map((entries) => new Map(entries)),
    ),
  })).node as fc.Arbitrary<CborValue>;

  const normalize = (v: CborValue): unknown => {
    if (typeof v === 'bigint' && v >= -BigInt(Number.MAX_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER)) return Number(v);
    if (Array.isArray(v)) return v.map(normalize);
    if (v instanceof Map) return new Map([...v].map(([k, x]) => [k, normalize(x)]));
    return v;
  };

  it('round-trips every profile value', () => {
    fc.assert(
      fc.property(value, (v) => {
        const bytes = encodeDeterministic(v);
        expect(decodeDeterministic(bytes)).toEqual(normalize(v));
        expect(encodeDeterministic(decodeDeterministic(bytes))).toEqual(bytes);
      }),
    );
  });

  it('never throws anything but ProtocolError on random or mutated bytes', () => {
    const mutated = fc.tuple(value, fc.nat(), fc.integer({ min: 0, max: 255 })).map(([v, i, b]) => {
      const bytes = encodeDeterministic(v);
      bytes[i % bytes.length] = b;
      return bytes;
    });
    fc.assert(
      fc.property(fc.oneof(fc.uint8Array({ maxLength: 64 }), mutated), (bytes) => {
        try {
          decodeDeterministic(bytes, { allowTags: [18] });
        } catch (e) {
          expect(e).toBeInstanceOf(ProtocolError);
        }
      }),
      { numRuns: 2000 },
    );
  });
});
