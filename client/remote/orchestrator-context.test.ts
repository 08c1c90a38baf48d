import { describe, expect, it } from 'vitest';
import {
  ContextReplaySet,
  DOMAINS,
  base64urlEncode,
  encodeDeterministic,
  signSign1,
  encodeSessionContext,
  verifySessionContext,
  type SessionContext,
  type VerifiedSessionAuthz,
} from '../signing';
import { testSigner } from '../signing/test-support';
import { SessionEnd } from './errors';
import {
  acceptAgentContext,
  readAgentContext,
  authorizationBindingProblem,
  counterSign,
  mediaPathProblem,
  type ContextRound,
} from './orchestrator-context';
import {
  AGENT_FP,
  AGENT_NONCE,
  ANSWER_SDP,
  OFFER_SDP,
  OPERATOR_FP,
  T0,
  agentContext,
  agentKey,
  agentContextText,
  authzRecord,
  bytes,
  fingerprintOf,
  identity,
  operatorKey,
  sdpWith,
  type ContextFields,
} from './orchestrator-fixtures';

const REF = bytes(32, 0x77);
const NONCE = bytes(16, 0x62);
const verified = (over: Partial<VerifiedSessionAuthz['authz']> = {}): VerifiedSessionAuthz => ({
  authz: { ...authzRecord(), ...over },
  authorizationRef: REF,
  kid: bytes(32, 0x55),
});

function round(over: Partial<ContextRound> = {}): ContextRound {
  return {
    authz: verified(),
    identity,
    pendingNonces: [bytes(16, 0x61), NONCE],
    answerNonce: AGENT_NONCE,
    offerSdp: OFFER_SDP,
    answerSdp: ANSWER_SDP,
    localFingerprint: OPERATOR_FP,
    fingerprintOf,
    replay: new ContextReplaySet(),
    now: T0 + 5,
    ...over,
  };
}

const context = (over: ContextFields = {}) =>
  agentContext({ nonceOperator: NONCE, authorizationRef: REF, ...over });

/** "reason: diagnostic" of the end a call throws, or "accepted". */
async function outcome(fn: () => unknown): Promise<string> {
  try {
    await fn();
    return 'accepted';
  } catch (e) {
    if (!(e instanceof SessionEnd) || e.reason.kind !== 'local') throw e;
    return `${e.reason.reason}: ${e.diagnostic}`;
  }
}

interface Row {
  name: string;
  text?: () => Promise<string>;
  context?: ContextFields;
  round?: Partial<ContextRound>;
  expected: string;
}

const other = testSigner(77);
const REFUSED = 'authorization_invalid';
const FAILED = 'negotiation_failed';

