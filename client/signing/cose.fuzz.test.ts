// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, onlyTypedAsync, runs } from '../core/fuzz-support';
import { Tagged, encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { COSE_SIGN1_TAG, keyId, parseSign1, signSign1, verifySign1 } from './cose';
import { DOMAINS } from './domains';
import { toHex } from './bytes';
import {
  CBOR_CODES,
  COSE_CODES,
  encodeRaw,
  everyKindSwap,
  mutatedCbor,
  protocolError,
  rawNode,
} from './fuzz-support';
import { testSigner } from './test-support';

const signer = testSigner(7);
const CTX = {
  domain: DOMAINS.OperatorKey.label,
  role: 'operator',
  audience: 'https://api.example.com',
};
const PAYLOAD = encodeDeterministic(
  new Map<number, CborValue>([
    [1, 1],
    [2, 'operator-key'],
  ]),
);
const ENVELOPE = await signSign1(PAYLOAD, signer, CTX);
const [PROTECTED, , , SIGNATURE] = (
  decodeDeterministic(ENVELOPE, { allowTags: [COSE_SIGN1_TAG] }) as Tagged
).value as [Uint8Array, CborValue, Uint8Array, Uint8Array];

const parseError = protocolError(...CBOR_CODES, 'cose_structure', 'cose_header');
const verifyError = protocolError(...CBOR_CODES, ...COSE_CODES);

/** The envelope with its protected header changed in structure, the rest untouched. */
const mutatedHeader = mutatedCbor(decodeDeterministic(PROTECTED)).map((header) =>
  encodeDeterministic(new Tagged(COSE_SIGN1_TAG, [header, new Map(), PAYLOAD, SIGNATURE])),
);

const envelopes = fc.oneof(
  fc.uint8Array({ maxLength: 160 }),
  rawNode.map(encodeRaw),
  mutatedCbor(decodeDeterministic(ENVELOPE, { allowTags: [COSE_SIGN1_TAG] })),
  mutatedHeader,
);

describe('COSE_Sign1 on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('parseSign1 gives the four parts or a ProtocolError of its own', () => {
    fc.assert(
      fc.property(envelopes, (bytes) => {
        const parsed = onlyTyped(() => parseSign1(bytes), parseError);
        if (parsed) {
          expect(parsed.kid).toHaveLength(32);
          expect(parsed.signature).toHaveLength(64);
        }
      }),
      { numRuns: runs(500) },
    );
  });

  it('parseSign1 takes any kind of item in any place of the envelope or its header', () => {
    const headers = everyKindSwap(decodeDeterministic(PROTECTED)).map((header) =>
      encodeDeterministic(new Tagged(COSE_SIGN1_TAG, [header, new Map(), PAYLOAD, SIGNATURE])),
    );
    for (const bytes of [
      ...everyKindSwap(decodeDeterministic(ENVELOPE, { allowTags: [COSE_SIGN1_TAG] })),
      ...headers,
    ]) {
      expect(() => onlyTyped(() => parseSign1(bytes), parseError), toHex(bytes)).not.toThrow();
    }
  });

  it('verifySign1 accepts no envelope but the signed one', () => {
    fc.assert(
      fc.property(envelopes, (bytes) => {
        const payload = onlyTyped(() => verifySign1(bytes, signer.publicKey, CTX), verifyError);
        if (payload !== undefined) expect(bytes).toEqual(ENVELOPE);
      }),
      { numRuns: runs(300) },
    );
  });
});

describe('COSE_Sign1 round trip', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('what signSign1 writes, verifySign1 reads back under the same context', async () => {
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ minLength: 1, maxLength: 300 }), async (payload) => {
        const envelope = await signSign1(payload, signer, CTX);
        expect(parseSign1(envelope).kid).toEqual(keyId(signer.publicKey));
        const read = await onlyTypedAsync(
          async () => verifySign1(envelope, signer.publicKey, CTX),
          () => false,
        );
        expect(read).toEqual(payload);
      }),
      { numRuns: runs(20) },
    );
  });
});
