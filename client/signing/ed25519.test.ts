import { ed25519 } from '@noble/curves/ed25519.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { describe, expect, it } from 'vitest';
import rfc8032 from '../../testdata/vectors/rfc8032_vectors.json';
import eddsa from '../../testdata/vectors/wycheproof/eddsa_test.json';
import wycheproof from '../../testdata/vectors/wycheproof/ed25519_test.json';
import { concatBytes, fromHex, utf8 } from './bytes';
import { decodePoint, verifyEd25519Strict } from './ed25519';

const Point = ed25519.Point;
type EdPoint = InstanceType<typeof Point>;
const L = 2n ** 252n + 27742317777372353535851937790883648493n;
const P = 2n ** 255n - 19n;

const le = (v: bigint) => Uint8Array.from({ length: 32 }, (_, i) => Number((v >> BigInt(8 * i)) & 0xffn));
const fromLe = (b: Uint8Array) => b.reduceRight((acc, x) => (acc << 8n) | BigInt(x), 0n);
const hashK = (r: Uint8Array, a: Uint8Array, m: Uint8Array) => fromLe(sha512(concatBytes(r, a, m))) % L;
const mod = (v: bigint) => ((v % L) + L) % L;
/** The point of order 2, (0, −1). */
const T2 = Point.fromBytes(le(P - 1n));

/** A signature by scalar a over m with nonce point rB plus an optional torsion part. */
function forge(a: bigint, A: EdPoint, m: Uint8Array, r: bigint, torsionR?: EdPoint) {
  const R = torsionR ? Point.BASE.multiply(r).add(torsionR) : Point.BASE.multiply(r);
  const rBytes = R.toBytes();
  const aBytes = A.toBytes();
  const k = hashK(rBytes, aBytes, m);
  return { sig: concatBytes(rBytes, le(mod(r + k * a))), pk: aBytes, k };
}

const permissive = (sig: Uint8Array, m: Uint8Array, pk: Uint8Array) => {
  try {
    return ed25519.verify(sig, m, pk, { zip215: true });
  } catch {
    return false;
  }
};

describe('published vectors', () => {
  it('verifies every RFC 8032 §7.1 vector', () => {
    const rows = (rfc8032 as unknown as { vectors: { public_key: string; message: string; signature: string }[] }).vectors;
    expect(rows.length).toBe(5);
    for (const v of rows) {
      expect(verifyEd25519Strict(fromHex(v.signature), fromHex(v.message), fromHex(v.public_key))).toBe(true);
    }
  });

  it('agrees with every Wycheproof row', () => {
    let count = 0;
    type Group = { publicKey?: { pk: string }; key?: { pk: string }; tests: { msg: string; sig: string; result: string }[] };
    for (const file of [wycheproof, eddsa] as unknown as { testGroups: Group[] }[]) {
      for (const group of file.testGroups) {
        const pk = fromHex((group.publicKey ?? group.key)!.pk);
        for (const t of group.tests) {
          count++;
          expect(verifyEd25519Strict(fromHex(t.sig), fromHex(t.msg), pk), `${t.sig}`).toBe(t.result === 'valid');
        }
      }
    }
    expect(count).toBeGreaterThan(100);
  });
});