describe('the agent session context', () => {
  const rows: Row[] = [
    { name: 'a valid context', expected: 'accepted' },
    {
      name: 'naming the oldest pending nonce',
      context: { nonceOperator: bytes(16, 0x61) },
      expected: 'accepted',
    },
    {
      name: '3 an authorization without a host device',
      round: {
        authz: verified({
          device: { form: 'quick_support', publicId: '123456789', agentPk: bytes(32, 1) },
        }),
      },
      expected: `${REFUSED}: autorização sem dispositivo host`,
    },
    {
      name: '4 text that is not base64url',
      text: async () => 'not*base64',
      expected: `${REFUSED}: contexto ilegível: base64url: base64url inválido`,
    },
    {
      name: '4 bytes that are no envelope',
      text: async () => base64urlEncode(bytes(40, 0x18)),
      expected: `${REFUSED}: contexto ilegível: cbor_decode: CBOR inválido: dados após o item`,
    },
    {
      name: '4 an envelope whose payload is no context',
      text: async () =>
        base64urlEncode(
          await signSign1(encodeDeterministic(new Map([[1, 1]])), agentKey, {
            domain: DOMAINS.SessionCtx.label,
            role: 'agent',
          }),
        ),
      expected: `${REFUSED}: contexto ilegível: context_invalid: campo obrigatório ausente`,
    },
    {
      name: "5 a key other than the device's",
      text: () => agentContextText(context({ agentPk: other.publicKey }), other),
      expected: `${REFUSED}: agent_pk não é a chave do dispositivo`,
    },
    {
      name: '6 a nonce of no pending offer',
      context: { nonceOperator: bytes(16, 0x63) },
      expected: `${REFUSED}: nonce_operator não é de oferta pendente`,
    },
    {
      name: "7 signed by another key in the device's name",
      text: async () => agentContextText(context(), { ...other, publicKey: context().agentPk }),
      expected: `${REFUSED}: cose_signature: assinatura inválida`,
    },
    {
      name: '7 another session',
      context: { sessionId: bytes(16, 9) },
      expected: `${REFUSED}: context_identity: identidade diverge: session_id`,
    },
    {
      name: '7 a method below the minimum',
      round: { authz: verified({ minAuthMethod: 'consent' }) },
      expected: `${REFUSED}: context_downgrade: auth_method abaixo do mínimo`,
    },
    {
      name: '7 an answer other than the one signed for',
      round: { answerSdp: sdpWith(AGENT_FP, 'other') },
      expected: `${REFUSED}: context_transcript: transcrito diverge do recalculado`,
    },
    {
      name: '7 protocol version 0 though the authorization allows 0',
      context: { protoVer: 0 },
      round: { authz: verified({ protoVerMin: 0 }) },
      expected: `${REFUSED}: context_downgrade: proto_ver abaixo do mínimo`,
    },
    {
      name: '7 expired',
      round: { now: T0 + 360 },
      expected: `${REFUSED}: context_validity: contexto expirado`,
    },
    {
      name: '8 operator_pk',
      context: { operatorPk: other.publicKey },
      expected: `${REFUSED}: operator_pk do contexto diverge`,
    },
    {
      name: '8 authorization_ref',
      context: { authorizationRef: bytes(32, 0x78) },
      expected: `${REFUSED}: authorization_ref diverge`,
    },
    {
      name: "8 nonce_agent other than the answer's",
      round: { answerNonce: bytes(16, 0x4b) },
      expected: `${REFUSED}: nonce_agent não é o da resposta`,
    },
    {
      name: '8 a permission beyond permissions_max',
      context: { permissions: ['files', 'view'] },
      expected: `${REFUSED}: permissão além de permissions_max`,
    },
    {
      name: '8 unattended in a supervised session',
      context: { host: { ...context().host!, unattended: true } },
      expected: `${REFUSED}: unattended diverge do access_type`,
    },
    {
      name: '8 policy_ver',
      context: { host: { ...context().host!, policyVer: 4 } },
      expected: `${REFUSED}: policy_ver diverge`,
    },
    {
      name: '9 operator fingerprint of another algorithm',
      context: { dtlsOperator: { algorithm: 'sha-384', fingerprint: bytes(48, 0xa1) } },
      expected: `${FAILED}: dtls_operator não é sha-256`,
    },
    {
      name: "9 operator fingerprint other than the offer's",
      context: { dtlsOperator: { algorithm: 'sha-256', fingerprint: bytes(32, 0xa3) } },
      expected: `${FAILED}: dtls_operator não é o da oferta`,
    },
    {
      name: '9 agent fingerprint of another algorithm',
      context: { dtlsAgent: { algorithm: 'sha-512', fingerprint: bytes(64, 0xa2) } },
      expected: `${FAILED}: dtls_agent não é sha-256 de 32 bytes`,
    },
    {
      name: '9 an answer without a fingerprint',
      context: { answerSdp: 'v=0\r\n' },
      round: { answerSdp: 'v=0\r\n' },
      expected: `${FAILED}: fingerprint da resposta: SDP sem fingerprint DTLS`,
    },
    {
      name: "9 agent fingerprint other than the answer's",
      context: { answerSdp: sdpWith(bytes(32, 0xa4)) },
      round: { answerSdp: sdpWith(bytes(32, 0xa4)) },
      expected: `${FAILED}: dtls_agent não é o da resposta`,
    },
  ];

  it.each(rows)('$name', async (row) => {
    const text = row.text ? await row.text() : await agentContextText(context(row.context));
    expect(await outcome(() => acceptAgentContext(readAgentContext(text), round(row.round)))).toBe(row.expected);
  });

  it('is accepted once: the same context again is a replay', async () => {
    const text = await agentContextText(context());
    const r = round();
    expect(await outcome(() => acceptAgentContext(readAgentContext(text), r))).toBe('accepted');
    expect(await outcome(() => acceptAgentContext(readAgentContext(text), r))).toBe(
      `${REFUSED}: context_replay: contexto repetido`,
    );
  });

  it("gives the agent's payload bytes and fingerprint", async () => {
    const c = context();
    const accepted = acceptAgentContext(readAgentContext(await agentContextText(c)), round());
    expect(accepted.payload).toEqual(encodeSessionContext(c));
    expect(accepted.agentFingerprint).toEqual(AGENT_FP);
  });
});

