// COSE_Sign1 (RFC 9052) with Ed25519: the one header form, the external data
// binding, and the envelope reader and writer.
import { sha256 } from '@noble/hashes/sha2.js';
import { constantTimeEqual, concatBytes } from './bytes';
import { Tagged, encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { externalAad } from './domains';
import { verifyEd25519Strict } from './ed25519';
import { ProtocolError } from './errors';

export const COSE_SIGN1_TAG = 18;
export const ALG_EDDSA = -8;

export interface Signer {
  publicKey: Uint8Array;
  kid: Uint8Array;
  persisted: boolean;
  sign(bytes: Uint8Array): Promise<Uint8Array>;
}

export interface SigningContext {
  domain: string;
  role: string;
  audience?: string;
}

export interface ParsedSign1 {
  protectedBytes: Uint8Array;
  kid: Uint8Array;
  payload: Uint8Array;
  signature: Uint8Array;
}

export function keyId(publicKey: Uint8Array): Uint8Array {
  if (!(publicKey instanceof Uint8Array) || publicKey.length !== 32) {
    throw new ProtocolError('key', 'chave pública Ed25519 deve ter 32 bytes');
  }
  return sha256(publicKey);
}

const PROTECTED_PREFIX = Uint8Array.from([0xa2, 0x01, 0x27, 0x04, 0x58, 0x20]);

/** {1: -8, 4: kid}, always these 38 bytes. */
export function protectedHeader(kid: Uint8Array): Uint8Array {
  if (kid.length !== 32) throw new ProtocolError('key', 'kid deve ter 32 bytes');
  return concatBytes(PROTECTED_PREFIX, kid);
}

export function sigStructure(protectedBytes: Uint8Array, aad: Uint8Array, payload: Uint8Array): Uint8Array {
  return encodeDeterministic(['Signature1', protectedBytes, aad, payload]);
}

const aadOf = (ctx: SigningContext) => externalAad(ctx.domain, ctx.role, ctx.audience);

export async function signSign1(payload: Uint8Array, signer: Signer, ctx: SigningContext): Promise<Uint8Array> {
  if (payload.length === 0) throw new ProtocolError('cose_structure', 'payload vazio');
  if (!(signer.publicKey instanceof Uint8Array) || signer.publicKey.length !== 32) {
    throw new ProtocolError('key', 'chave pública Ed25519 deve ter 32 bytes');
  }
  const aad = aadOf(ctx);
  const protectedBytes = protectedHeader(keyId(signer.publicKey));
  const signature = await signer.sign(sigStructure(protectedBytes, aad, payload));
  if (!(signature instanceof Uint8Array) || signature.length !== 64) {
    throw new ProtocolError('key', 'assinante devolveu assinatura inválida');
  }
  return encodeDeterministic(new Tagged(COSE_SIGN1_TAG, [protectedBytes, new Map(), payload, signature]));
}

const structure = (m: string) => new ProtocolError('cose_structure', m);
const header = (m: string) => new ProtocolError('cose_header', m);

export function parseSign1(bytes: Uint8Array): ParsedSign1 {
  const value = decodeDeterministic(bytes, { allowTags: [COSE_SIGN1_TAG] });
  if (!(value instanceof Tagged) || value.tag !== COSE_SIGN1_TAG) throw structure('COSE_Sign1 sem tag 18');
  const content = value.value;
  if (!Array.isArray(content) || content.length !== 4) throw structure('COSE_Sign1 deve ser array de 4');
  const [protectedBytes, unprotected, payload, signature] = content as [CborValue, CborValue, CborValue, CborValue];
  if (!(protectedBytes instanceof Uint8Array)) throw structure('protected não é bstr');
  if (!(unprotected instanceof Map) || unprotected.size !== 0) throw header('cabeçalho não protegido deve ser {}');
  if (!(payload instanceof Uint8Array) || payload.length === 0) throw structure('payload ausente, destacado ou vazio');
  if (!(signature instanceof Uint8Array) || signature.length !== 64) throw structure('assinatura deve ter 64 bytes');
  const headerMap = decodeDeterministic(protectedBytes);
  if (!(headerMap instanceof Map) || headerMap.size !== 2 || !headerMap.has(1) || !headerMap.has(4)) {
    throw header('cabeçalho protegido deve ser exatamente {1, 4}');
  }
  if (headerMap.get(1) !== ALG_EDDSA) throw header('alg deve ser -8 (EdDSA)');
  const kid = headerMap.get(4);
  if (!(kid instanceof Uint8Array) || kid.length !== 32) throw header('kid deve ser bstr de 32 bytes');
  return { protectedBytes, kid, payload, signature };
}

export function verifySign1(bytes: Uint8Array, publicKey: Uint8Array, ctx: SigningContext): Uint8Array {
  const aad = aadOf(ctx);
  const parsed = parseSign1(bytes);
  if (!constantTimeEqual(parsed.kid, keyId(publicKey))) {
    throw new ProtocolError('cose_kid', 'kid não corresponde à chave');
  }
  if (!verifyEd25519Strict(parsed.signature, sigStructure(parsed.protectedBytes, aad, parsed.payload), publicKey)) {
    throw new ProtocolError('cose_signature', 'assinatura inválida');
  }
  return parsed.payload;
}
