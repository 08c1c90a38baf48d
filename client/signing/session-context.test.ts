import { describe, expect, it } from 'vitest';
import { encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { sha256 } from '@noble/hashes/sha2.js';
import { signSign1 } from './cose';
import { DOMAINS, LABELS } from './domains';
import { NOW, bytes, envelopeWith, externalAad, protectedHeader } from './fixtures';
import {
  ContextReplaySet,
  checkSessionContext,
  decodeSessionContext,
  encodeSessionContext,
  signSessionContext,
  transcriptHash,
  verifySessionContext,
  type ContextExpectations,
  type ContextPolicy,
  type SessionContext,
} from './session-context';
import { outcome, testSigner } from './test-support';

const agent = testSigner(40);
const operator = testSigner(41);
const OFFER = 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n';
const ANSWER = 'v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\n';

function context(over: Partial<SessionContext> = {}): SessionContext {
  const base: SessionContext = {
    protoVer: 1,
    scope: 'host',
    sessionId: bytes(16, 1),
    iat: NOW,
    exp: NOW + 300,
    nonceAgent: bytes(16, 2),
    nonceOperator: bytes(16, 3),
    agentPk: agent.publicKey,
    operatorPk: operator.publicKey,
    dtlsAgent: { algorithm: 'sha-256', fingerprint: bytes(32, 4) },
    dtlsOperator: { algorithm: 'sha-256', fingerprint: bytes(32, 5) },
    permissions: ['keyboard', 'view'],
    authMethod: 'b',
    offeredMethods: ['a', 'b', 'c'],
    authorizationRef: bytes(32, 6),
    transcriptHash: new Uint8Array(32),
    host: { tenantId: bytes(16, 7), deviceId: bytes(16, 8), operatorId: bytes(16, 9), unattended: false, policyVer: 3 },
    ...over,
  };
  return {
    ...base,
    transcriptHash:
      over.transcriptHash ??
      transcriptHash({ ...base, ...(base.quickSupport ? { pakeConfirm: base.quickSupport.pakeConfirm } : {}), offerSdp: OFFER, answerSdp: ANSWER }),
  };
}

const DISPLAY = { name: 'Ana', email: 'a@b.c', company: 'Lab' };

/** A quick-support context; `host` is absent, not undefined. */
function qsContext(over: Partial<SessionContext> = {}): SessionContext {
  const { host: _, ...c } = context({
    scope: 'quick_support',
    permissions: ['keyboard', 'view'],
    quickSupport: {
      responsibleTenantId: bytes(16, 11),
      operatorId: bytes(16, 12),
      operatorDisplay: DISPLAY,
      acceptedPermissions: ['view'],
      attendanceIdHash: bytes(32, 13),
      pakeConfirm: bytes(32, 14),
    },
    ...over,
  });
  return c;
}

const policy: ContextPolicy = { minFmtVer: 1, minProtoVer: 1, offeredMethods: ['a', 'b', 'c'], methodStrength: ['a', 'b', 'c'], minAuthMethod: 'b' };
const expected: ContextExpectations = {
  ownNonce: bytes(16, 3),
  sessionId: bytes(16, 1),
  host: { tenantId: bytes(16, 7), deviceId: bytes(16, 8), operatorId: bytes(16, 9) },
  offerSdp: OFFER,
  answerSdp: ANSWER,
};

const qsExpected: ContextExpectations = {
  ownNonce: bytes(16, 3),
  sessionId: bytes(16, 1),
  quickSupport: { responsibleTenantId: bytes(16, 11), operatorId: bytes(16, 12), operatorDisplay: DISPLAY, pakeConfirm: bytes(32, 14) },
  offerSdp: OFFER,
  answerSdp: ANSWER,
};

type CheckOptions = { now?: number; policy?: Partial<ContextPolicy>; expected?: Partial<ContextExpectations>; replay?: ContextReplaySet; role?: 'agent' | 'operator' };

async function check(c: SessionContext, opts: CheckOptions = {}) {
  const role = opts.role ?? 'agent';
  const signer = role === 'agent' ? agent : operator;
  const { envelope } = await signSessionContext(c, role, signer);
  // The verifier's own nonce: the operator's when it checks the agent, the agent's in the other direction.
  const base = { ...(c.quickSupport ? qsExpected : expected), ownNonce: role === 'agent' ? bytes(16, 3) : bytes(16, 2) };
  return outcome(() =>
    checkSessionContext(envelope, role, signer.publicKey, opts.now ?? NOW, { ...policy, ...opts.policy }, { ...base, ...opts.expected }, opts.replay ?? new ContextReplaySet()),
  );
}

describe('session context rules', () => {
  it.each([
    { name: 'validity of 300 s', c: { exp: NOW + 300 }, error: undefined },
    { name: 'validity of 301 s', c: { exp: NOW + 301 }, error: 'context_invalid: validade acima do máximo' },
    { name: 'exp = iat', c: { exp: NOW }, error: 'context_invalid: exp deve ser maior que iat' },
    { name: 'a 48-byte sha-256 fingerprint', c: { dtlsAgent: { algorithm: 'sha-256', fingerprint: bytes(48, 1) } }, error: 'context_invalid: fingerprint DTLS com algoritmo ou tamanho inválido' },
    { name: 'SHA-256 in upper case', c: { dtlsOperator: { algorithm: 'SHA-256', fingerprint: bytes(32, 1) } }, error: 'context_invalid: fingerprint DTLS com algoritmo ou tamanho inválido' },
    { name: 'an inherited member as algorithm', c: { dtlsOperator: { algorithm: 'constructor', fingerprint: bytes(32, 1) } }, error: 'context_invalid: fingerprint DTLS com algoritmo ou tamanho inválido' },
    { name: 'sha-512', c: { dtlsOperator: { algorithm: 'sha-512', fingerprint: bytes(64, 1) } }, error: undefined },
    { name: 'unsorted permissions', c: { permissions: ['view', 'keyboard'] }, error: 'context_invalid: permissões devem ser ordenadas e únicas' },
    { name: 'a method not offered', c: { authMethod: 'z' }, error: 'context_invalid: método escolhido não foi oferecido' },
    { name: 'a 15-byte session id', c: { sessionId: bytes(15, 1) }, error: 'payload_schema: session_id: esperado 16 bytes' },
    { name: 'an unknown scope', c: { scope: 'fleet' }, error: 'context_invalid: escopo desconhecido' },
    { name: 'quick-support scope with host fields', c: { scope: 'quick_support' }, error: 'context_invalid: escopo desconhecido' },
  ])('encoding: $name', async ({ c, error }) => {
    expect(await outcome(() => encodeSessionContext(context(c as Partial<SessionContext>)))).toBe(error);
  });

  const payloadWith = (edit: (m: Map<number, CborValue>) => void) => {
    const m = decodeDeterministic(encodeSessionContext(context())) as Map<number, CborValue>;
    edit(m);
    return encodeDeterministic(m);
  };
  it.each([
    { name: 'label 40 in a host context', edit: (m: Map<number, CborValue>) => m.set(40, bytes(16, 1)), error: 'context_invalid: campos desconhecidos' },
    { name: 'no label 34', edit: (m: Map<number, CborValue>) => m.delete(34), error: 'context_invalid: campo obrigatório ausente' },
    { name: 'roles swapped', edit: (m: Map<number, CborValue>) => m.set(11, new Map<number, CborValue>([[1, 'controller'], [2, 'controlled']])), error: 'context_invalid: papéis inválidos' },
    { name: 'fmt_ver 2', edit: (m: Map<number, CborValue>) => m.set(1, 2), error: 'context_version: versão de formato fora do intervalo aceito' },
    { name: 'an unknown scope', edit: (m: Map<number, CborValue>) => m.set(3, 'fleet'), error: 'context_invalid: escopo desconhecido' },
    { name: 'unattended as a number', edit: (m: Map<number, CborValue>) => m.set(33, 1), error: 'payload_schema: bool' },
    { name: 'a DTLS pair of three', edit: (m: Map<number, CborValue>) => m.set(12, ['sha-256', bytes(32, 1), 1]), error: 'payload_schema: dtls' },
    { name: 'a number among the permissions', edit: (m: Map<number, CborValue>) => m.set(14, [1]), error: 'payload_schema: tstr' },
    { name: 'a text among numbers', edit: (m: Map<number, CborValue>) => m.set(14, ['keyboard', 1]), error: 'payload_schema: tstr' },
    { name: 'permissions as text', edit: (m: Map<number, CborValue>) => m.set(14, 'view'), error: 'payload_schema: array' },
    { name: 'proto_ver as text', edit: (m: Map<number, CborValue>) => m.set(2, '1'), error: 'payload_schema: uint' },
    { name: 'the scope as a number', edit: (m: Map<number, CborValue>) => m.set(3, 1), error: 'payload_schema: tstr' },
    { name: 'a 15-byte session id', edit: (m: Map<number, CborValue>) => m.set(4, bytes(15, 1)), error: 'payload_schema: bstr .size 16' },
    { name: 'the session id as text', edit: (m: Map<number, CborValue>) => m.set(4, 'a'.repeat(16)), error: 'payload_schema: bstr .size 16' },
    { name: 'a DTLS pair as a map', edit: (m: Map<number, CborValue>) => m.set(13, new Map<number, CborValue>([[0, 'sha-256'], [1, bytes(32, 1)]])), error: 'payload_schema: dtls' },
    { name: 'a DTLS pair with a text fingerprint', edit: (m: Map<number, CborValue>) => m.set(12, ['sha-256', 'ab']), error: 'payload_schema: dtls' },
    { name: 'a third role', edit: (m: Map<number, CborValue>) => m.set(11, new Map<number, CborValue>([[1, 'controlled'], [2, 'controller'], [3, 'observer']])), error: 'context_invalid: papéis inválidos' },
    { name: 'roles as an array', edit: (m: Map<number, CborValue>) => m.set(11, ['controlled', 'controller']), error: 'context_invalid: papéis inválidos' },
    { name: 'two controlled sides', edit: (m: Map<number, CborValue>) => m.set(11, new Map<number, CborValue>([[1, 'controlled'], [2, 'controlled']])), error: 'context_invalid: papéis inválidos' },
    { name: 'two controllers', edit: (m: Map<number, CborValue>) => m.set(11, new Map<number, CborValue>([[1, 'controller'], [2, 'controller']])), error: 'context_invalid: papéis inválidos' },
  ])('decoding: $name', async ({ edit, error }) => {
    expect(await outcome(() => decodeSessionContext(payloadWith(edit)))).toBe(error);
  });

  // A received context passes the same rules as one we write: these payloads
  // are edited after encoding, so only the decoder can refuse them.
  const rule = (m: string) => `context_invalid: ${m}`;
  it.each([
    { name: 'validity of 301 s', edit: (m: Map<number, CborValue>) => m.set(6, NOW + 301), error: rule('validade acima do máximo') },
    { name: 'exp = iat', edit: (m: Map<number, CborValue>) => m.set(6, NOW), error: rule('exp deve ser maior que iat') },
    { name: 'a 48-byte sha-256 agent fingerprint', edit: (m: Map<number, CborValue>) => m.set(12, ['sha-256', bytes(48, 1)]), error: rule('fingerprint DTLS com algoritmo ou tamanho inválido') },
    { name: 'an operator fingerprint in SHA-256', edit: (m: Map<number, CborValue>) => m.set(13, ['SHA-256', bytes(32, 1)]), error: rule('fingerprint DTLS com algoritmo ou tamanho inválido') },
    { name: 'a sha-1 operator fingerprint', edit: (m: Map<number, CborValue>) => m.set(13, ['sha-1', bytes(20, 1)]), error: rule('fingerprint DTLS com algoritmo ou tamanho inválido') },
    { name: 'unsorted permissions', edit: (m: Map<number, CborValue>) => m.set(14, ['view', 'keyboard']), error: rule('permissões devem ser ordenadas e únicas') },
    { name: 'a repeated permission', edit: (m: Map<number, CborValue>) => m.set(14, ['view', 'view']), error: rule('permissões devem ser ordenadas e únicas') },
    { name: 'a method not offered', edit: (m: Map<number, CborValue>) => m.set(15, 'z'), error: rule('método escolhido não foi oferecido') },
    { name: 'sha-384 and sha-512 fingerprints', edit: (m: Map<number, CborValue>) => m.set(12, ['sha-384', bytes(48, 1)]).set(13, ['sha-512', bytes(64, 1)]), error: undefined },
  ])('decoding re-applies the rules: $name', async ({ edit, error }) => {
    expect(await outcome(() => decodeSessionContext(payloadWith(edit)))).toBe(error);
  });

  it.each([
    { name: 'unsorted accepted permissions', accepted: ['view', 'keyboard'], error: rule('permissões aceitas devem ser ordenadas e únicas') },
    { name: 'an accepted permission not asked for', accepted: ['mouse'], error: rule('permissão aceita não foi solicitada') },
    { name: 'one accepted permission of two not asked for', accepted: ['keyboard', 'mouse'], error: rule('permissão aceita não foi solicitada') },
    { name: 'accepted permissions within the granted ones', accepted: ['keyboard', 'view'], error: undefined },
  ])('decoding re-applies the quick-support rules: $name', async ({ accepted, error }) => {
    const m = decodeDeterministic(encodeSessionContext(qsContext())) as Map<number, CborValue>;
    m.set(43, accepted);
    expect(await outcome(() => decodeSessionContext(encodeDeterministic(m)))).toBe(error);
  });

  it('refuses a payload that is not a map', async () => {
    expect(await outcome(() => decodeSessionContext(encodeDeterministic([1])))).toBe('payload_schema: payload não é mapa');
  });

  it('refuses a signed context whose payload breaks a rule', async () => {
    const payload = payloadWith((m) => m.set(6, NOW + 301));
    const envelope = await signSign1(payload, agent, { domain: DOMAINS.SessionCtx.label, role: 'agent' });
    expect(await outcome(() => verifySessionContext(envelope, 'agent', agent.publicKey, NOW))).toBe(rule('validade acima do máximo'));
  });

  it('round-trips a quick-support context and refuses an unattended one', async () => {
    const qs = qsContext();
    const payload = encodeSessionContext(qs);
    expect(decodeSessionContext(payload).context).toEqual(qs);
    const m = decodeDeterministic(payload) as Map<number, CborValue>;
    m.set(46, true);
    expect(await outcome(() => decodeSessionContext(encodeDeterministic(m)))).toBe('context_invalid: Quick Support não pode ser não supervisionado');
    m.set(46, false);
    m.set(42, ['a', 'b', 'c']);
    expect(await outcome(() => decodeSessionContext(encodeDeterministic(m)))).toBe('payload_schema: operator_display');
    m.set(42, new Map<number, CborValue>([[1, 'a'], [2, 'b'], [3, 'c'], [4, 'd']]));
    expect(await outcome(() => decodeSessionContext(encodeDeterministic(m)))).toBe('context_invalid: campos desconhecidos em operator_display');
    const refused = { ...qs, quickSupport: { ...qs.quickSupport!, acceptedPermissions: ['mouse'] } };
    expect(await outcome(() => encodeSessionContext(refused))).toBe('context_invalid: permissão aceita não foi solicitada');
  });
});

describe('signing and checking a session context', () => {
  it('the operator re-signs exactly the agent payload', async () => {
    const { envelope, payload } = await signSessionContext(context(), 'agent', agent);
    const verified = verifySessionContext(envelope, 'agent', agent.publicKey, NOW);
    const again = await signSessionContext(verified.context, 'operator', operator);
    expect(again.payload).toEqual(payload);
    expect(await outcome(() => signSessionContext(context(), 'operator', agent))).toBe('key: chave do signatário difere da declarada para o papel');
  });

  it.each([
    { name: 'iat = now + 60', opts: { now: NOW - 60 }, error: undefined },
    { name: 'iat = now + 61', opts: { now: NOW - 61 }, error: 'context_validity: contexto ainda não válido' },
    { name: 'now = exp + 59', opts: { now: NOW + 359 }, error: undefined },
    { name: 'now = exp + 60', opts: { now: NOW + 360 }, error: 'context_validity: contexto expirado' },
    { name: 'another session', opts: { expected: { sessionId: bytes(16, 0) } }, error: 'context_identity: identidade diverge: session_id' },
    { name: 'another tenant', opts: { expected: { host: { ...expected.host!, tenantId: bytes(16, 0) } } }, error: 'context_identity: identidade diverge: tenant_id' },
    { name: 'another device', opts: { expected: { host: { ...expected.host!, deviceId: bytes(16, 0) } } }, error: 'context_identity: identidade diverge: device_id' },
    { name: 'another operator', opts: { expected: { host: { ...expected.host!, operatorId: bytes(16, 0) } } }, error: 'context_identity: identidade diverge: operator_id' },
    { name: 'a quick-support expectation', opts: { expected: { host: undefined, quickSupport: { responsibleTenantId: bytes(16, 1), operatorId: bytes(16, 1), operatorDisplay: { name: '', email: '', company: '' }, pakeConfirm: bytes(32, 1) } } }, error: 'context_identity: identidade diverge: scope' },
    { name: 'another own nonce', opts: { expected: { ownNonce: bytes(16, 2) } }, error: 'context_nonce: nonce próprio ausente do contexto' },
    { name: 'proto_ver below the minimum', opts: { policy: { minProtoVer: 2 } }, error: 'context_downgrade: proto_ver abaixo do mínimo' },
    { name: 'methods offered in another order', opts: { policy: { offeredMethods: ['c', 'b', 'a'] } }, error: 'context_downgrade: offered_methods difere do oferecido' },
    { name: 'a method below the minimum', opts: { policy: { minAuthMethod: 'c' } }, error: 'context_downgrade: auth_method abaixo do mínimo' },
    { name: 'a minimum missing from the ranking', opts: { policy: { minAuthMethod: 'z' } }, error: 'context_downgrade: auth_method abaixo do mínimo' },
    { name: 'a method missing from the ranking', opts: { policy: { methodStrength: ['a', 'c'], minAuthMethod: 'a' } }, error: 'context_downgrade: auth_method abaixo do mínimo' },
    { name: 'one method fewer than offered', opts: { policy: { offeredMethods: ['a', 'b', 'c', 'd'] } }, error: 'context_downgrade: offered_methods difere do oferecido' },
    { name: 'a changed answer SDP', opts: { expected: { answerSdp: ANSWER.replace('3 4', '3 5') } }, error: 'context_transcript: transcrito diverge do recalculado' },
    { name: 'a fmt_ver floor of 2', opts: { policy: { minFmtVer: 2 } }, error: 'context_version: fmt_ver abaixo do piso da política' },
  ])('$name', async ({ opts, error }) => {
    expect(await check(context(), opts as never)).toBe(error);
  });

  const identity = (field: string) => `context_identity: identidade diverge: ${field}`;
  const qs = qsExpected.quickSupport!;
  it.each([
    { name: 'the expected parties', e: {}, error: undefined },
    { name: 'another responsible tenant', e: { responsibleTenantId: bytes(16, 0) }, error: identity('responsible_tenant_id') },
    { name: 'another operator', e: { operatorId: bytes(16, 0) }, error: identity('operator_id') },
    { name: 'another display name', e: { operatorDisplay: { ...DISPLAY, name: 'Bia' } }, error: identity('operator_display') },
    { name: 'another display e-mail', e: { operatorDisplay: { ...DISPLAY, email: 'b@b.c' } }, error: identity('operator_display') },
    { name: 'another display company', e: { operatorDisplay: { ...DISPLAY, company: 'Outra' } }, error: identity('operator_display') },
    { name: 'another pake confirmation', e: { pakeConfirm: bytes(32, 0) }, error: identity('pake_confirm') },
    { name: 'a host expectation', e: undefined, error: identity('scope') },
  ])('quick support: $name', async ({ e, error }) => {
    const expectedQs = e === undefined ? { quickSupport: undefined, host: expected.host } : { quickSupport: { ...qs, ...e } };
    expect(await check(qsContext(), { expected: expectedQs })).toBe(error);
  });

  it.each([
    { name: 'its own nonce is the agent nonce', ownNonce: bytes(16, 2), error: undefined },
    { name: 'the operator nonce is not its own', ownNonce: bytes(16, 3), error: 'context_nonce: nonce próprio ausente do contexto' },
  ])('the agent checking the operator context: $name', async ({ ownNonce, error }) => {
    expect(await check(context(), { role: 'operator', expected: { ownNonce } })).toBe(error);
  });

  it.each([
    { role: 'agent' as const, signerNonce: 'nonceAgent' as const },
    { role: 'operator' as const, signerNonce: 'nonceOperator' as const },
  ])('keys the replay set by the nonce of the signer ($role)', async ({ role, signerNonce }) => {
    const replay = new ContextReplaySet();
    expect(await check(context(), { role, replay })).toBeUndefined();
    // A new nonce from the signer is a new context, although the verifier's own nonce is the same.
    expect(await check(context({ [signerNonce]: bytes(16, 0x20) }), { role, replay })).toBeUndefined();
    expect(await check(context({ [signerNonce]: bytes(16, 0x20) }), { role, replay })).toBe('context_replay: contexto repetido');
  });

  it('keeps a replayed context refused for as long as it verifies', async () => {
    const replay = new ContextReplaySet();
    expect(await check(context(), { replay })).toBeUndefined();
    expect(await check(context(), { replay, now: NOW + 359 })).toBe('context_replay: contexto repetido');
  });

  it('forgets an entry only once its expiry is past', () => {
    const replay = new ContextReplaySet();
    replay.checkAndInsert(bytes(16, 1), bytes(16, 2), NOW, NOW - 10);
    expect(() => replay.checkAndInsert(bytes(16, 1), bytes(16, 2), NOW + 100, NOW)).toThrow('contexto repetido');
    expect(() => replay.checkAndInsert(bytes(16, 1), bytes(16, 3), NOW + 100, NOW)).not.toThrow();
  });

  it('refuses a replay until the first copy expires', async () => {
    const replay = new ContextReplaySet();
    expect(await check(context(), { replay })).toBeUndefined();
    expect(await check(context(), { replay })).toBe('context_replay: contexto repetido');
    const later = context({ iat: NOW + 100, exp: NOW + 400 });
    expect(await check(later, { replay, now: NOW + 361 })).toBeUndefined();
  });

  it('does not verify for the other role, nor with a foreign header', async () => {
    const { envelope, payload } = await signSessionContext(context(), 'agent', agent);
    expect(await outcome(() => verifySessionContext(envelope, 'operator', agent.publicKey, NOW))).toBe('cose_signature: assinatura inválida');
    expect(await outcome(() => verifySessionContext(envelope, 'agent', operator.publicKey, NOW))).toBe('cose_signature: assinatura inválida');
    // Signed by the operator key but declaring the agent's: the signature holds, the role key does not.
    const byOperator = await signSign1(payload, operator, { domain: DOMAINS.SessionCtx.label, role: 'agent' });
    expect(await outcome(() => verifySessionContext(byOperator, 'agent', operator.publicKey, NOW))).toBe('cose_kid: chave do papel difere da verificadora');
  });

  it.each([
    { name: 'the operator key', kid: () => operator.kid },
    { name: 'zeros', kid: () => bytes(32, 0) },
  ])('refuses a well-signed envelope whose kid names $name', async ({ kid }) => {
    const payload = encodeSessionContext(context());
    const envelope = await envelopeWith(agent, protectedHeader(kid()), payload, externalAad(DOMAINS.SessionCtx.label, 'agent'));
    expect(await outcome(() => verifySessionContext(envelope, 'agent', agent.publicKey, NOW))).toBe('cose_kid: kid não corresponde à chave');
  });

  it('hashes the quick-support transcript in its fixed order', () => {
    const f = { authorizationRef: bytes(32, 1), offeredMethods: ['a', 'b'], authMethod: 'b', protoVer: 2, nonceOperator: bytes(16, 2), nonceAgent: bytes(16, 3), pakeConfirm: bytes(32, 4), offerSdp: 'o', answerSdp: 'a' };
    const items: CborValue[] = [LABELS.Transcript, f.authorizationRef, ['a', 'b'], 'b', 2, f.nonceOperator, f.nonceAgent, f.pakeConfirm, 'o', 'a'];
    expect(transcriptHash(f)).toEqual(sha256(encodeDeterministic(items)));
    const { pakeConfirm: _, ...host } = f;
    expect(transcriptHash(host)).toEqual(sha256(encodeDeterministic(items.filter((x) => x !== f.pakeConfirm))));
  });

  it('hashes the transcript with pake_confirm only in quick support', () => {
    const f = { authorizationRef: bytes(32, 1), offeredMethods: ['a'], authMethod: 'a', protoVer: 1, nonceOperator: bytes(16, 2), nonceAgent: bytes(16, 3), offerSdp: 'o', answerSdp: 'a' };
    expect(transcriptHash(f)).not.toEqual(transcriptHash({ ...f, pakeConfirm: bytes(32, 4) }));
    expect(transcriptHash(f)).toHaveLength(32);
  });
});
