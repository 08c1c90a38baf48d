// The signaling message set: the field forms, each message type's required and
// optional members in writing order, and the TypeScript shape of each message.

export type Form = (value: unknown) => boolean;

const text = (v: unknown): v is string => typeof v === 'string';
const matching =
  (re: RegExp): Form =>
  (v) =>
    text(v) && re.test(v);
const integerIn = (min: number) => (v: unknown) => Number.isSafeInteger(v) && (v as number) >= min;

const B64 = /^(?:[A-Za-z0-9_-]{4})*(?:[A-Za-z0-9_-]{2,3})?$/;
const ERRCODE = /^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)*$/;

/** Counted in code points; a lone surrogate is no text at all (the service's JSON parser refuses it too). */
function codePoints(v: string): number {
  let n = 0;
  for (const _ of v) n++;
  return n;
}

export const forms = {
  id16: matching(/^[A-Za-z0-9_-]{21}[AQgw]$/),
  id32: matching(/^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/),
  b64:
    (max: number): Form =>
    (v) =>
      text(v) && v.length >= 2 && v.length <= max && B64.test(v),
  uint: integerIn(0),
  posint: integerIn(1),
  perm: matching(/^[a-z][a-z0-9_]{0,31}$/),
  errcode: (v: unknown) => text(v) && v.length <= 100 && ERRCODE.test(v),
  trace: matching(/^[A-Za-z0-9_-]{8,64}$/),
  digits: matching(/^[0-9]{9,16}$/),
  text:
    (min: number, max: number): Form =>
    (v) => {
      if (!text(v) || !v.isWellFormed()) return false;
      const n = codePoints(v);
      return n >= min && n <= max;
    },
  oneOf:
    (...values: readonly string[]): Form =>
    (v) =>
      text(v) && values.includes(v),
  orNull:
    (form: Form): Form =>
    (v) =>
      v === null || form(v),
  listOf:
    (form: Form): Form =>
    (v) =>
      Array.isArray(v) && v.every(form),
};

export const END_REASONS = [
  'ended_by_agent',
  'ended_by_operator',
  'ended_by_admin',
  'expired',
  'revoked',
  'consent_rejected',
  'consent_timeout',
  'negotiation_failed',
  'reconnect_window_exceeded',
  'authorization_invalid',
  'authorization_unavailable',
  'authorization_expired',
  'capacity_exhausted',
] as const;
export type EndReason = (typeof END_REASONS)[number];

/** Error codes with a meaning of their own; every other code is diagnostic. */
export const ERROR_VERSION_UNSUPPORTED = 'versao_protocolo_nao_suportada';
export const ERROR_SUPERSEDED = 'conexao_substituida';

type Members = readonly (readonly [string, Form])[];
export interface MessageSchema {
  required: Members;
  optional: Members;
}

const { id16, id32, b64, uint, posint, perm, errcode, trace, digits, oneOf, orNull, listOf } =
  forms;
const sid = ['session_id', id16] as const;
const role = oneOf('agent', 'operator');
const none: Members = [];
const only = (...required: Members): MessageSchema => ({ required, optional: none });

export const MESSAGES = {
  hello: only(['protocol_version', posint], ['role', role]),
  hello_ack: only(['protocol_version', posint]),
  operator_auth_challenge: only(sid, ['server_nonce', id32]),
  operator_auth: only(['token', id32], ['proof', b64(1024)]),
  operator_auth_ok: only(sid),
  session_request: {
    required: [sid, ['scope', oneOf('host', 'quick_support')]],
    optional: [['public_id', digits]],
  },
  authorization_challenge: only(sid, ['nonce_agent', id16]),
  authorization: only(sid, ['cose_sign1', b64(8192)]),
  sdp_offer: only(sid, ['sdp', forms.text(1, 65536)], ['nonce_operator', id16]),
  sdp_answer: only(sid, ['sdp', forms.text(1, 65536)], ['nonce_agent', id16]),
  session_context: only(sid, ['role', role], ['cose_sign1', b64(8192)]),
  ice_candidate: only(
    sid,
    ['candidate', forms.text(0, 1024)],
    ['sdp_mid', orNull(forms.text(0, 64))],
    ['sdp_mline_index', orNull(uint)],
  ),
  consent: only(
    sid,
    ['decision', oneOf('accepted', 'rejected')],
    ['accepted_permissions', listOf(perm)],
  ),
  pake: {
    required: [sid, ['role', role], ['seq', uint], ['payload', b64(512)]],
    optional: [['nonce_operator', id16]],
  },
  pake_result: only(sid, ['cose_sign1', b64(8192)]),
  pake_failed: only(sid),
  reauthorization_required: only(sid, [
    'reason',
    oneOf('periodic', 'reconnection', 'permissions_changed'),
  ]),
  session_end: only(sid, ['reason', oneOf(...END_REASONS)]),
  error: {
    required: [
      ['code', errcode],
      ['trace_id', trace],
    ],
    optional: [sid],
  },
} as const satisfies Record<string, MessageSchema>;

export type MessageType = keyof typeof MESSAGES;

type Role = 'agent' | 'operator';
type Sid = { session_id: string };

export type SignalingMessage =
  | { type: 'hello'; protocol_version: number; role: Role }
  | { type: 'hello_ack'; protocol_version: number }
  | ({ type: 'operator_auth_challenge'; server_nonce: string } & Sid)
  | { type: 'operator_auth'; token: string; proof: string }
  | ({ type: 'operator_auth_ok' } & Sid)
  | ({ type: 'session_request'; scope: 'host' | 'quick_support'; public_id?: string } & Sid)
  | ({ type: 'authorization_challenge'; nonce_agent: string } & Sid)
  | ({ type: 'authorization'; cose_sign1: string } & Sid)
  | ({ type: 'sdp_offer'; sdp: string; nonce_operator: string } & Sid)
  | ({ type: 'sdp_answer'; sdp: string; nonce_agent: string } & Sid)
  | ({ type: 'session_context'; role: Role; cose_sign1: string } & Sid)
  | ({
      type: 'ice_candidate';
      candidate: string;
      sdp_mid: string | null;
      sdp_mline_index: number | null;
    } & Sid)
  | ({ type: 'consent'; decision: 'accepted' | 'rejected'; accepted_permissions: string[] } & Sid)
  | ({ type: 'pake'; role: Role; seq: number; payload: string; nonce_operator?: string } & Sid)
  | ({ type: 'pake_result'; cose_sign1: string } & Sid)
  | ({ type: 'pake_failed' } & Sid)
  | ({
      type: 'reauthorization_required';
      reason: 'periodic' | 'reconnection' | 'permissions_changed';
    } & Sid)
  | ({ type: 'session_end'; reason: EndReason } & Sid)
  | { type: 'error'; code: string; trace_id: string; session_id?: string };

export type MessageOf<T extends MessageType> = Extract<SignalingMessage, { type: T }>;
