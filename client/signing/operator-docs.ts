// The three documents the operator key signs. Each field is checked as it is
// written, in a fixed order, so the first bad field decides the message.
import { compareUtf8 } from './bytes';
import { encodeDeterministic, type CborValue } from './cbor';
import { signSign1, type Signer } from './cose';
import { DOMAINS } from './domains';
import { schema, sizedField as sized, uintField as uint } from './reader';

export interface OperatorRequestFields {
  operatorRequestId: Uint8Array;
  sub: Uint8Array;
  audience: string;
  iat: number;
  scope: string;
  tenantId: Uint8Array;
  target: Uint8Array | string;
  accessMode?: string;
  requestedPermissions: readonly string[];
}

export interface SignalingTokenProofFields {
  sessionId: Uint8Array;
  sub: Uint8Array;
  audience: string;
  iat: number;
  tenantId: Uint8Array;
  requestNonce: Uint8Array;
}

export interface OperatorAuthProofFields {
  sessionId: Uint8Array;
  serverNonce: Uint8Array;
  tokenHash: Uint8Array;
  audience: string;
  iat: number;
  operatorId: Uint8Array;
  protocolVersion: number;
}

const NUMERIC_ID = /^[1-4][0-9]{9}$/;
const PUBLIC_ID = /^[0-9]{9,16}$/;

function permissions(list: unknown): string[] {
  if (!Array.isArray(list) || !list.every((p) => typeof p === 'string' && p !== '')) {
    throw schema('requested_permissions: esperado [* tstr]');
  }
  for (let i = 1; i < list.length; i++) {
    if (compareUtf8(list[i - 1], list[i]) >= 0) throw schema('requested_permissions: deve ser ordenado e sem repetição');
  }
  return [...list];
}

export function operatorRequestPayload(f: OperatorRequestFields): Uint8Array {
  const map = new Map<number, CborValue>([
    [1, 1],
    [2, 'operator-key'],
    [5, f.audience],
    [7, f.scope],
  ]);
  map.set(3, sized('operator_request_id', f.operatorRequestId, 16));
  map.set(4, sized('sub', f.sub, 16));
  map.set(6, uint('iat', f.iat));
  map.set(8, sized('tenant_id', f.tenantId, 16));
  map.set(11, permissions(f.requestedPermissions));
  if (f.scope === 'host') {
    if (typeof f.target === 'string') {
      if (!NUMERIC_ID.test(f.target)) throw schema('numeric_id inválido');
      map.set(9, f.target);
    } else {
      map.set(9, sized('device_id', f.target, 16));
    }
    if (f.accessMode !== 'supervised' && f.accessMode !== 'unattended') throw schema('access_mode inválido');
    map.set(10, f.accessMode);
  } else {
    if (typeof f.target !== 'string' || !PUBLIC_ID.test(f.target)) throw schema('public_id inválido');
    map.set(9, f.target);
  }
  return encodeDeterministic(map);
}

export function signalingTokenProofPayload(f: SignalingTokenProofFields): Uint8Array {
  const map = new Map<number, CborValue>([
    [1, 1],
    [2, 'f5-signaling-token'],
    [5, f.audience],
  ]);
  map.set(3, sized('session_id', f.sessionId, 16));
  map.set(4, sized('sub', f.sub, 16));
  map.set(6, uint('iat', f.iat));
  map.set(7, sized('tenant_id', f.tenantId, 16));
  map.set(8, sized('request_nonce', f.requestNonce, 16));
  return encodeDeterministic(map);
}

export function operatorAuthProofPayload(f: OperatorAuthProofFields): Uint8Array {
  const map = new Map<number, CborValue>([
    [1, 1],
    [2, 'f5-operator-auth'],
    [6, f.audience],
    [8, 'operator'],
  ]);
  map.set(3, sized('session_id', f.sessionId, 16));
  map.set(4, sized('server_nonce', f.serverNonce, 32));
  map.set(5, sized('token_hash', f.tokenHash, 32));
  map.set(7, uint('iat', f.iat));
  map.set(9, sized('operator_id', f.operatorId, 16));
  map.set(10, uint('protocol_version', f.protocolVersion));
  return encodeDeterministic(map);
}

export async function signOperatorRequest(f: OperatorRequestFields, signer: Signer): Promise<Uint8Array> {
  return signSign1(operatorRequestPayload(f), signer, { domain: DOMAINS.OperatorKey.label, role: 'operator', audience: f.audience });
}

export async function signSignalingTokenProof(f: SignalingTokenProofFields, signer: Signer): Promise<Uint8Array> {
  return signSign1(signalingTokenProofPayload(f), signer, {
    domain: DOMAINS.F5SignalingToken.label,
    role: 'operator',
    audience: f.audience,
  });
}

export async function signOperatorAuthProof(f: OperatorAuthProofFields, signer: Signer): Promise<Uint8Array> {
  return signSign1(operatorAuthProofPayload(f), signer, {
    domain: DOMAINS.F5OperatorAuth.label,
    role: 'operator',
    audience: f.audience,
  });
}
