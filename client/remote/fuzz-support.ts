// Test support for the property tests over the remote-session readers: every
// signaling message the schema admits, field by field.
import fc from 'fast-check';
import { base64urlEncode } from '../signing';
import { END_REASONS, type MessageType, type SignalingMessage } from './f5-schema';

const sized = (n: number) => fc.uint8Array({ minLength: n, maxLength: n }).map(base64urlEncode);
const id16 = sized(16);
const id32 = sized(32);
const b64 = (max: number) =>
  fc
    .uint8Array({ minLength: 1, maxLength: Math.min(Math.floor((max * 3) / 4), 200) })
    .map(base64urlEncode);
const uint = fc.oneof(fc.nat(100), fc.maxSafeNat());
const posint = fc.oneof(
  fc.integer({ min: 1, max: 3 }),
  fc.integer({ min: 1, max: Number.MAX_SAFE_INTEGER }),
);
const perm = fc.stringMatching(/^[a-z][a-z0-9_]{0,31}$/);
const role = fc.constantFrom('agent' as const, 'operator' as const);
/** Code points, never a lone surrogate. */
const text = (min: number, max: number) =>
  fc.string({ unit: 'binary', minLength: min, maxLength: Math.min(max, 40) });

const arbitraries: {
  [T in MessageType]: fc.Arbitrary<Omit<Extract<SignalingMessage, { type: T }>, 'type'>>;
} = {
  hello: fc.record({ protocol_version: posint, role }),
  hello_ack: fc.record({ protocol_version: posint }),
  operator_auth_challenge: fc.record({ session_id: id16, server_nonce: id32 }),
  operator_auth: fc.record({ token: id32, proof: b64(1024) }),
  operator_auth_ok: fc.record({ session_id: id16 }),
  session_request: fc.record(
    {
      session_id: id16,
      scope: fc.constantFrom('host' as const, 'quick_support' as const),
      public_id: fc.stringMatching(/^[0-9]{9,16}$/),
    },
    { requiredKeys: ['session_id', 'scope'] },
  ),
  authorization_challenge: fc.record({ session_id: id16, nonce_agent: id16 }),
  authorization: fc.record({ session_id: id16, cose_sign1: b64(8192) }),
  sdp_offer: fc.record({ session_id: id16, sdp: text(1, 65536), nonce_operator: id16 }),
  sdp_answer: fc.record({ session_id: id16, sdp: text(1, 65536), nonce_agent: id16 }),
  session_context: fc.record({ session_id: id16, role, cose_sign1: b64(8192) }),
  ice_candidate: fc.record({
    session_id: id16,
    candidate: text(0, 1024),
    sdp_mid: fc.option(text(0, 64), { nil: null }),
    sdp_mline_index: fc.option(uint, { nil: null }),
  }),
  consent: fc.record({
    session_id: id16,
    decision: fc.constantFrom('accepted' as const, 'rejected' as const),
    accepted_permissions: fc.array(perm, { maxLength: 4 }),
  }),
  pake: fc.record(
    { session_id: id16, role, seq: uint, payload: b64(512), nonce_operator: id16 },
    { requiredKeys: ['session_id', 'role', 'seq', 'payload'] },
  ),
  pake_result: fc.record({ session_id: id16, cose_sign1: b64(8192) }),
  pake_failed: fc.record({ session_id: id16 }),
  reauthorization_required: fc.record({
    session_id: id16,
    reason: fc.constantFrom(
      'periodic' as const,
      'reconnection' as const,
      'permissions_changed' as const,
    ),
  }),
  session_end: fc.record({ session_id: id16, reason: fc.constantFrom(...END_REASONS) }),
  error: fc.record(
    {
      code: fc.stringMatching(/^[a-z][a-z0-9_]{0,20}(\.[a-z][a-z0-9_]{0,20}){0,2}$/),
      trace_id: fc.stringMatching(/^[A-Za-z0-9_-]{8,64}$/),
      session_id: id16,
    },
    { requiredKeys: ['code', 'trace_id'] },
  ),
};

/** A valid message of the given type. */
export const messageOf = <T extends MessageType>(
  type: T,
): fc.Arbitrary<Extract<SignalingMessage, { type: T }>> =>
  (arbitraries[type] as fc.Arbitrary<object>).map(
    (fields) => ({ type, ...fields }) as Extract<SignalingMessage, { type: T }>,
  );

/** A valid message of any type. */
export const anyMessage: fc.Arbitrary<SignalingMessage> = fc.oneof(
  ...(Object.keys(arbitraries) as MessageType[]).map(
    (t) => messageOf(t) as fc.Arbitrary<SignalingMessage>,
  ),
);
