// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { FUZZ_TIMEOUT_MS, errorOf, onlyTyped, runs } from '../core/fuzz-support';
import { toHex } from '../signing/bytes';
import { PeerError } from './errors';
import { extractFingerprint } from './fingerprints';

const hex = (b: Uint8Array, upper: boolean) => {
  const groups = toHex(b).match(/../g) ?? [];
  return (upper ? groups.map((g) => g.toUpperCase()) : groups).join(':');
};

/** An `a=fingerprint:` line with its value, or a broken one (value undefined). */
const fingerprintLine = fc.oneof(
  {
    weight: 4,
    arbitrary: fc
      .tuple(
        fc.uint8Array({ minLength: 32, maxLength: 32 }),
        fc.boolean(),
        fc.constantFrom('sha-256', 'SHA-256'),
        fc.constantFrom(' ', '  '),
      )
      .map(([b, upper, alg, gap]) => ({
        line: `a=fingerprint:${alg}${gap}${hex(b, upper)}`,
        value: b as Uint8Array | undefined,
      })),
  },
  // One defect at a time: the size, the algorithm, the gap after it, one hex group.
  fc
    .tuple(
      fc.uint8Array({ minLength: 32, maxLength: 32 }),
      fc.oneof(
        fc.constantFrom(0, 1, 31, 33, 48, 64).map((n) => ({ size: n })),
        fc
          .constantFrom('sha-1', 'sha-384', 'md5', '', 'sha-2566', 'sha256')
          .map((alg) => ({ alg })),
        fc.constantFrom('\t', '', ':').map((gap) => ({ gap })),
        fc
          .tuple(fc.nat(31), fc.constantFrom('zz', 'a', '0g', '000', '', ' 0'))
          .map(([at, group]) => ({ at, group })),
      ),
    )
    .map(([b, defect]) => {
      const groups = hex(
        'size' in defect ? new Uint8Array(defect.size).fill(b[0]!) : b,
        false,
      ).split(':');
      if ('at' in defect) groups[defect.at] = defect.group;
      const alg = 'alg' in defect ? defect.alg : 'sha-256';
      const gap = 'gap' in defect ? defect.gap : ' ';
      return { line: `a=fingerprint:${alg}${gap}${groups.join(':')}`, value: undefined };
    }),
  fc
    .string({ unit: 'binary', maxLength: 20 })
    .map((junk) => ({ line: `a=fingerprint:sha-256 ${junk}`, value: undefined })),
);
const otherLine = fc.oneof(
  fc.constantFrom(
    'v=0',
    'o=- 1 2 IN IP4 127.0.0.1',
    'm=video 9 UDP/TLS/RTP/SAVPF 96',
    'a=setup:active',
    'a=fingerprin:sha-256 00',
    '',
  ),
  fc.string({ unit: 'binary', maxLength: 20 }).filter((s) => !s.includes('\n')),
);

describe("the answer SDP's DTLS fingerprint on hostile input", { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('is the one value every fingerprint line names, or a PeerError fingerprint', () => {
    const lines = fc.array(
      fc.oneof(
        otherLine.map((line) => ({ line, value: null })),
        fingerprintLine,
      ),
      { maxLength: 8 },
    );
    fc.assert(
      fc.property(lines, fc.constantFrom('\r\n', '\n'), (parts, eol) => {
        const sdp = parts.map((p) => p.line).join(eol);
        const found = onlyTyped(() => extractFingerprint(sdp), errorOf(PeerError, 'fingerprint'));
        // A line of other text that happens to read as a fingerprint line leaves only the typed-error check.
        if (parts.some((p) => p.value === null && p.line.trim().startsWith('a=fingerprint:')))
          return;
        const named = parts.filter((p) => p.value !== null).map((p) => p.value && toHex(p.value));
        const one = named.length > 0 && named.every((v) => v !== undefined && v === named[0]);
        expect(found && toHex(found)).toBe(one ? named[0] : undefined);
      }),
      { numRuns: runs(1000) },
    );
  });
});
