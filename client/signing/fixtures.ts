// Builders of valid documents for tests; each test changes one thing.
import { sha256 } from '@noble/hashes/sha2.js';
import { Tagged, encodeDeterministic, type CborValue } from './cbor';
import { keyId, protectedHeader, sigStructure, signSign1, type Signer } from './cose';
import { DOMAINS, externalAad } from './domains';
import type { AuthzKeyList } from './keylist';

export const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill);
export const NOW = 1_800_000_000;
export const AUDIENCE = 'https://api.lab.localhost:8443';

export function authzMap(overrides: Record<number, CborValue | undefined> = {}, scope: 'host' | 'quick_support' = 'host') {
  const map = new Map<number, CborValue>([
    [1, 1],
    [2, 'session-authz'],
    [3, bytes(16, 3)],
    [4, bytes(16, 4)],
    [5, scope],
    [6, scope === 'host' ? 'supervised' : 'quick_support'],
    [7, NOW],
    [8, NOW + 120],
    [9, bytes(16, 9)],
    [10, new Map<number, CborValue>([[1, bytes(16, 0x10)], [2, bytes(32, 0x11)], [3, new Map<number, CborValue>([[1, 'Ana'], [2, 'ana@lab.test'], [3, 'Lab']])]])],
    [11, bytes(16, 11)],
    [12, scope === 'host'
      ? new Map<number, CborValue>([[1, bytes(16, 0x12)], [2, bytes(32, 0x13)], [3, 1]])
      : new Map<number, CborValue>([[4, '123456789'], [5, bytes(32, 0x15)]])],
    [13, ['clipboard', 'keyboard', 'mouse', 'view']],
    [14, ['pin', 'consent']],
    [15, 'pin'],
    [16, 1],
    [17, 3],
    [18, 7],
    [19, new Map<number, CborValue>([[1, bytes(16, 0x19)], [2, NOW + 120]])],
    [22, NOW + 60],
    [23, bytes(16, 23)],
    [24, 2],
  ]);
  if (scope === 'quick_support') map.set(20, bytes(32, 20));
  for (const [label, value] of Object.entries(overrides)) {
    if (value === undefined) map.delete(Number(label));
    else map.set(Number(label), value);
  }
  return map;
}

export function keyListPayload(keys: { pk: Uint8Array; status?: string; notAfter?: number }[], iat = NOW, notAfter = NOW + 86400) {
  return encodeDeterministic(
    new Map<number, CborValue>([
      [1, 1],
      [2, iat],
      [3, notAfter],
      [4, keys.map((k) => new Map<number, CborValue>([[1, sha256(k.pk)], [2, k.pk], [3, 'session-authz'], [4, k.status ?? 'active'], [5, k.notAfter ?? NOW + 86400]]))],
    ]),
  );
}

export function signedKeyList(root: Signer, payload: Uint8Array) {
  return signSign1(payload, root, { domain: DOMAINS.AuthzKeys.label, role: 'root' });
}

export function listOf(...signers: Signer[]): AuthzKeyList {
  return { iat: NOW, notAfter: NOW + 86400, keys: signers.map((s) => ({ kid: s.kid, publicKey: s.publicKey, status: 'active' as const, notAfter: NOW + 86400 })) };
}

export function signAuthz(signer: Signer, payload: Uint8Array, audience = AUDIENCE) {
  return signSign1(payload, signer, { domain: DOMAINS.SessionAuthz.label, role: 'control-plane', audience });
}

/** An envelope over the signer's own Sig_structure, for hand-made headers. */
export async function envelopeWith(signer: Signer, protectedBytes: Uint8Array, payload: Uint8Array, aad: Uint8Array) {
  const signature = await signer.sign(sigStructure(protectedBytes, aad, payload));
  return encodeDeterministic(new Tagged(18, [protectedBytes, new Map(), payload, signature]));
}

export { externalAad, keyId, protectedHeader };
