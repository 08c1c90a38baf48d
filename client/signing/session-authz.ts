// Session authorizations: the control plane's signed grant of one session.
import { sha256 } from '@noble/hashes/sha2.js';
import { compareUtf8 } from './bytes';
import type { CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { parseSign1, verifySign1 } from './cose';
import { DOMAINS } from './domains';
import { ProtocolError } from './errors';
import { findAuthzKey, type AuthzKeyList } from './keylist';
import { MapReader, schema, sameLabels } from './reader';

export interface OperatorDisplay {
  name: string;
  email: string;
  company: string;
}

export type AuthzDevice =
  | { form: 'host'; deviceId: Uint8Array; deviceKid: Uint8Array; deviceEpoch: number }
  | { form: 'quick_support'; publicId: string; agentPk: Uint8Array };

export interface SessionAuthz {
  fmtVer: 1;
  docType: 'session-authz';
  authzId: Uint8Array;
  sessionId: Uint8Array;
  scope: 'host' | 'quick_support';
  accessType: 'supervised' | 'unattended' | 'quick_support';
  iat: number;
  exp: number;
  nonceAgent: Uint8Array;
  operator: { operatorId: Uint8Array; operatorPk: Uint8Array; display: OperatorDisplay };
  tenant: Uint8Array;
  device: AuthzDevice;
  permissionsMax: string[];
  offeredMethods: string[];
  minAuthMethod: string;
  protoVerMin: number;
  policyVer: number;
  operatorAuthzEpoch: number;
  reservation: { reservationId: Uint8Array; exp: number };
  pakeResultRef?: Uint8Array;
  prevAuthzId?: Uint8Array;
  renewBy: number;
  operatorRequestId: Uint8Array;
  tenantEpoch: number;
}

export interface VerifiedSessionAuthz {
  authz: SessionAuthz;
  authorizationRef: Uint8Array;
  kid: Uint8Array;
}

const PERMISSION = /^[a-z][a-z0-9_]{0,31}$/;
const PUBLIC_ID = /^[0-9]{9,16}$/;
const BASE_LABELS = [...Array.from({ length: 19 }, (_, i) => i + 1), 22, 23, 24];

export function decodeSessionAuthz(payload: Uint8Array): SessionAuthz {
  const value = decodeDeterministic(payload);
  if (!(value instanceof Map)) throw schema('payload não é mapa');
  const r = new MapReader(value);

  if (r.uint(1) !== 1) throw schema('fmt_ver fora do intervalo aceito');
  if (!value.has(2)) throw schema('rótulo 2 ausente');
  if (value.get(2) !== 'session-authz') throw schema('rótulo 2: constante divergente');
  const scope = r.text(5);
  if (scope !== 'host' && scope !== 'quick_support') throw schema('escopo desconhecido');
  const qs = scope === 'quick_support';
  const labels = [...BASE_LABELS, ...(qs ? [20] : []), ...(value.has(21) ? [21] : [])];
  if (!sameLabels(value, labels)) throw schema('rótulos ausentes ou extras');
  const accessType = r.text(6);
  if (accessType !== 'supervised' && accessType !== 'unattended' && accessType !== 'quick_support') {
    throw schema('access_type desconhecido');
  }

  const nested = (map: Map<number, CborValue>, label: number, expected: number[]) => {
    const inner = new MapReader(map).map(label);
    if (!sameLabels(inner, expected)) throw schema('rótulos ausentes ou extras');
    return inner;
  };
  const operatorMap = nested(value, 10, [1, 2, 3]);
  const displayMap = nested(operatorMap, 3, [1, 2, 3]);
  const deviceMap = nested(value, 12, qs ? [4, 5] : [1, 2, 3]);
  const reservationMap = nested(value, 19, [1, 2]);
  const op = new MapReader(operatorMap);
  const display = new MapReader(displayMap);
  const dev = new MapReader(deviceMap);
  const res = new MapReader(reservationMap);

  const authzId = r.bytes(3, 16);
  const sessionId = r.bytes(4, 16);
  const iat = r.uint(7);
  const exp = r.uint(8);
  const nonceAgent = r.bytes(9, 16);
  const operator = {
    operatorId: op.bytes(1, 16),
    operatorPk: op.bytes(2, 32),
    display: { name: display.text(1), email: display.text(2), company: display.text(3) },
  };
  const tenant = r.bytes(11, 16);
  const device: AuthzDevice = qs
    ? { form: 'quick_support', publicId: dev.text(4), agentPk: dev.bytes(5, 32) }
    : { form: 'host', deviceId: dev.bytes(1, 16), deviceKid: dev.bytes(2, 32), deviceEpoch: dev.uint(3) };
  const permissionsMax = r.texts(13);
  const offeredMethods = r.texts(14);
  const minAuthMethod = r.text(15);
  const protoVerMin = r.uint(16);
  const policyVer = r.uint(17);
  const operatorAuthzEpoch = r.uint(18);
  const reservation = { reservationId: res.bytes(1, 16), exp: res.uint(2) };
  const pakeResultRef = value.has(20) ? r.bytes(20, 32) : undefined;
  const prevAuthzId = value.has(21) ? r.bytes(21, 16) : undefined;
  const renewBy = r.uint(22);
  const operatorRequestId = r.bytes(23, 16);
  const tenantEpoch = r.uint(24);

  if (exp <= iat || exp - iat > 120) throw schema('validade fora do limite');
  if (renewBy <= iat) throw schema('renew_by anterior ao iat');
  if (reservation.exp < exp) throw schema('reserva expira antes da autorização');
  permissionsMax.forEach((p, i) => {
    if (!PERMISSION.test(p)) throw schema('permissions_max inválido');
    if (i > 0 && compareUtf8(permissionsMax[i - 1]!, p) >= 0) {
      throw schema('permissions_max deve ser ordenado e sem repetição');
    }
  });
  if (offeredMethods.length === 0) throw schema('offered_methods vazio');
  const hostForm = scope === 'host' && accessType !== 'quick_support' && device.form === 'host' && !pakeResultRef;
  const qsForm = qs && accessType === 'quick_support' && device.form === 'quick_support' && pakeResultRef;
  if (!hostForm && !qsForm) throw schema('combinação de escopo/acesso/dispositivo inválida');
  if (device.form === 'quick_support' && !PUBLIC_ID.test(device.publicId)) throw schema('public_id inválido');

  return {
    fmtVer: 1,
    docType: 'session-authz',
    authzId,
    sessionId,
    scope,
    accessType,
    iat,
    exp,
    nonceAgent,
    operator,
    tenant,
    device,
    permissionsMax,
    offeredMethods,
    minAuthMethod,
    protoVerMin,
    policyVer,
    operatorAuthzEpoch,
    reservation,
    ...(pakeResultRef ? { pakeResultRef } : {}),
    ...(prevAuthzId ? { prevAuthzId } : {}),
    renewBy,
    operatorRequestId,
    tenantEpoch,
  };
}

export function verifySessionAuthz(
  envelope: Uint8Array,
  list: AuthzKeyList,
  audience: string,
  now: number,
): VerifiedSessionAuthz {
  const { kid } = parseSign1(envelope);
  const key = findAuthzKey(list, kid, now);
  if (!key) throw new ProtocolError('cose_kid', 'kid desconhecido ou não ativo');
  const payload = verifySign1(envelope, key, { domain: DOMAINS.SessionAuthz.label, role: 'control-plane', audience });
  return { authz: decodeSessionAuthz(payload), authorizationRef: sha256(envelope), kid: kid.slice() };
}
