// Strict Ed25519 verification (RFC 8032 §5.1.7 with the stricter rules of this
// protocol). Built on the library's point arithmetic; its own verify accepts
// forms these rules refuse (small-order R, the cofactored-only equation).
import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToNumberLE } from '@noble/curves/utils.js';
import { sha512 } from '@noble/hashes/sha2.js';
import { concatBytes } from './bytes';

const Point = ed25519.Point;
const L = 2n ** 252n + 27742317777372353535851937790883648493n;

const littleEndian = bytesToNumberLE;

/**
 * RFC 8032 §5.1.3 in strict form: y < p, a square root exists, no "negative zero" x.
 * Exported for its own tests: no valid signature carries a non-canonical encoding,
 * so the verifier's answer alone cannot show that this decoder refuses them.
 */
export function decodePoint(bytes: Uint8Array): InstanceType<typeof Point> | undefined {
  try {
    // zip215=false: the library refuses y ≥ p, a missing root and x = 0 with the sign bit set.
    return Point.fromBytes(bytes, false);
  } catch {
    return undefined;
  }
}

/** Eight times the point is the identity (three doublings: cheaper than a general multiplication). */
function smallOrder(p: InstanceType<typeof Point>): boolean {
  return p.double().double().double().is0();
}

export function verifyEd25519Strict(signature: Uint8Array, message: Uint8Array, publicKey: Uint8Array): boolean {
  try {
    if (!(signature instanceof Uint8Array) || !(publicKey instanceof Uint8Array)) return false;
    if (signature.length !== 64 || publicKey.length !== 32) return false;
    const rBytes = signature.subarray(0, 32);
    const s = littleEndian(signature.subarray(32));
    const A = decodePoint(publicKey);
    const R = decodePoint(rBytes);
    if (!A || !R) return false;
    if (smallOrder(A) || smallOrder(R)) return false;
    if (s >= L) return false;
    const k = littleEndian(sha512(concatBytes(rBytes, publicKey, message))) % L;
    // Every value here is public, so the faster variable-time multiplications serve.
    const sB = s === 0n ? Point.ZERO : Point.BASE.multiplyUnsafe(s);
    const kA = k === 0n ? Point.ZERO : A.multiplyUnsafe(k);
    // The cofactorless equation, exactly; it implies the cofactored one.
    return sB.equals(R.add(kA));
  } catch {
    return false;
  }
}