describe('bindings of a context', () => {
  const v = verified();
  const base = context();
  const bindingRows: {
    name: string;
    change: (c: SessionContext) => SessionContext;
    expected: string;
  }[] = [
    {
      name: 'operator_pk',
      change: (c) => ({ ...c, operatorPk: other.publicKey }),
      expected: 'operator_pk do contexto diverge',
    },
    {
      name: 'authorization_ref',
      change: (c) => ({ ...c, authorizationRef: bytes(32, 1) }),
      expected: 'authorization_ref diverge',
    },
    {
      name: 'nonce_agent',
      change: (c) => ({ ...c, nonceAgent: bytes(16, 1) }),
      expected: 'nonce_agent não é o da resposta',
    },
    {
      name: 'offered_methods reordered',
      change: (c) => ({ ...c, offeredMethods: ['consent', 'pin'] }),
      expected: 'offered_methods diverge da autorização',
    },
    {
      name: 'offered_methods with one method changed',
      change: (c) => ({ ...c, offeredMethods: ['pin', 'password'] }),
      expected: 'offered_methods diverge da autorização',
    },
    {
      name: 'offered_methods shorter',
      change: (c) => ({ ...c, offeredMethods: ['pin'] }),
      expected: 'offered_methods diverge da autorização',
    },
    {
      name: 'permissions',
      change: (c) => ({ ...c, permissions: ['files'] }),
      expected: 'permissão além de permissions_max',
    },
    {
      name: 'scope',
      change: ({ host: _, ...c }) => ({ ...c, scope: 'quick_support' }),
      expected: 'contexto não é host',
    },
    {
      name: 'unattended',
      change: (c) => ({ ...c, host: { ...c.host!, unattended: true } }),
      expected: 'unattended diverge do access_type',
    },
    {
      name: 'policy_ver',
      change: (c) => ({ ...c, host: { ...c.host!, policyVer: 9 } }),
      expected: 'policy_ver diverge',
    },
  ];

  it('accept the valid context', () => {
    expect(authorizationBindingProblem(base, v, identity, AGENT_NONCE)).toBeUndefined();
  });

  it.each(bindingRows)('$name', ({ change, expected }) => {
    expect(authorizationBindingProblem(change(base), v, identity, AGENT_NONCE)).toBe(expected);
  });

  it.each(bindingRows.map((r, i) => ({ name: r.name, i })))(
    '$name is checked before the later bindings',
    ({ i }) => {
      const c = bindingRows.slice(i).reduceRight((acc, r) => r.change(acc), base);
      expect(authorizationBindingProblem(c, v, identity, AGENT_NONCE)).toBe(
        bindingRows[i]!.expected,
      );
    },
  );

  it.each([
    { name: 'a quick-support scope with host fields', c: { ...base, scope: 'quick_support' } },
    { name: 'a host scope without host fields', c: (({ host: _, ...rest }) => rest)(base) },
  ])('refuse $name', ({ c }) => {
    expect(authorizationBindingProblem(c, v, identity, AGENT_NONCE)).toBe('contexto não é host');
  });

  it('an unattended context matches an unattended authorization', () => {
    const unattended = { ...base, host: { ...base.host!, unattended: true } };
    expect(
      authorizationBindingProblem(
        unattended,
        verified({ accessType: 'unattended' }),
        identity,
        AGENT_NONCE,
      ),
    ).toBeUndefined();
  });

  const mediaRows: {
    name: string;
    change: (c: SessionContext) => SessionContext;
    answer?: Uint8Array;
    expected: string;
  }[] = [
    {
      name: 'operator algorithm',
      change: (c) => ({ ...c, dtlsOperator: { ...c.dtlsOperator, algorithm: 'sha-1' } }),
      expected: 'dtls_operator não é sha-256',
    },
    {
      name: 'operator fingerprint',
      change: (c) => ({ ...c, dtlsOperator: { algorithm: 'sha-256', fingerprint: bytes(32, 1) } }),
      expected: 'dtls_operator não é o da oferta',
    },
    {
      name: 'agent algorithm',
      change: (c) => ({ ...c, dtlsAgent: { ...c.dtlsAgent, algorithm: 'SHA-256' } }),
      expected: 'dtls_agent não é sha-256 de 32 bytes',
    },
    {
      name: 'agent fingerprint length',
      change: (c) => ({ ...c, dtlsAgent: { algorithm: 'sha-256', fingerprint: bytes(31, 0xa2) } }),
      expected: 'dtls_agent não é sha-256 de 32 bytes',
    },
    {
      name: "agent fingerprint other than the answer's",
      change: (c) => c,
      answer: bytes(32, 2),
      expected: 'dtls_agent não é o da resposta',
    },
  ];

  it.each(mediaRows)('media path: $name', ({ change, answer, expected }) => {
    expect(mediaPathProblem(change(base), OPERATOR_FP, () => answer ?? AGENT_FP)).toBe(expected);
  });

  it('media path: the valid context', () => {
    expect(mediaPathProblem(base, OPERATOR_FP, () => AGENT_FP)).toBeUndefined();
  });
});

describe('counter-signing', () => {
  const accepted = async () => acceptAgentContext(readAgentContext(await agentContextText(context())), round());

  it("signs exactly the agent's payload as the operator", async () => {
    const a = await accepted();
    const envelope = await counterSign(a, operatorKey);
    const back = verifySessionContext(envelope, 'operator', operatorKey.publicKey, T0 + 5);
    expect(back.payload).toEqual(a.payload);
  });

  it.each([
    {
      name: 'a signing failure refuses',
      key: { ...operatorKey, sign: async () => Promise.reject(new Error('chave indisponível')) },
      tamper: false,
      expected: `${REFUSED}: contra-assinatura: chave indisponível`,
    },
    {
      name: 'a key other than the context names refuses',
      key: other,
      tamper: false,
      expected: `${REFUSED}: contra-assinatura: key: chave do signatário difere da declarada para o papel`,
    },
    {
      name: "payload bytes other than the agent's refuse",
      key: operatorKey,
      tamper: true,
      expected: `${REFUSED}: payload contra-assinado difere do do agente`,
    },
  ])('$name', async ({ key, tamper, expected }) => {
    const a = await accepted();
    const input = tamper ? { ...a, payload: Uint8Array.of(...a.payload, 0) } : a;
    expect(await outcome(() => counterSign(input, key))).toBe(expected);
  });
});
