// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, onlyTypedAsync, runs } from '../core/fuzz-support';
import { encodeDeterministic } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { COSE_SIGN1_TAG } from './cose';
import { AUDIENCE, NOW, authzMap, listOf, signAuthz } from './fixtures';
import { toHex } from './bytes';
import { CBOR_CODES, COSE_CODES, everyKindSwap, mutatedCbor, protocolError } from './fuzz-support';
import { decodeSessionAuthz, verifySessionAuthz } from './session-authz';
import { testSigner } from './test-support';

const signer = testSigner(21);
const list = listOf(signer);
const HOST = authzMap();
const QUICK = authzMap({}, 'quick_support');
const RENEWAL = authzMap({ 21: new Uint8Array(16).fill(0x21) });

const payloads = fc.oneof(mutatedCbor(HOST), mutatedCbor(QUICK), mutatedCbor(RENEWAL));
const decodeError = protocolError(...CBOR_CODES, 'payload_schema');
const verifyError = protocolError(...CBOR_CODES, ...COSE_CODES, 'payload_schema');

describe('session authorizations on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('the fixtures are valid, so a mutation is the only fault', () => {
    for (const map of [HOST, QUICK, RENEWAL])
      expect(() => decodeSessionAuthz(encodeDeterministic(map))).not.toThrow();
  });

  it('decodeSessionAuthz gives an authorization or a ProtocolError of its own', () => {
    fc.assert(
      fc.property(payloads, (bytes) => {
        const authz = onlyTyped(() => decodeSessionAuthz(bytes), decodeError);
        if (authz) {
          // What it accepts keeps the rules it checks.
          expect(authz.exp - authz.iat).toBeGreaterThan(0);
          expect(authz.exp - authz.iat).toBeLessThanOrEqual(120);
          expect(authz.reservation.exp).toBeGreaterThanOrEqual(authz.exp);
        }
      }),
      { numRuns: runs(600) },
    );
  });

  it('decodeSessionAuthz takes any kind of item in any place', () => {
    for (const bytes of [HOST, QUICK, RENEWAL].flatMap(everyKindSwap)) {
      expect(
        () => onlyTyped(() => decodeSessionAuthz(bytes), decodeError),
        toHex(bytes),
      ).not.toThrow();
    }
  });

  it('verifySessionAuthz reads a signed mutation only as its reader does', async () => {
    await fc.assert(
      fc.asyncProperty(
        payloads.filter((b) => b.length > 0),
        async (bytes) => {
          const envelope = await signAuthz(signer, bytes);
          const verified = await onlyTypedAsync(
            async () => verifySessionAuthz(envelope, list, AUDIENCE, NOW),
            verifyError,
          );
          const decoded = onlyTyped(() => decodeSessionAuthz(bytes), decodeError);
          expect(verified?.authz).toEqual(decoded);
        },
      ),
      { numRuns: runs(60) },
    );
  });

  it('verifySessionAuthz accepts no changed envelope', async () => {
    const envelope = await signAuthz(signer, encodeDeterministic(HOST));
    fc.assert(
      fc.property(
        mutatedCbor(decodeDeterministic(envelope, { allowTags: [COSE_SIGN1_TAG] })),
        (bytes) => {
          const verified = onlyTyped(
            () => verifySessionAuthz(bytes, list, AUDIENCE, NOW),
            verifyError,
          );
          if (verified) expect(bytes).toEqual(envelope);
        },
      ),
      { numRuns: runs(200) },
    );
  });
});
