// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, onlyTyped, runs } from '../core/fuzz-support';
import { compareUtf8 } from './bytes';
import { decodeDeterministic } from './cbor-decode';
import { COSE_SIGN1_TAG } from './cose';
import { toHex } from './bytes';
import { CBOR_CODES, COSE_CODES, everyKindSwap, mutatedCbor, protocolError } from './fuzz-support';
import {
  decodeSessionContext,
  encodeSessionContext,
  signSessionContext,
  verifySessionContext,
  type SessionContext,
} from './session-context';
import { testSigner } from './test-support';

const agent = testSigner(40);
const operator = testSigner(41);
const sized = (n: number) => fc.uint8Array({ minLength: n, maxLength: n });
const text = fc.string({ unit: 'binary', maxLength: 10 });
const ascending = (list: string[]) => [...new Set(list)].sort(compareUtf8);

const dtls = fc
  .constantFrom(['sha-256', 32] as const, ['sha-384', 48] as const, ['sha-512', 64] as const)
  .chain(([algorithm, n]) => sized(n).map((fingerprint) => ({ algorithm, fingerprint })));

/** Any context the writer accepts: every field in its range, one scope's fields. */
const contexts: fc.Arbitrary<SessionContext> = fc
  .record({
    protoVer: fc.maxSafeNat(),
    sessionId: sized(16),
    iat: fc.integer({ min: 0, max: 2 ** 40 }),
    validity: fc.integer({ min: 1, max: 300 }),
    nonceAgent: sized(16),
    nonceOperator: sized(16),
    agentPk: sized(32),
    operatorPk: sized(32),
    dtlsAgent: dtls,
    dtlsOperator: dtls,
    permissions: fc.array(text, { maxLength: 5 }).map(ascending),
    offeredMethods: fc.array(text, { minLength: 1, maxLength: 4 }),
    method: fc.nat(),
    authorizationRef: sized(32),
    transcriptHash: sized(32),
    host: fc.record({
      tenantId: sized(16),
      deviceId: sized(16),
      operatorId: sized(16),
      unattended: fc.boolean(),
      policyVer: fc.maxSafeNat(),
    }),
    quickSupport: fc.option(
      fc.record({
        responsibleTenantId: sized(16),
        operatorId: sized(16),
        operatorDisplay: fc.record({ name: text, email: text, company: text }),
        accepted: fc.array(fc.boolean(), { maxLength: 5 }),
        attendanceIdHash: sized(32),
        pakeConfirm: sized(32),
      }),
    ),
  })
  .map(({ validity, method, host, quickSupport, ...c }) => {
    const base = {
      ...c,
      exp: c.iat + validity,
      authMethod: c.offeredMethods[method % c.offeredMethods.length]!,
    };
    if (!quickSupport) return { ...base, scope: 'host', host };
    const { accepted, ...q } = quickSupport;
    const acceptedPermissions = c.permissions.filter((_, i) => accepted[i]);
    return { ...base, scope: 'quick_support', quickSupport: { ...q, acceptedPermissions } };
  });

const decodeError = protocolError(
  ...CBOR_CODES,
  'payload_schema',
  'context_invalid',
  'context_version',
);

describe('session contexts: round trip', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('reads back every context the writer writes, and writes the same bytes again', () => {
    fc.assert(
      fc.property(contexts, (c) => {
        const bytes = encodeSessionContext(c);
        const { context, fmtVer } = decodeSessionContext(bytes);
        expect(fmtVer).toBe(1);
        expect(context).toEqual(c);
        expect(encodeSessionContext(context)).toEqual(bytes);
      }),
      { numRuns: runs(100) },
    );
  });

  it('verifies what either side signs', async () => {
    await fc.assert(
      fc.asyncProperty(
        contexts,
        fc.constantFrom('agent' as const, 'operator' as const),
        async (c, role) => {
          const signer = role === 'agent' ? agent : operator;
          const own = { ...c, agentPk: agent.publicKey, operatorPk: operator.publicKey };
          const { envelope, payload } = await signSessionContext(own, role, signer);
          const read = verifySessionContext(envelope, role, signer.publicKey, own.iat);
          expect(read).toEqual({ context: own, fmtVer: 1, payload });
        },
      ),
      { numRuns: runs(15) },
    );
  });
});

