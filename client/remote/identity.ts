// The operator's identity as the access token names it. The claims are read,
// not verified: the service verifies the token, and every document the
// operator signs names these ids again.
import { base64urlDecodeExact, type Signer } from '../signing';

export interface OperatorIdentity {
  /** The operator's non-exportable key. */
  key: Signer;
  operatorId: Uint8Array;
  tenantId: Uint8Array;
}

export class AccessTokenError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AccessTokenError';
  }
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const SEGMENT = /^[A-Za-z0-9_-]*$/;

/** base64url with or without padding, as JWS segments come. */
function decodeSegment(text: string): Uint8Array {
  const bare = text.replace(/={1,2}$/, '');
  if (!SEGMENT.test(bare)) throw new Error('base64url');
  if (bare.length !== text.length && text.length % 4 !== 0) throw new Error('padding');
  const binary = atob(bare.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

function readClaims(segment: string): unknown {
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(decodeSegment(segment)));
  } catch {
    throw new AccessTokenError('claims ilegíveis');
  }
}

/** `operatorId` from the claim `sub` and `tenantId` from `tenant_id`, 16 bytes each. */
export function readOperatorIdentity(accessToken: string): {
  operatorId: Uint8Array;
  tenantId: Uint8Array;
} {
  const segments = accessToken.split('.');
  if (segments.length < 2) throw new AccessTokenError('token de acesso não é JWS');
  const claims = readClaims(segments[1]!);
  const { sub, tenant_id: tenant } = isObject(claims) ? claims : {};
  if (typeof sub !== 'string') throw new AccessTokenError('token sem sub');
  if (typeof tenant !== 'string') throw new AccessTokenError('token sem contratante selecionado');
  return { operatorId: base64urlDecodeExact(sub, 16), tenantId: base64urlDecodeExact(tenant, 16) };
}
