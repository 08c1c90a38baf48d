// Deterministic keys for tests: a signer over a fixed secret.
import { ed25519 } from '@noble/curves/ed25519.js';
import { keyId, type Signer } from './cose';

export function testSigner(seed: number, persisted = false): Signer & { secretKey: Uint8Array } {
  const secretKey = new Uint8Array(32).fill(seed);
  const publicKey = ed25519.getPublicKey(secretKey);
  return { secretKey, publicKey, kid: keyId(publicKey), persisted, sign: async (m) => ed25519.sign(m, secretKey) };
}