describe('session contexts on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const HOST = decodeDeterministic(
    encodeSessionContext(
      fc.sample(
        contexts.filter((c) => c.scope === 'host'),
        { numRuns: 1, seed: 1 },
      )[0]!,
    ),
  );
  const QUICK = decodeDeterministic(
    encodeSessionContext(
      fc.sample(
        contexts.filter((c) => c.scope === 'quick_support'),
        { numRuns: 1, seed: 1 },
      )[0]!,
    ),
  );

  it('decodeSessionContext gives a context or a ProtocolError of its own', () => {
    fc.assert(
      fc.property(fc.oneof(mutatedCbor(HOST), mutatedCbor(QUICK)), (bytes) => {
        const read = onlyTyped(() => decodeSessionContext(bytes), decodeError);
        // Whatever it accepts, it would write the same way.
        if (read) expect(encodeSessionContext(read.context)).toEqual(bytes);
      }),
      { numRuns: runs(600) },
    );
  });

  it('decodeSessionContext takes any kind of item in any place', () => {
    for (const bytes of [HOST, QUICK].flatMap(everyKindSwap)) {
      expect(
        () => onlyTyped(() => decodeSessionContext(bytes), decodeError),
        toHex(bytes),
      ).not.toThrow();
    }
  });

  it('encodeSessionContext writes or refuses any field values with a ProtocolError', () => {
    const anyNumber = fc.oneof(fc.maxSafeNat(), fc.double(), fc.integer());
    const anyBytes = fc.uint8Array({ maxLength: 70 });
    const loose = fc
      .tuple(
        contexts,
        fc.record(
          {
            protoVer: anyNumber,
            iat: anyNumber,
            exp: anyNumber,
            sessionId: anyBytes,
            agentPk: anyBytes,
            dtlsAgent: fc.record({
              algorithm: fc.constantFrom('sha-256', 'md5', '__proto__', 'toString'),
              fingerprint: anyBytes,
            }),
            permissions: fc.array(fc.string({ maxLength: 3 }), { maxLength: 3 }),
            authMethod: fc.string({ maxLength: 3 }),
            scope: fc.constantFrom('host', 'quick_support', 'other'),
          },
          { requiredKeys: [] },
        ),
      )
      .map(([c, over]) => ({ ...c, ...over }) as SessionContext);
    fc.assert(
      fc.property(loose, (c) => {
        const bytes = onlyTyped(
          () => encodeSessionContext(c),
          protocolError('payload_schema', 'context_invalid', 'cbor_unsupported'),
        );
        if (bytes)
          onlyTyped(
            () => decodeSessionContext(bytes),
            () => false,
          );
      }),
      { numRuns: runs(300) },
    );
  });

  it('verifySessionContext accepts no changed envelope', async () => {
    const c = {
      ...fc.sample(contexts, { numRuns: 1, seed: 2 })[0]!,
      agentPk: agent.publicKey,
      operatorPk: operator.publicKey,
    };
    const { envelope } = await signSessionContext(c, 'agent', agent);
    const verifyError = protocolError(
      ...CBOR_CODES,
      ...COSE_CODES,
      'payload_schema',
      'context_invalid',
      'context_version',
      'context_validity',
    );
    fc.assert(
      fc.property(
        mutatedCbor(decodeDeterministic(envelope, { allowTags: [COSE_SIGN1_TAG] })),
        (bytes) => {
          const read = onlyTyped(
            () => verifySessionContext(bytes, 'agent', agent.publicKey, c.iat),
            verifyError,
          );
          if (read) expect(bytes).toEqual(envelope);
        },
      ),
      { numRuns: runs(200) },
    );
  });
});
