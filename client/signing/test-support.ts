// Test support: deterministic signers, and the failure a call raises as text.
import { ed25519 } from '@noble/curves/ed25519.js';
import { keyId, type Signer } from './cose';
import { ProtocolError } from './errors';

export function testSigner(seed: number, persisted = false): Signer & { secretKey: Uint8Array } {
  const secretKey = new Uint8Array(32).fill(seed);
  const publicKey = ed25519.getPublicKey(secretKey);
  return { secretKey, publicKey, kid: keyId(publicKey), persisted, sign: async (m) => ed25519.sign(m, secretKey) };
}

/** "code: message" of the ProtocolError a call raises, or undefined when it succeeds. */
export async function outcome(fn: () => unknown): Promise<string | undefined> {
  try {
    await fn();
    return undefined;
  } catch (e) {
    if (!(e instanceof ProtocolError)) return `Error: ${(e as Error).message}`;
    return `${e.code}: ${e.message}`;
  }
}
