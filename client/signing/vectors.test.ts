// Shared vectors: documents whose bytes the client and the lab must produce and
// read alike. This test rebuilds them with the client's code and compares with
// testdata/vectors/signing.json (VORNA_WRITE_VECTORS=1 rewrites the file); the
// lab's C++ tests rebuild the same bytes from the same fields on their own.
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { base64urlEncode } from './base64url';
import { fromHex, toHex } from './bytes';
import { encodeDeterministic, type CborValue } from './cbor';
import { decodeDeterministic } from './cbor-decode';
import { keyId, signSign1, verifySign1, type Signer } from './cose';
import { DOMAINS, externalAad, normalizeAudience } from './domains';
import { ProtocolError } from './errors';
import { verifyAuthzKeyList } from './keylist';
import { operatorAuthProofPayload, signOperatorAuthProof, signOperatorRequest, signSignalingTokenProof, signalingTokenProofPayload } from './operator-docs';
import { verifySessionAuthz } from './session-authz';
import { ContextReplaySet, checkSessionContext, signSessionContext, transcriptHash, type SessionContext } from './session-context';

const FILE = resolve(import.meta.dirname, '../../testdata/vectors/signing.json');
const seed = (n: number) => toHex(new Uint8Array(32).fill(n));
const b = (n: number, fill: number) => new Uint8Array(n).fill(fill);

function signer(seedHex: string): Signer {
  const sk = fromHex(seedHex);
  const publicKey = ed25519.getPublicKey(sk);
  return { publicKey, kid: keyId(publicKey), persisted: false, sign: async (m) => ed25519.sign(m, sk) };
}

const NOW = 1_800_000_000;
const AUDIENCE = 'https://api.lab.localhost:8443';