describe('strict rules a permissive verifier does not apply', () => {
  const m = utf8('vorna-desk/test');
  const a = 0x1234567890abcdefn;
  const A = Point.BASE.multiply(a);

  it('accepts an honest signature and refuses S + L', () => {
    const { sig, pk } = forge(a, A, m, 777n);
    expect(verifyEd25519Strict(sig, m, pk)).toBe(true);
    const s = fromLe(sig.subarray(32));
    expect(verifyEd25519Strict(concatBytes(sig.subarray(0, 32), le(s + L)), m, pk)).toBe(false);
  });

  it('refuses R = the identity although the cofactorless equation holds', () => {
    // [S]B = k·A = identity + k·A: only the small-order rule stands in the way.
    const rBytes = Uint8Array.from([1, ...new Array(31).fill(0)]);
    const k = hashK(rBytes, A.toBytes(), m);
    const sig = concatBytes(rBytes, le(mod(k * a)));
    expect(Point.BASE.multiply(mod(k * a)).equals(Point.fromBytes(rBytes).add(A.multiply(k)))).toBe(true);
    expect(permissive(sig, m, A.toBytes())).toBe(true);
    expect(verifyEd25519Strict(sig, m, A.toBytes())).toBe(false);
  });

  it('refuses a small-order A that the cofactored equation accepts', () => {
    const r = 99n;
    const rBytes = Point.BASE.multiply(r).toBytes();
    const sig = concatBytes(rBytes, le(r));
    expect(permissive(sig, m, T2.toBytes())).toBe(true);
    expect(verifyEd25519Strict(sig, m, T2.toBytes())).toBe(false);
  });

  it('refuses a signature valid under the cofactored equation only', () => {
    const { sig, pk } = forge(a, A, m, 4242n, T2); // R carries a torsion part
    expect(permissive(sig, m, pk)).toBe(true);
    expect(verifyEd25519Strict(sig, m, pk)).toBe(false);
  });

  it('accepts a mixed-order A whose signature meets the cofactorless equation', () => {
    const mixed = A.add(T2);
    expect(mixed.isSmallOrder()).toBe(false);
    // k must be even for k·T2 to vanish; try messages until it is.
    for (let i = 0; ; i++) {
      const msg = utf8(`mixed ${i}`);
      const { sig, pk, k } = forge(a, mixed, msg, 31337n);
      if (k % 2n === 0n) {
        expect(verifyEd25519Strict(sig, msg, pk)).toBe(true);
        break;
      }
      expect(verifyEd25519Strict(sig, msg, pk)).toBe(false);
    }
  });

  it('accepts a mixed-order R when the torsion parts cancel', () => {
    const mixed = A.add(T2);
    for (let i = 0; ; i++) {
      const msg = utf8(`cancel ${i}`);
      const { sig, pk, k } = forge(a, mixed, msg, 2718n, T2);
      if (k % 2n === 1n) {
        expect(verifyEd25519Strict(sig, msg, pk)).toBe(true); // T2 + k·T2 = 0 for odd k
        break;
      }
    }
  });

  // y is the low 255 bits, little-endian; the top bit is the sign of x.
  const withSign = (b: Uint8Array) => Uint8Array.from(b, (x, i) => (i === 31 ? x | 0x80 : x));
  it.each([
    { name: 'y = p', bytes: le(P), valid: false },
    // p + 2 would reduce to y = 2, which has no root anyway; p + 1 and p + 3 reduce to points.
    { name: 'y = p + 1 (the identity modulo p)', bytes: le(P + 1n), valid: false },
    { name: 'y = p + 3 (a point modulo p)', bytes: le(P + 3n), valid: false },
    { name: 'y = 3', bytes: le(3n), valid: true },
    { name: 'y = 1, x = 0 with the sign bit', bytes: withSign(le(1n)), valid: false },
    { name: 'y = p − 1, x = 0 with the sign bit', bytes: withSign(le(P - 1n)), valid: false },
    { name: 'y = 2, no square root', bytes: le(2n), valid: false },
    { name: 'y = 1, x = 0 (the identity)', bytes: le(1n), valid: true },
    { name: 'y = p − 1, x = 0 (order two)', bytes: le(P - 1n), valid: true },
    { name: 'the base point', bytes: Point.BASE.toBytes(), valid: true },
    { name: 'the base point negated', bytes: Point.BASE.negate().toBytes(), valid: true },
  ])('the point decoder: $name', ({ bytes, valid }) => {
    const point = decodePoint(bytes);
    expect(point !== undefined).toBe(valid);
    if (point) expect(point.toBytes()).toEqual(bytes);
  });

  it.each([
    { name: 'x = 0 with the sign bit set (A)', pk: () => Uint8Array.from([1, ...new Array(30).fill(0), 0x80]) },
    { name: 'y = p (A)', pk: () => le(P) },
    { name: 'y ≥ p that would decode modulo p (A)', pk: () => le(P + 3n) },
    { name: 'no square root (A)', pk: () => le(2n) },
    { name: 'a 31-byte key', pk: () => new Uint8Array(31) },
  ])('refuses $name', ({ pk }) => {
    const { sig } = forge(a, A, m, 5n);
    expect(verifyEd25519Strict(sig, m, pk())).toBe(false);
  });

  it('refuses an honest signature or key with a zero byte appended, and inputs that are not bytes', () => {
    const { sig, pk } = forge(a, A, m, 5n);
    expect(verifyEd25519Strict(concatBytes(sig, new Uint8Array(1)), m, pk)).toBe(false);
    expect(verifyEd25519Strict(sig, m, concatBytes(pk, new Uint8Array(1)))).toBe(false);
    expect(verifyEd25519Strict(Array.from(sig) as unknown as Uint8Array, m, pk)).toBe(false);
    expect(verifyEd25519Strict(sig, m, Array.from(pk) as unknown as Uint8Array)).toBe(false);
  });

  it('refuses R encoded with y ≥ p or x = 0 and the sign bit set', () => {
    const { sig, pk } = forge(a, A, m, 5n);
    for (const r of [le(P + 1n), Uint8Array.from([1, ...new Array(30).fill(0), 0x80])]) {
      expect(verifyEd25519Strict(concatBytes(r, sig.subarray(32)), m, pk)).toBe(false);
    }
    expect(verifyEd25519Strict(sig.subarray(0, 63), m, pk)).toBe(false);
  });
});
