// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, runs } from '../core/fuzz-support';
import { decodeDeterministic } from './cbor-decode';
import { protocolError } from './fuzz-support';
import {
  operatorAuthProofPayload,
  operatorRequestPayload,
  signalingTokenProofPayload,
} from './operator-docs';

// Each field near its form: mostly right, so the later fields are reached too; else
// the wrong size, any number, any text.
const id = (n: number) =>
  fc.oneof(
    { weight: 9, arbitrary: fc.uint8Array({ minLength: n, maxLength: n }) },
    fc.uint8Array({ maxLength: 40 }),
  );
const uint = fc.oneof(
  { weight: 6, arbitrary: fc.maxSafeNat() },
  { weight: 2, arbitrary: fc.constantFrom(0, -0, 2 ** 53 - 1, 2 ** 53, NaN, Infinity, 1.5) },
  fc.double(),
  fc.integer({ min: -5, max: -1 }),
);
const text = fc.oneof(
  fc.string({ unit: 'binary', maxLength: 12 }),
  fc.constantFrom('https://api.example.com', '\ud800'),
);
const writerError = protocolError('payload_schema', 'cbor_unsupported');

/** The map a payload reads back as, by field label. */
const labels = (bytes: Uint8Array) =>
  Object.fromEntries(decodeDeterministic(bytes) as Map<number, unknown>);

describe('operator documents: any fields', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('an operator request is written with exactly its fields, or refused with a ProtocolError', () => {
    const fields = fc.record({
      operatorRequestId: id(16),
      sub: id(16),
      audience: text,
      iat: uint,
      scope: fc.constantFrom('host', 'quick_support', ''),
      tenantId: id(16),
      target: fc.oneof(
        id(16),
        fc.stringMatching(/^[1-4][0-9]{9}$/),
        fc.stringMatching(/^[0-9]{9,16}$/),
        text,
      ),
      accessMode: fc.option(fc.constantFrom('supervised', 'unattended', 'x'), { nil: undefined }),
      requestedPermissions: fc.oneof(
        fc.uniqueArray(fc.stringMatching(/^[a-z]{1,6}$/), { maxLength: 4 }),
        fc.array(text, { maxLength: 3 }),
      ),
    });
    fc.assert(
      fc.property(fields, (f) => {
        const bytes = onlyTyped(() => operatorRequestPayload(f), writerError);
        if (!bytes) return;
        expect(labels(bytes)).toEqual({
          1: 1,
          2: 'operator-key',
          3: f.operatorRequestId,
          4: f.sub,
          5: f.audience,
          6: f.iat + 0, // a uint: -0 goes out as 0
          7: f.scope,
          8: f.tenantId,
          9: f.target,
          ...(f.scope === 'host' ? { 10: f.accessMode } : {}),
          11: f.requestedPermissions,
        });
      }),
      { numRuns: runs(200) },
    );
  });

  it('the two signaling proofs are written with exactly their fields, or refused', () => {
    const token = fc.record({
      sessionId: id(16),
      sub: id(16),
      audience: text,
      iat: uint,
      tenantId: id(16),
      requestNonce: id(16),
    });
    const auth = fc.record({
      sessionId: id(16),
      serverNonce: id(32),
      tokenHash: id(32),
      audience: text,
      iat: uint,
      operatorId: id(16),
      protocolVersion: uint,
    });
    fc.assert(
      fc.property(token, auth, (t, a) => {
        const tokenBytes = onlyTyped(() => signalingTokenProofPayload(t), writerError);
        if (tokenBytes) {
          expect(labels(tokenBytes)).toEqual({
            1: 1,
            2: 'f5-signaling-token',
            3: t.sessionId,
            4: t.sub,
            5: t.audience,
            6: t.iat + 0,
            7: t.tenantId,
            8: t.requestNonce,
          });
        }
        const authBytes = onlyTyped(() => operatorAuthProofPayload(a), writerError);
        if (authBytes) {
          expect(labels(authBytes)).toEqual({
            1: 1,
            2: 'f5-operator-auth',
            3: a.sessionId,
            4: a.serverNonce,
            5: a.tokenHash,
            6: a.audience,
            7: a.iat + 0,
            8: 'operator',
            9: a.operatorId,
            10: a.protocolVersion + 0,
          });
        }
      }),
      { numRuns: runs(200) },
    );
  });
});
