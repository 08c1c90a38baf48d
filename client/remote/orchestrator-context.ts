// The agent's session context: read, checked as signed by the device the
// authorization names, bound to that authorization and to the media path
// through the DTLS fingerprints, and counter-signed by the operator.
import {
  ProtocolError,
  base64urlDecode,
  checkSessionContext,
  constantTimeEqual,
  decodeSessionContext,
  indexOfBytes,
  keyId,
  parseSign1,
  signSessionContext,
  type ContextReplaySet,
  type SessionContext,
  type Signer,
  type VerifiedSessionAuthz,
} from '../signing';
import { endLocal } from './errors';
import type { OperatorIdentity } from './identity';

const SHA256 = 'sha-256';

const refuse = (diagnostic: string) => endLocal('authorization_invalid', diagnostic);
const fail = (diagnostic: string) => endLocal('negotiation_failed', diagnostic);
const detail = (e: unknown) =>
  e instanceof ProtocolError
    ? `${e.code}: ${e.message}`
    : e instanceof Error
      ? e.message
      : String(e);

/** What the operator saw of the round the context must match. */
export interface ContextRound {
  authz: VerifiedSessionAuthz;
  identity: OperatorIdentity;
  /** `nonce_operator` values of the offers sent in this round. */
  pendingNonces: readonly Uint8Array[];
  answerNonce: Uint8Array;
  offerSdp: string;
  answerSdp: string;
  localFingerprint: Uint8Array;
  /** The fingerprint the answer SDP names (the peer module's extraction). */
  fingerprintOf: (sdp: string) => Uint8Array;
  replay: ContextReplaySet;
  now: number;
}

export interface AcceptedContext {
  context: SessionContext;
  /** The agent's payload bytes, which the counter-signature must repeat. */
  payload: Uint8Array;
  agentFingerprint: Uint8Array;
}

/** The first binding of the context to the authorization in force that fails. */
export function authorizationBindingProblem(
  c: SessionContext,
  v: VerifiedSessionAuthz,
  identity: OperatorIdentity,
  answerNonce: Uint8Array,
): string | undefined {
  const a = v.authz;
  if (!constantTimeEqual(c.operatorPk, identity.key.publicKey))
    return 'operator_pk do contexto diverge';
  if (!constantTimeEqual(c.authorizationRef, v.authorizationRef))
    return 'authorization_ref diverge';
  if (!constantTimeEqual(c.nonceAgent, answerNonce)) return 'nonce_agent não é o da resposta';
  if (
    c.offeredMethods.length !== a.offeredMethods.length ||
    c.offeredMethods.some((m, i) => m !== a.offeredMethods[i])
  ) {
    return 'offered_methods diverge da autorização';
  }
  if (!c.permissions.every((p) => a.permissionsMax.includes(p)))
    return 'permissão além de permissions_max';
  if (c.scope !== 'host' || !c.host) return 'contexto não é host';
  if (c.host.unattended !== (a.accessType === 'unattended'))
    return 'unattended diverge do access_type';
  if (c.host.policyVer !== a.policyVer) return 'policy_ver diverge';
  return undefined;
}

/** The first binding of the context to the DTLS fingerprints that fails. */
export function mediaPathProblem(
  c: SessionContext,
  localFingerprint: Uint8Array,
  answerFingerprint: () => Uint8Array,
): string | undefined {
  if (c.dtlsOperator.algorithm !== SHA256) return 'dtls_operator não é sha-256';
  if (!constantTimeEqual(c.dtlsOperator.fingerprint, localFingerprint))
    return 'dtls_operator não é o da oferta';
  if (c.dtlsAgent.algorithm !== SHA256 || c.dtlsAgent.fingerprint.length !== 32)
    return 'dtls_agent não é sha-256 de 32 bytes';
  let fromAnswer: Uint8Array;
  try {
    fromAnswer = answerFingerprint();
  } catch (e) {
    return `fingerprint da resposta: ${detail(e)}`;
  }
  if (!constantTimeEqual(fromAnswer, c.dtlsAgent.fingerprint))
    return 'dtls_agent não é o da resposta';
  return undefined;
}

/** An agent context read without verifying it, to learn which offer and answer it names. */
export interface DeclaredContext {
  envelope: Uint8Array;
  declared: SessionContext;
}

/** Reads the context's envelope and payload; what cannot be read is refused. */
export function readAgentContext(text: string): DeclaredContext {
  try {
    const envelope = base64urlDecode(text);
    return { envelope, declared: decodeSessionContext(parseSign1(envelope).payload).context };
  } catch (e) {
    throw refuse(`contexto ilegível: ${detail(e)}`);
  }
}

/**
 * Refuses a context not from the authorization's device, or not for an offer
 * of this round; gives the device entry.
 */
function checkContextOrigin(
  d: DeclaredContext,
  v: VerifiedSessionAuthz,
  pendingNonces: readonly Uint8Array[],
) {
  const device = v.authz.device;
  if (device.form !== 'host') throw refuse('autorização sem dispositivo host');
  if (!constantTimeEqual(keyId(d.declared.agentPk), device.deviceKid))
    throw refuse('agent_pk não é a chave do dispositivo');
  if (indexOfBytes(pendingNonces, d.declared.nonceOperator) < 0)
    throw refuse('nonce_operator não é de oferta pendente');
  return device;
}

/**
 * Checks the agent's context for the current round, paired with the answer
 * it names. A failure throws the session's end: a refused document ends it
 * `authorization_invalid`, a media path that does not match the documents
 * `negotiation_failed`.
 */
export function acceptAgentContext(d: DeclaredContext, round: ContextRound): AcceptedContext {
  const { authz: v, identity } = round;
  const device = checkContextOrigin(d, v, round.pendingNonces);
  const { envelope, declared } = d;

  let checked: { context: SessionContext; payload: Uint8Array };
  try {
    checked = checkSessionContext(
      envelope,
      'agent',
      declared.agentPk,
      round.now,
      {
        minFmtVer: 1,
        minProtoVer: Math.max(v.authz.protoVerMin, 1),
        offeredMethods: v.authz.offeredMethods,
        methodStrength: v.authz.offeredMethods,
        minAuthMethod: v.authz.minAuthMethod,
      },
      {
        ownNonce: declared.nonceOperator,
        sessionId: v.authz.sessionId,
        host: {
          tenantId: v.authz.tenant,
          deviceId: device.deviceId,
          operatorId: v.authz.operator.operatorId,
        },
        offerSdp: round.offerSdp,
        answerSdp: round.answerSdp,
      },
      round.replay,
    );
  } catch (e) {
    throw refuse(detail(e));
  }
  const { context, payload } = checked;
  const binding = authorizationBindingProblem(context, v, identity, round.answerNonce);
  if (binding) throw refuse(binding);
  const media = mediaPathProblem(context, round.localFingerprint, () =>
    round.fingerprintOf(round.answerSdp),
  );
  if (media) throw fail(media);
  return { context, payload, agentFingerprint: context.dtlsAgent.fingerprint };
}

/** The operator's envelope over exactly the agent's payload bytes. */
export async function counterSign(accepted: AcceptedContext, key: Signer): Promise<Uint8Array> {
  let signed: { envelope: Uint8Array; payload: Uint8Array };
  try {
    signed = await signSessionContext(accepted.context, 'operator', key);
  } catch (e) {
    throw refuse(`contra-assinatura: ${detail(e)}`);
  }
  if (!constantTimeEqual(signed.payload, accepted.payload))
    throw refuse('payload contra-assinado difere do do agente');
  return signed.envelope;
}
