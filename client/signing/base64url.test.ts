import { describe, expect, it } from 'vitest';
import { base64urlDecode, base64urlDecodeExact, base64urlEncode } from './base64url';
import { ProtocolError } from './errors';

const bytes = (...b: number[]) => new Uint8Array(b);

describe('base64url', () => {
  it.each([
    { text: '', value: bytes() },
    { text: 'AA', value: bytes(0) },
    { text: 'AAE', value: bytes(0, 1) },
    { text: '-_-_', value: bytes(0xfb, 0xff, 0xbf) },
    { text: 'Zm9vYmFy', value: new TextEncoder().encode('foobar') },
  ])('round-trips $text', ({ text, value }) => {
    expect(base64urlDecode(text)).toEqual(value);
    expect(base64urlEncode(value)).toBe(text);
  });

  it.each([
    { text: 'A', message: 'base64url inválido' },
    { text: 'AA=', message: 'base64url inválido' },
    { text: 'AA==', message: 'base64url inválido' },
    { text: 'A+/A', message: 'base64url inválido' },
    { text: 'AA AA', message: 'base64url inválido' },
    { text: 'AB', message: 'base64url não canônico' },
    { text: 'AAF', message: 'base64url não canônico' },
  ])('refuses $text', ({ text, message }) => {
    expect(() => base64urlDecode(text)).toThrow(new ProtocolError('base64url', message));
    try {
      base64urlDecode(text);
    } catch (e) {
      expect((e as ProtocolError).code).toBe('base64url');
    }
  });

  it('checks the exact length', () => {
    expect(() => base64urlDecodeExact('', 16)).toThrow('comprimento 0 ≠ 16');
    expect(base64urlDecodeExact('AAE', 2)).toEqual(bytes(0, 1));
  });
});
