// The checks a verified session authorization must pass before it is put in
// force: bound to this session, request, operator and device, fresh, never
// seen before, not behind the epochs seen so far, and chained to its
// predecessor. The first failed check names itself.
import { constantTimeEqual, indexOfBytes, type SessionAuthz } from '../signing';
import type { OperatorIdentity } from './identity';
import type { SessionTarget } from './orchestrator-ports';

/** Wall-clock slack on both sides of an authorization's validity window. */
export const AUTHZ_CLOCK_SLACK_S = 60;
/** The highest session protocol version this client speaks. */
export const PROTOCOL_VERSION = 1;

export interface EpochMarks {
  device: number;
  tenant: number;
  operator: number;
}

/** What earlier authorizations of the session left behind. */
export interface AuthzHistory {
  seen: readonly Uint8Array[];
  marks: EpochMarks;
  lastAuthzId: Uint8Array | undefined;
  /** The authorization in force while the session is live, else none. */
  liveAuthzId: Uint8Array | undefined;
}

function chainProblem(prev: Uint8Array | undefined, history: AuthzHistory): string | undefined {
  if (history.liveAuthzId) {
    if (!prev) return 'prev_authz_id ausente na renovação';
    if (!constantTimeEqual(prev, history.liveAuthzId))
      return 'prev_authz_id não é a autorização em vigor';
    return undefined;
  }
  if (!prev) return undefined;
  if (!history.lastAuthzId) return 'prev_authz_id sem autorização anterior';
  if (!constantTimeEqual(prev, history.lastAuthzId)) return 'prev_authz_id não é a última aceita';
  return undefined;
}

/** The first failed check of `a`, in the fixed order, or undefined when it may be put in force. */
export function authorizationProblem(
  a: SessionAuthz,
  target: SessionTarget,
  identity: OperatorIdentity,
  history: AuthzHistory,
  now: number,
): string | undefined {
  if (a.scope !== 'host') return 'scope não é host';
  if (!constantTimeEqual(a.sessionId, target.sessionId)) return 'session_id diverge';
  if (!constantTimeEqual(a.operatorRequestId, target.operatorRequestId))
    return 'operator_request_id diverge';
  if (a.device.form !== 'host') return 'dispositivo não é host';
  if (!constantTimeEqual(a.device.deviceId, target.deviceId)) return 'device_id diverge';
  if (!constantTimeEqual(a.operator.operatorId, identity.operatorId)) return 'operator_id diverge';
  if (!constantTimeEqual(a.operator.operatorPk, identity.key.publicKey))
    return 'operator_pk diverge';
  if (!constantTimeEqual(a.tenant, identity.tenantId)) return 'tenant diverge';
  if (a.iat > now + AUTHZ_CLOCK_SLACK_S) return 'autorização ainda não válida';
  if (now >= a.exp + AUTHZ_CLOCK_SLACK_S) return 'autorização expirada';
  if (indexOfBytes(history.seen, a.authzId) >= 0) return 'authz_id já aceito';
  if (a.device.deviceEpoch < history.marks.device) return 'device_epoch abaixo da marca';
  if (a.tenantEpoch < history.marks.tenant) return 'tenant_epoch abaixo da marca';
  if (a.operatorAuthzEpoch < history.marks.operator) return 'operator_authz_epoch abaixo da marca';
  if (a.protoVerMin > PROTOCOL_VERSION) return 'proto_ver_min acima do suportado';
  if (!a.offeredMethods.includes(a.minAuthMethod)) return 'min_auth_method não oferecido';
  if (a.accessType !== target.accessMode) return 'access_type diverge';
  if (!a.permissionsMax.every((p) => target.requestedPermissions.includes(p)))
    return 'permissions_max além do pedido';
  return chainProblem(a.prevAuthzId, history);
}

/** The marks raised to the authorization's epochs where those are higher. */
export function raiseMarks(marks: EpochMarks, a: SessionAuthz): EpochMarks {
  const deviceEpoch = a.device.form === 'host' ? a.device.deviceEpoch : 0;
  return {
    device: Math.max(marks.device, deviceEpoch),
    tenant: Math.max(marks.tenant, a.tenantEpoch),
    operator: Math.max(marks.operator, a.operatorAuthzEpoch),
  };
}
