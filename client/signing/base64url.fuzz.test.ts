// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, runs } from '../core/fuzz-support';
import { base64urlDecode, base64urlEncode } from './base64url';
import { protocolError } from './fuzz-support';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

describe('base64url on any text', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('reads only the one canonical text of each byte string, as the platform decodes it', () => {
    const texts = fc.oneof(
      fc.string({ unit: fc.constantFrom(...ALPHABET), maxLength: 12 }),
      fc.string({
        unit: fc.constantFrom(...ALPHABET, '=', '+', '/', ' ', '\n', 'é'),
        maxLength: 12,
      }),
      fc.string({ unit: 'binary', maxLength: 8 }),
    );
    fc.assert(
      fc.property(texts, (text) => {
        const bytes = onlyTyped(() => base64urlDecode(text), protocolError('base64url'));
        if (!bytes) return;
        expect(base64urlEncode(bytes)).toBe(text);
        expect(bytes).toEqual(new Uint8Array(Buffer.from(text, 'base64url')));
      }),
      { numRuns: runs(2000) },
    );
  });

  it('reads back every byte string it writes', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 70 }), (bytes) => {
        const text = base64urlEncode(bytes);
        expect(text).toBe(Buffer.from(bytes).toString('base64url'));
        expect(base64urlDecode(text)).toEqual(bytes);
      }),
      { numRuns: runs(1000) },
    );
  });
});
