// @vitest-environment node
import { sha256 } from '@noble/hashes/sha2.js';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, onlyTypedAsync, runs } from '../core/fuzz-support';
import { decodeDeterministic } from './cbor-decode';
import { COSE_SIGN1_TAG } from './cose';
import { NOW, keyListPayload, signedKeyList } from './fixtures';
import { toHex } from './bytes';
import { CBOR_CODES, COSE_CODES, everyKindSwap, mutatedCbor, protocolError } from './fuzz-support';
import { verifyAuthzKeyList } from './keylist';
import { testSigner } from './test-support';

const root = testSigner(60);
const keys = [
  { pk: testSigner(61).publicKey },
  { pk: testSigner(62).publicKey, status: 'retired', notAfter: NOW + 10 },
];
const PAYLOAD = keyListPayload(keys);
/** The writer signs no empty payload. */
const signable = (b: Uint8Array) => b.length > 0;
const listError = protocolError(...CBOR_CODES, ...COSE_CODES, 'payload_schema');

describe('the key list on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('the fixture is valid, so a mutation is the only fault', async () => {
    expect(
      verifyAuthzKeyList(await signedKeyList(root, PAYLOAD), root.publicKey, NOW).keys,
    ).toHaveLength(2);
  });

  it('a root-signed mutation gives a list or a ProtocolError of its own', async () => {
    await fc.assert(
      fc.asyncProperty(
        mutatedCbor(decodeDeterministic(PAYLOAD)).filter(signable),
        async (payload) => {
          const envelope = await signedKeyList(root, payload);
          const list = await onlyTypedAsync(
            async () => verifyAuthzKeyList(envelope, root.publicKey, NOW),
            listError,
          );
          if (list) {
            expect(list.keys.length).toBeGreaterThan(0);
            for (const k of list.keys) expect(k.kid).toEqual(sha256(k.publicKey));
          }
        },
      ),
      { numRuns: runs(100) },
    );
  });

  it('a root-signed list takes any kind of item in any place', async () => {
    for (const payload of everyKindSwap(decodeDeterministic(PAYLOAD))) {
      const envelope = await signedKeyList(root, payload);
      expect(
        () => onlyTyped(() => verifyAuthzKeyList(envelope, root.publicKey, NOW), listError),
        toHex(payload),
      ).not.toThrow();
    }
  });

  it('no changed envelope passes for the root', async () => {
    const envelope = await signedKeyList(root, PAYLOAD);
    fc.assert(
      fc.property(
        mutatedCbor(decodeDeterministic(envelope, { allowTags: [COSE_SIGN1_TAG] })),
        (bytes) => {
          const list = onlyTyped(() => verifyAuthzKeyList(bytes, root.publicKey, NOW), listError);
          if (list) expect(bytes).toEqual(envelope);
        },
      ),
      { numRuns: runs(200) },
    );
  });

  it('reads back every list the service may sign', async () => {
    const entry = fc.record({
      pk: fc.uint8Array({ minLength: 32, maxLength: 32 }),
      status: fc.constantFrom('active', 'retired'),
      notAfter: fc.maxSafeNat(),
    });
    const lists = fc.record({
      entries: fc.uniqueArray(entry, { minLength: 1, maxLength: 16, selector: (e) => e.pk.join() }),
      iat: fc.integer({ min: NOW - 2_592_000, max: NOW + 300 }),
      validity: fc.integer({ min: 1, max: 2_592_000 }),
    });
    await fc.assert(
      fc.asyncProperty(lists, async ({ entries, iat, validity }) => {
        fc.pre(iat + validity > NOW);
        const envelope = await signedKeyList(root, keyListPayload(entries, iat, iat + validity));
        const list = verifyAuthzKeyList(envelope, root.publicKey, NOW);
        expect(list).toEqual({
          iat,
          notAfter: iat + validity,
          keys: entries.map((e) => ({
            kid: sha256(e.pk),
            publicKey: e.pk,
            status: e.status,
            notAfter: e.notAfter,
          })),
        });
      }),
      { numRuns: runs(20) },
    );
  });
});