async function generate() {
  const aadCases = [
    { domain: DOMAINS.SessionCtx.label, role: 'agent' },
    { domain: DOMAINS.SessionCtx.label, role: 'operator' },
    { domain: DOMAINS.AuthzKeys.label, role: 'root' },
    { domain: DOMAINS.SessionAuthz.label, role: 'control-plane', audience: AUDIENCE },
    { domain: DOMAINS.OperatorKey.label, role: 'operator', audience: 'https://api.vorna.com.br' },
    { domain: DOMAINS.OperatorKey.label, role: 'agent', audience: AUDIENCE },
    { domain: DOMAINS.OperatorKey.label, role: 'operator' },
    { domain: DOMAINS.SessionCtx.label, role: 'agent', audience: AUDIENCE },
    { domain: 'vorna-desk/other/v1', role: 'agent' },
    { domain: DOMAINS.OperatorKey.label, role: 'operator', audience: 'https://api.example.com:0443' },
  ];
  const external_aad = aadCases.map((c) => {
    try {
      return { ...c, hex: toHex(externalAad(c.domain, c.role, c.audience)) };
    } catch (e) {
      return { ...c, error: { code: (e as ProtocolError).code, message: (e as ProtocolError).message } };
    }
  });

  const root = signer(seed(1));
  const k1 = signer(seed(2));
  const listKeys = [
    { seed: seed(2), status: 'active', not_after: NOW + 7 * 86400 },
    { seed: seed(3), status: 'retired', not_after: NOW + 86400 },
  ];
  const listPayload = encodeDeterministic(
    new Map<number, CborValue>([
      [1, 1],
      [2, NOW],
      [3, NOW + 86400],
      [4, listKeys.map((k) => new Map<number, CborValue>([[1, sha256(signer(k.seed).publicKey)], [2, signer(k.seed).publicKey], [3, 'session-authz'], [4, k.status], [5, k.not_after]]))],
    ]),
  );
  const listEnvelope = await signSign1(listPayload, root, { domain: DOMAINS.AuthzKeys.label, role: 'root' });

  const operator = signer(seed(4));
  const agent = signer(seed(5));
  const authzFields = {
    authz_id: toHex(b(16, 0x31)),
    session_id: toHex(b(16, 0x32)),
    nonce_agent: toHex(b(16, 0x33)),
    operator_id: toHex(b(16, 0x34)),
    operator_pk: toHex(operator.publicKey),
    display_name: 'Técnica do Lab',
    display_email: 'tecnica@lab.vorna.test',
    display_company: 'Lab',
    tenant: toHex(b(16, 0x35)),
    device_id: toHex(b(16, 0x36)),
    device_kid: toHex(sha256(agent.publicKey)),
    access_type: 'unattended',
    permissions: ['clipboard', 'keyboard', 'mouse', 'view'],
    offered_methods: ['consent', 'device-key'],
    min_auth_method: 'consent',
    iat: NOW,
    exp: NOW + 120,
    renew_by: NOW + 90,
    reservation_id: toHex(b(16, 0x37)),
    reservation_exp: NOW + 300,
    operator_request_id: toHex(b(16, 0x38)),
    device_epoch: 1,
    proto_ver_min: 1,
    policy_ver: 2,
    operator_authz_epoch: 3,
    tenant_epoch: 4,
  };
  const f = authzFields;
  const authzPayload = encodeDeterministic(
    new Map<number, CborValue>([
      [1, 1], [2, 'session-authz'], [3, fromHex(f.authz_id)], [4, fromHex(f.session_id)], [5, 'host'], [6, f.access_type],
      [7, f.iat], [8, f.exp], [9, fromHex(f.nonce_agent)],
      [10, new Map<number, CborValue>([[1, fromHex(f.operator_id)], [2, fromHex(f.operator_pk)], [3, new Map<number, CborValue>([[1, f.display_name], [2, f.display_email], [3, f.display_company]])]])],
      [11, fromHex(f.tenant)], [12, new Map<number, CborValue>([[1, fromHex(f.device_id)], [2, fromHex(f.device_kid)], [3, f.device_epoch]])],
      [13, f.permissions], [14, f.offered_methods], [15, f.min_auth_method], [16, f.proto_ver_min], [17, f.policy_ver], [18, f.operator_authz_epoch],
      [19, new Map<number, CborValue>([[1, fromHex(f.reservation_id)], [2, f.reservation_exp]])], [22, f.renew_by], [23, fromHex(f.operator_request_id)], [24, f.tenant_epoch],
    ]),
  );
  const authzEnvelope = await signSign1(authzPayload, k1, { domain: DOMAINS.SessionAuthz.label, role: 'control-plane', audience: AUDIENCE });

  const offer = 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n';
  const answer = 'v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\ns=-\r\n';
  const ctxBase = {
    protoVer: 1,
    scope: 'host',
    sessionId: fromHex(f.session_id),
    iat: NOW,
    exp: NOW + 300,
    nonceAgent: b(16, 0x41),
    nonceOperator: b(16, 0x42),
    agentPk: agent.publicKey,
    operatorPk: operator.publicKey,
    dtlsAgent: { algorithm: 'sha-256', fingerprint: b(32, 0x43) },
    dtlsOperator: { algorithm: 'sha-256', fingerprint: b(32, 0x44) },
    permissions: ['keyboard', 'view'],
    authMethod: 'consent',
    offeredMethods: f.offered_methods,
    authorizationRef: sha256(authzEnvelope),
    host: { tenantId: fromHex(f.tenant), deviceId: fromHex(f.device_id), operatorId: fromHex(f.operator_id), unattended: true, policyVer: f.policy_ver },
  };
  const th = transcriptHash({ ...ctxBase, offerSdp: offer, answerSdp: answer });
  const context: SessionContext = { ...ctxBase, transcriptHash: th };
  const agentSigned = await signSessionContext(context, 'agent', agent);
  const operatorSigned = await signSessionContext(context, 'operator', operator);

  const requestFields = {
    operatorRequestId: b(16, 0x51),
    sub: fromHex(f.operator_id),
    audience: AUDIENCE,
    iat: NOW,
    scope: 'host',
    tenantId: fromHex(f.tenant),
    target: fromHex(f.device_id),
    accessMode: 'supervised',
    requestedPermissions: ['keyboard', 'view'],
  };
  const operatorRequest = await signOperatorRequest(requestFields, operator);

  const tokenProofFields = {
    sessionId: fromHex(f.session_id),
    sub: fromHex(f.operator_id),
    audience: AUDIENCE,
    iat: NOW,
    tenantId: fromHex(f.tenant),
    requestNonce: b(16, 0x52),
  };
  const tokenProof = await signSignalingTokenProof(tokenProofFields, operator);

  // The signaling service's challenge: its nonce, and the token presented beside the proof.
  const signalingUrl = `wss://api.lab.localhost:8443/v1/signaling/sessions/${base64urlEncode(fromHex(f.session_id))}`;
  const signalingToken = b(32, 0x54);
  const authProofFields = {
    sessionId: fromHex(f.session_id),
    serverNonce: b(32, 0x53),
    tokenHash: sha256(signalingToken),
    audience: normalizeAudience(signalingUrl),
    iat: NOW + 5,
    operatorId: fromHex(f.operator_id),
    protocolVersion: 1,
  };
  const authProof = await signOperatorAuthProof(authProofFields, operator);

  const cbor_errors = [
    { hex: '', code: 'cbor_decode', message: 'entrada vazia' },
    { hex: 'f6', code: 'cbor_unsupported', message: 'tipo fora do perfil (null/undefined/simples)' },
    { hex: 'd24100', code: 'cbor_unsupported', message: 'tag 18 não permitida' },
    { hex: 'a1616101', code: 'cbor_unsupported', message: 'chave de mapa não inteira' },
    { hex: 'a202000100', code: 'cbor_decode', message: 'CBOR inválido: ' },
    { hex: '1805', code: 'cbor_decode', message: 'CBOR inválido: ' },
  ];

  return {
    description:
      'Documents the client and the lab must produce and read byte for byte. Seeds are Ed25519 secret seeds; times are Unix seconds; hex is lower case. A cbor_errors message ending in ": " is a prefix (the detail after it is free).',
    now: NOW,
    audience: AUDIENCE,
    external_aad,
    key_list: { root_seed: seed(1), iat: NOW, not_after: NOW + 86400, keys: listKeys, payload: toHex(listPayload), envelope: toHex(listEnvelope) },
    session_authz: { signer_seed: seed(2), fields: authzFields, payload: toHex(authzPayload), envelope: toHex(authzEnvelope), authorization_ref: toHex(sha256(authzEnvelope)) },
    session_context: {
      agent_seed: seed(5),
      operator_seed: seed(4),
      nonce_agent: toHex(ctxBase.nonceAgent),
      nonce_operator: toHex(ctxBase.nonceOperator),
      dtls_agent: toHex(ctxBase.dtlsAgent.fingerprint),
      dtls_operator: toHex(ctxBase.dtlsOperator.fingerprint),
      permissions: ctxBase.permissions,
      auth_method: ctxBase.authMethod,
      iat: ctxBase.iat,
      exp: ctxBase.exp,
      offer_sdp: offer,
      answer_sdp: answer,
      transcript_hash: toHex(th),
      payload: toHex(agentSigned.payload),
      agent_envelope: toHex(agentSigned.envelope),
      operator_envelope: toHex(operatorSigned.envelope),
    },
    operator_request: { seed: seed(4), payload: toHex(decodeAndReencode(operatorRequest)), envelope: toHex(operatorRequest) },
    signaling_token_proof: {
      seed: seed(4),
      fields: {
        session_id: toHex(tokenProofFields.sessionId),
        sub: toHex(tokenProofFields.sub),
        audience: tokenProofFields.audience,
        iat: tokenProofFields.iat,
        tenant_id: toHex(tokenProofFields.tenantId),
        request_nonce: toHex(tokenProofFields.requestNonce),
      },
      payload: toHex(signalingTokenProofPayload(tokenProofFields)),
      envelope: toHex(tokenProof),
    },
    operator_auth_proof: {
      seed: seed(4),
      signaling_url: signalingUrl,
      signaling_token: toHex(signalingToken),
      fields: {
        session_id: toHex(authProofFields.sessionId),
        server_nonce: toHex(authProofFields.serverNonce),
        token_hash: toHex(authProofFields.tokenHash),
        audience: authProofFields.audience,
        iat: authProofFields.iat,
        role: 'operator',
        operator_id: toHex(authProofFields.operatorId),
        protocol_version: authProofFields.protocolVersion,
      },
      payload: toHex(operatorAuthProofPayload(authProofFields)),
      envelope: toHex(authProof),
    },
    cbor_errors,
  };
}

