import { describe, expect, it } from 'vitest';
import { compareUtf8, constantTimeEqual, indexOfBytes } from './bytes';

const b = (...x: number[]) => new Uint8Array(x);

describe('constantTimeEqual', () => {
  it.each([
    { name: 'equal bytes', a: b(1, 2), c: b(1, 2), equal: true },
    { name: 'one byte apart', a: b(1, 2), c: b(1, 3), equal: false },
    // Zero bytes beyond the shorter input must not pass for equality.
    { name: 'a longer first input ending in zeros', a: b(0, 0), c: b(0), equal: false },
    { name: 'a longer second input', a: b(1), c: b(1, 2), equal: false },
    { name: 'empty and one zero byte', a: b(), c: b(0), equal: false },
  ])('$name', ({ a, c, equal }) => {
    expect(constantTimeEqual(a, c)).toBe(equal);
  });
});

describe('compareUtf8', () => {
  it.each([
    { a: 'view', c: 'viewer', sign: -1 },
    { a: 'viewer', c: 'view', sign: 1 },
    { a: 'view', c: 'view', sign: 0 },
    { a: 'Z', c: 'a', sign: -1 },
    // By UTF-8 bytes, not UTF-16 units: U+FF5E (EF BD 9E) sorts before U+1F600 (F0 9F 98 80).
    { a: '\uff5e', c: '\u{1f600}', sign: -1 },
  ])('$a vs $c', ({ a, c, sign }) => {
    expect(Math.sign(compareUtf8(a, c))).toBe(sign);
  });
});

describe('indexOfBytes', () => {
  const a = Uint8Array.of(1, 2);
  const b = Uint8Array.of(3);
  it.each([
    { list: [a, b, a], value: Uint8Array.of(1, 2), at: 0 },
    { list: [b, a], value: Uint8Array.of(1, 2), at: 1 },
    { list: [a, b], value: Uint8Array.of(1), at: -1 },
    { list: [], value: a, at: -1 },
  ])('finds the first equal entry: $at', ({ list, value, at }) => {
    expect(indexOfBytes(list, value)).toBe(at);
  });
});
