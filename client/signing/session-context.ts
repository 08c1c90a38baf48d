// The session context: what both ends of a session sign after negotiation,
// and the checks the operator applies to the agent's copy.
import { sha256 } from '@noble/hashes/sha2.js';
import { compareUtf8, constantTimeEqual, toHex } from './bytes';
import { encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { keyId, parseSign1, protectedHeader, sigStructure, signSign1, type Signer } from './cose';
import { DOMAINS, LABELS, externalAad } from './domains';
import { verifyEd25519Strict } from './ed25519';
import { ProtocolError } from './errors';
import { isUint, sizedField as sized, uintField as uint } from './reader';

export type ContextRole = 'agent' | 'operator';

export interface DtlsFingerprint {
  algorithm: string;
  fingerprint: Uint8Array;
}

export interface OperatorDisplay {
  name: string;
  email: string;
  company: string;
}

export interface HostContextFields {
  tenantId: Uint8Array;
  deviceId: Uint8Array;
  operatorId: Uint8Array;
  unattended: boolean;
  policyVer: number;
}

export interface QuickSupportContextFields {
  responsibleTenantId: Uint8Array;
  operatorId: Uint8Array;
  operatorDisplay: OperatorDisplay;
  acceptedPermissions: string[];
  attendanceIdHash: Uint8Array;
  pakeConfirm: Uint8Array;
}

export interface SessionContext {
  protoVer: number;
  scope: string;
  sessionId: Uint8Array;
  iat: number;
  exp: number;
  nonceAgent: Uint8Array;
  nonceOperator: Uint8Array;
  agentPk: Uint8Array;
  operatorPk: Uint8Array;
  dtlsAgent: DtlsFingerprint;
  dtlsOperator: DtlsFingerprint;
  permissions: string[];
  authMethod: string;
  offeredMethods: string[];
  authorizationRef: Uint8Array;
  transcriptHash: Uint8Array;
  host?: HostContextFields;
  quickSupport?: QuickSupportContextFields;
}

const invalid = (m: string) => new ProtocolError('context_invalid', m);
const schema = (m: string) => new ProtocolError('payload_schema', m);

const DTLS_SIZES: Record<string, number> = { 'sha-256': 32, 'sha-384': 48, 'sha-512': 64 };
const MAX_VALIDITY_S = 300;
export const CLOCK_TOLERANCE_S = 60;

function strictlyAscending(list: readonly string[]): boolean {
  return list.every((p, i) => i === 0 || compareUtf8(list[i - 1]!, p) < 0);
}

function checkRules(c: SessionContext): void {
  if (c.exp <= c.iat) throw invalid('exp deve ser maior que iat');
  if (c.exp - c.iat > MAX_VALIDITY_S) throw invalid('validade acima do máximo');
  for (const d of [c.dtlsAgent, c.dtlsOperator]) {
    // The algorithm name is the agent's text: only the table's own entries count.
    if (!Object.hasOwn(DTLS_SIZES, d.algorithm) || d.fingerprint.length !== DTLS_SIZES[d.algorithm]) {
      throw invalid('fingerprint DTLS com algoritmo ou tamanho inválido');
    }
  }
  if (!strictlyAscending(c.permissions)) throw invalid('permissões devem ser ordenadas e únicas');
  if (!c.offeredMethods.includes(c.authMethod)) throw invalid('método escolhido não foi oferecido');
  if (c.scope === 'quick_support' && c.quickSupport) {
    const accepted = c.quickSupport.acceptedPermissions;
    if (!strictlyAscending(accepted)) throw invalid('permissões aceitas devem ser ordenadas e únicas');
    if (accepted.some((p) => !c.permissions.includes(p))) throw invalid('permissão aceita não foi solicitada');
  }
}

// ---- encoding --------------------------------------------------------------

export function encodeSessionContext(c: SessionContext): Uint8Array {
  checkRules(c);
  const map = new Map<number, CborValue>([
    [1, 1],
    [2, uint('proto_ver', c.protoVer)],
    [3, c.scope],
    [4, sized('session_id', c.sessionId, 16)],
    [5, uint('iat', c.iat)],
    [6, uint('exp', c.exp)],
    [7, sized('nonce_agent', c.nonceAgent, 16)],
    [8, sized('nonce_operator', c.nonceOperator, 16)],
    [9, sized('agent_pk', c.agentPk, 32)],
    [10, sized('operator_pk', c.operatorPk, 32)],
    [11, new Map<number, CborValue>([[1, 'controlled'], [2, 'controller']])],
    [12, [c.dtlsAgent.algorithm, c.dtlsAgent.fingerprint]],
    [13, [c.dtlsOperator.algorithm, c.dtlsOperator.fingerprint]],
    [14, [...c.permissions]],
    [15, c.authMethod],
    [16, [...c.offeredMethods]],
    [17, sized('authorization_ref', c.authorizationRef, 32)],
    [18, sized('transcript_hash', c.transcriptHash, 32)],
  ]);
  if (c.scope === 'host' && c.host) {
    map.set(30, sized('tenant_id', c.host.tenantId, 16));
    map.set(31, sized('device_id', c.host.deviceId, 16));
    map.set(32, sized('operator_id', c.host.operatorId, 16));
    map.set(33, c.host.unattended);
    map.set(34, uint('policy_ver', c.host.policyVer));
  } else if (c.scope === 'quick_support' && c.quickSupport) {
    const q = c.quickSupport;
    map.set(40, sized('responsible_tenant_id', q.responsibleTenantId, 16));
    map.set(41, sized('operator_id', q.operatorId, 16));
    map.set(42, new Map<number, CborValue>([[1, q.operatorDisplay.name], [2, q.operatorDisplay.email], [3, q.operatorDisplay.company]]));
    map.set(43, [...q.acceptedPermissions]);
    map.set(44, sized('attendance_id_hash', q.attendanceIdHash, 32));
    map.set(45, sized('pake_confirm', q.pakeConfirm, 32));
    map.set(46, false);
  } else {
    throw invalid('escopo desconhecido');
  }
  return encodeDeterministic(map);
}

// ---- decoding --------------------------------------------------------------

/** Takes labels out of a map as they are read, so leftovers can be found. */
class Taker {
  constructor(private readonly rest: Map<number, CborValue>) {}

  private take(label: number): CborValue {
    if (!this.rest.has(label)) throw invalid('campo obrigatório ausente');
    const v = this.rest.get(label)!;
    this.rest.delete(label);
    return v;
  }
  get leftover(): number {
    return this.rest.size;
  }
  any(label: number): CborValue {
    return this.take(label);
  }
  uint(label: number): number {
    const v = this.take(label);
    if (!isUint(v)) throw schema('uint');
    return v;
  }
  bool(label: number): boolean {
    const v = this.take(label);
    if (typeof v !== 'boolean') throw schema('bool');
    return v;
  }
  text(label: number): string {
    const v = this.take(label);
    if (typeof v !== 'string') throw schema('tstr');
    return v;
  }
  bytes(label: number, n: number): Uint8Array {
    const v = this.take(label);
    if (!(v instanceof Uint8Array) || v.length !== n) throw schema(`bstr .size ${n}`);
    return v.slice();
  }
  texts(label: number): string[] {
    const v = this.take(label);
    if (!Array.isArray(v)) throw schema('array');
    if (!v.every((x) => typeof x === 'string')) throw schema('tstr');
    return v as string[];
  }
  dtls(label: number): DtlsFingerprint {
    const v = this.take(label);
    if (!Array.isArray(v) || v.length !== 2 || typeof v[0] !== 'string' || !(v[1] instanceof Uint8Array)) {
      throw schema('dtls');
    }
    return { algorithm: v[0], fingerprint: v[1].slice() };
  }
}

export function decodeSessionContext(payload: Uint8Array): { context: SessionContext; fmtVer: number } {
  const value = decodeDeterministic(payload);
  if (!(value instanceof Map)) throw schema('payload não é mapa');
  const t = new Taker(new Map(value));
  const fmtVer = t.uint(1);
  if (fmtVer !== 1) throw new ProtocolError('context_version', 'versão de formato fora do intervalo aceito');
  const scope = t.text(3);
  const roles = t.any(11);
  if (!(roles instanceof Map) || roles.size !== 2 || roles.get(1) !== 'controlled' || roles.get(2) !== 'controller') {
    throw invalid('papéis inválidos');
  }
  let host: HostContextFields | undefined;
  let quickSupport: QuickSupportContextFields | undefined;
  if (scope === 'host') {
    host = { tenantId: t.bytes(30, 16), deviceId: t.bytes(31, 16), operatorId: t.bytes(32, 16), unattended: t.bool(33), policyVer: t.uint(34) };
  } else if (scope === 'quick_support') {
    const responsibleTenantId = t.bytes(40, 16);
    const displayValue = t.any(42);
    if (!(displayValue instanceof Map)) throw schema('operator_display');
    const d = new Taker(new Map(displayValue));
    const operatorDisplay = { name: d.text(1), email: d.text(2), company: d.text(3) };
    if (d.leftover > 0) throw invalid('campos desconhecidos em operator_display');
    const operatorId = t.bytes(41, 16);
    const acceptedPermissions = t.texts(43);
    const attendanceIdHash = t.bytes(44, 32);
    const pakeConfirm = t.bytes(45, 32);
    if (t.bool(46)) throw invalid('Quick Support não pode ser não supervisionado');
    quickSupport = { responsibleTenantId, operatorId, operatorDisplay, acceptedPermissions, attendanceIdHash, pakeConfirm };
  } else {
    throw invalid('escopo desconhecido');
  }
  const context: SessionContext = {
    protoVer: t.uint(2),
    scope,
    sessionId: t.bytes(4, 16),
    iat: t.uint(5),
    exp: t.uint(6),
    nonceAgent: t.bytes(7, 16),
    nonceOperator: t.bytes(8, 16),
    agentPk: t.bytes(9, 32),
    operatorPk: t.bytes(10, 32),
    dtlsAgent: t.dtls(12),
    dtlsOperator: t.dtls(13),
    permissions: t.texts(14),
    authMethod: t.text(15),
    offeredMethods: t.texts(16),
    authorizationRef: t.bytes(17, 32),
    transcriptHash: t.bytes(18, 32),
    ...(host ? { host } : {}),
    ...(quickSupport ? { quickSupport } : {}),
  };
  if (t.leftover > 0) throw invalid('campos desconhecidos');
  checkRules(context);
  return { context, fmtVer };
}

// ---- signing and verification ---------------------------------------------

const roleKey = (c: SessionContext, role: ContextRole) => (role === 'agent' ? c.agentPk : c.operatorPk);

export async function signSessionContext(
  context: SessionContext,
  role: ContextRole,
  signer: Signer,
): Promise<{ envelope: Uint8Array; payload: Uint8Array }> {
  if (!constantTimeEqual(roleKey(context, role), signer.publicKey)) {
    throw new ProtocolError('key', 'chave do signatário difere da declarada para o papel');
  }
  const payload = encodeSessionContext(context);
  const envelope = await signSign1(payload, signer, { domain: DOMAINS.SessionCtx.label, role });
  return { envelope, payload };
}

export function verifySessionContext(
  envelope: Uint8Array,
  role: ContextRole,
  publicKey: Uint8Array,
  now: number,
): { context: SessionContext; fmtVer: number; payload: Uint8Array } {
  const parsed = parseSign1(envelope);
  const aad = externalAad(DOMAINS.SessionCtx.label, role);
  if (!verifyEd25519Strict(parsed.signature, sigStructure(parsed.protectedBytes, aad, parsed.payload), publicKey)) {
    throw new ProtocolError('cose_signature', 'assinatura inválida');
  }
  if (!constantTimeEqual(parsed.protectedBytes, protectedHeader(keyId(publicKey)))) {
    throw new ProtocolError('cose_kid', 'kid não corresponde à chave');
  }
  const { context, fmtVer } = decodeSessionContext(parsed.payload);
  if (!constantTimeEqual(roleKey(context, role), publicKey)) {
    throw new ProtocolError('cose_kid', 'chave do papel difere da verificadora');
  }
  if (context.iat > now + CLOCK_TOLERANCE_S) throw new ProtocolError('context_validity', 'contexto ainda não válido');
  if (now >= context.exp + CLOCK_TOLERANCE_S) throw new ProtocolError('context_validity', 'contexto expirado');
  return { context, fmtVer, payload: parsed.payload };
}

export interface TranscriptFields {
  authorizationRef: Uint8Array;
  offeredMethods: readonly string[];
  authMethod: string;
  protoVer: number;
  nonceOperator: Uint8Array;
  nonceAgent: Uint8Array;
  pakeConfirm?: Uint8Array;
  offerSdp: string;
  answerSdp: string;
}

export function transcriptHash(f: TranscriptFields): Uint8Array {
  const items: CborValue[] = [
    LABELS.Transcript,
    f.authorizationRef,
    [...f.offeredMethods],
    f.authMethod,
    f.protoVer,
    f.nonceOperator,
    f.nonceAgent,
    ...(f.pakeConfirm ? [f.pakeConfirm] : []),
    f.offerSdp,
    f.answerSdp,
  ];
  return sha256(encodeDeterministic(items));
}

/** Contexts already accepted in one session attempt, until they expire. */
export class ContextReplaySet {
  private readonly entries = new Map<string, number>();

  checkAndInsert(sessionId: Uint8Array, signerNonce: Uint8Array, expiry: number, now: number): void {
    for (const [key, until] of this.entries) if (until < now) this.entries.delete(key);
    const key = `${toHex(sessionId)}:${toHex(signerNonce)}`;
    if (this.entries.has(key)) throw new ProtocolError('context_replay', 'contexto repetido');
    this.entries.set(key, expiry);
  }
}

export interface ContextPolicy {
  minFmtVer: number;
  minProtoVer: number;
  offeredMethods: readonly string[];
  methodStrength: readonly string[];
  minAuthMethod: string;
}

export interface ContextExpectations {
  ownNonce: Uint8Array;
  sessionId: Uint8Array;
  host?: { tenantId: Uint8Array; deviceId: Uint8Array; operatorId: Uint8Array };
  quickSupport?: { responsibleTenantId: Uint8Array; operatorId: Uint8Array; operatorDisplay: OperatorDisplay; pakeConfirm: Uint8Array };
  offerSdp: string;
  answerSdp: string;
}

export function checkSessionContext(
  envelope: Uint8Array,
  role: ContextRole,
  publicKey: Uint8Array,
  now: number,
  policy: ContextPolicy,
  expected: ContextExpectations,
  replay: ContextReplaySet,
): { context: SessionContext; payload: Uint8Array } {
  const { context: c, fmtVer, payload } = verifySessionContext(envelope, role, publicKey, now);
  if (fmtVer < Math.max(policy.minFmtVer, 1) || fmtVer > 1) {
    throw new ProtocolError('context_version', 'fmt_ver abaixo do piso da política');
  }
  const identity = (field: string) => new ProtocolError('context_identity', `identidade diverge: ${field}`);
  if (!constantTimeEqual(c.sessionId, expected.sessionId)) throw identity('session_id');
  if (c.host && expected.host) {
    if (!constantTimeEqual(c.host.tenantId, expected.host.tenantId)) throw identity('tenant_id');
    if (!constantTimeEqual(c.host.deviceId, expected.host.deviceId)) throw identity('device_id');
    if (!constantTimeEqual(c.host.operatorId, expected.host.operatorId)) throw identity('operator_id');
  } else if (c.quickSupport && expected.quickSupport) {
    const q = c.quickSupport;
    const e = expected.quickSupport;
    if (!constantTimeEqual(q.responsibleTenantId, e.responsibleTenantId)) throw identity('responsible_tenant_id');
    if (!constantTimeEqual(q.operatorId, e.operatorId)) throw identity('operator_id');
    const d = q.operatorDisplay;
    if (d.name !== e.operatorDisplay.name || d.email !== e.operatorDisplay.email || d.company !== e.operatorDisplay.company) {
      throw identity('operator_display');
    }
    if (!constantTimeEqual(q.pakeConfirm, e.pakeConfirm)) throw identity('pake_confirm');
  } else {
    throw identity('scope');
  }
  const [own, signerNonce] = role === 'agent' ? [c.nonceOperator, c.nonceAgent] : [c.nonceAgent, c.nonceOperator];
  if (!constantTimeEqual(own, expected.ownNonce)) throw new ProtocolError('context_nonce', 'nonce próprio ausente do contexto');
  const downgrade = (m: string) => new ProtocolError('context_downgrade', m);
  if (c.protoVer < policy.minProtoVer) throw downgrade('proto_ver abaixo do mínimo');
  if (c.offeredMethods.length !== policy.offeredMethods.length || c.offeredMethods.some((m, i) => m !== policy.offeredMethods[i])) {
    throw downgrade('offered_methods difere do oferecido');
  }
  const chosen = policy.methodStrength.indexOf(c.authMethod);
  const minimum = policy.methodStrength.indexOf(policy.minAuthMethod);
  if (chosen < 0 || minimum < 0 || chosen < minimum) throw downgrade('auth_method abaixo do mínimo');
  const recomputed = transcriptHash({
    authorizationRef: c.authorizationRef,
    offeredMethods: c.offeredMethods,
    authMethod: c.authMethod,
    protoVer: c.protoVer,
    nonceOperator: c.nonceOperator,
    nonceAgent: c.nonceAgent,
    ...(c.quickSupport ? { pakeConfirm: c.quickSupport.pakeConfirm } : {}),
    offerSdp: expected.offerSdp,
    answerSdp: expected.answerSdp,
  });
  if (!constantTimeEqual(recomputed, c.transcriptHash)) {
    throw new ProtocolError('context_transcript', 'transcrito diverge do recalculado');
  }
  replay.checkAndInsert(c.sessionId, signerNonce, c.exp + CLOCK_TOLERANCE_S, now);
  return { context: c, payload };
}