function decodeAndReencode(envelope: Uint8Array): Uint8Array {
  const tagged = decodeDeterministic(envelope, { allowTags: [18] }) as { value: CborValue[] };
  return tagged.value[2] as Uint8Array;
}

describe('shared vectors', () => {
  it('match what the client produces', async () => {
    const generated = JSON.parse(JSON.stringify(await generate()));
    if (process.env.VORNA_WRITE_VECTORS) writeFileSync(FILE, JSON.stringify(generated, null, 1) + '\n');
    expect(JSON.parse(readFileSync(FILE, 'utf8'))).toEqual(generated);
  });

  it('read back through the verifiers', () => {
    const v = JSON.parse(readFileSync(FILE, 'utf8'));
    const root = signer(v.key_list.root_seed);
    const list = verifyAuthzKeyList(fromHex(v.key_list.envelope), root.publicKey, v.now);
    expect(list.keys.map((k) => k.status)).toEqual(['active', 'retired']);
    const verified = verifySessionAuthz(fromHex(v.session_authz.envelope), list, v.audience, v.now);
    expect(toHex(verified.authorizationRef)).toBe(v.session_authz.authorization_ref);
    const agent = signer(v.session_context.agent_seed);
    const { context } = checkSessionContext(
      fromHex(v.session_context.agent_envelope),
      'agent',
      agent.publicKey,
      v.now,
      { minFmtVer: 1, minProtoVer: 1, offeredMethods: verified.authz.offeredMethods, methodStrength: verified.authz.offeredMethods, minAuthMethod: verified.authz.minAuthMethod },
      {
        ownNonce: fromHex(v.session_context.nonce_operator),
        sessionId: verified.authz.sessionId,
        host: { tenantId: verified.authz.tenant, deviceId: (verified.authz.device as { deviceId: Uint8Array }).deviceId, operatorId: verified.authz.operator.operatorId },
        offerSdp: v.session_context.offer_sdp,
        answerSdp: v.session_context.answer_sdp,
      },
      new ContextReplaySet(),
    );
    expect(context.authMethod).toBe('consent');

    const operator = signer(v.operator_request.seed);
    const proofs = [
      { vector: v.signaling_token_proof, domain: DOMAINS.F5SignalingToken.label, docType: 'f5-signaling-token' },
      { vector: v.operator_auth_proof, domain: DOMAINS.F5OperatorAuth.label, docType: 'f5-operator-auth' },
    ];
    for (const { vector, domain, docType } of proofs) {
      const payload = verifySign1(fromHex(vector.envelope), operator.publicKey, { domain, role: 'operator', audience: vector.fields.audience });
      expect(toHex(payload)).toBe(vector.payload);
      expect((decodeDeterministic(payload) as Map<number, CborValue>).get(2)).toBe(docType);
    }
    expect(v.operator_auth_proof.fields.token_hash).toBe(toHex(sha256(fromHex(v.operator_auth_proof.signaling_token))));
  });
});
