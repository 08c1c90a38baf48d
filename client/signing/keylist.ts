// The authorization-key list signed by the pinned root (its reading and lookup).
import { sha256 } from '@noble/hashes/sha2.js';
import { constantTimeEqual } from './bytes';
import type { CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { keyId, parseSign1, sigStructure } from './cose';
import { DOMAINS, externalAad } from './domains';
import { verifyEd25519Strict } from './ed25519';
import { ProtocolError } from './errors';
import { MapReader, schema, sameLabels } from './reader';

export interface AuthzKeyEntry {
  kid: Uint8Array;
  publicKey: Uint8Array;
  status: 'active' | 'retired';
  notAfter: number;
}

export interface AuthzKeyList {
  iat: number;
  notAfter: number;
  keys: AuthzKeyEntry[];
}

export const MAX_LIST_VALIDITY_S = 2592000;
export const LIST_CLOCK_LEAD_S = 300;

export function verifyAuthzKeyList(envelope: Uint8Array, root: Uint8Array, now: number): AuthzKeyList {
  const parsed = parseSign1(envelope);
  if (!constantTimeEqual(parsed.kid, keyId(root))) {
    throw new ProtocolError('cose_kid', 'lista não assinada pela raiz fixada');
  }
  const aad = externalAad(DOMAINS.AuthzKeys.label, 'root');
  if (!verifyEd25519Strict(parsed.signature, sigStructure(parsed.protectedBytes, aad, parsed.payload), root)) {
    throw new ProtocolError('cose_signature', 'assinatura da raiz inválida');
  }
  const payload = decodeDeterministic(parsed.payload);
  if (!(payload instanceof Map)) throw schema('payload não é mapa');
  if (!sameLabels(payload, [1, 2, 3, 4])) throw schema('rótulos ausentes ou extras');
  const list = new MapReader(payload);
  if (list.uint(1) !== 1) throw schema('versão da lista');
  const iat = list.uint(2);
  const notAfter = list.uint(3);
  const entries = payload.get(4);
  if (!Array.isArray(entries) || entries.length < 1 || entries.length > 16) {
    throw schema('quantidade de chaves fora do limite');
  }
  const keys: AuthzKeyEntry[] = [];
  for (const entry of entries as CborValue[]) {
    if (!(entry instanceof Map)) throw schema('entrada de chave não é mapa');
    if (!sameLabels(entry, [1, 2, 3, 4, 5])) throw schema('rótulos ausentes ou extras');
    const key = new MapReader(entry);
    if (entry.get(3) !== 'session-authz') throw schema('rótulo 3: constante divergente');
    const status = entry.get(4);
    if (status !== 'active' && status !== 'retired') throw schema('estado de chave');
    const kid = key.bytes(1, 32);
    const publicKey = key.bytes(2, 32);
    if (!constantTimeEqual(kid, sha256(publicKey))) throw schema('kid ≠ SHA-256(pk)');
    if (keys.some((k) => constantTimeEqual(k.kid, kid))) throw schema('kid repetido');
    keys.push({ kid: kid.slice(), publicKey: publicKey.slice(), status, notAfter: key.uint(5) });
  }
  if (notAfter <= iat || notAfter - iat > MAX_LIST_VALIDITY_S) throw schema('validade da lista fora do limite');
  if (now >= notAfter || iat > now + LIST_CLOCK_LEAD_S) throw schema('lista vencida ou fora da janela');
  return { iat, notAfter, keys };
}

/** The active, unexpired key with this id; a retired key never verifies anything. */
export function findAuthzKey(list: AuthzKeyList, kid: Uint8Array, now: number): Uint8Array | undefined {
  if (now >= list.notAfter) return undefined;
  const entry = list.keys.find((k) => constantTimeEqual(k.kid, kid) && k.status === 'active' && k.notAfter > now);
  return entry?.publicKey;
}
