// Signed documents and keys: every name other subsystems use comes from here.
export { ProtocolError } from './errors';
export { base64urlDecode, base64urlDecodeExact, base64urlEncode } from './base64url';
export { compareUtf8, concatBytes, constantTimeEqual, indexOfBytes, utf8 } from './bytes';
export { Tagged, encodeDeterministic, type CborValue } from './cbor';
export { decodeDeterministic, type DecodeOptions } from './cbor-decode';
export { DOMAINS, LABELS, externalAad, isCanonicalAudience, normalizeAudience, type DomainKey } from './domains';
export { verifyEd25519Strict } from './ed25519';
export {
  keyId,
  parseSign1,
  protectedHeader,
  sigStructure,
  signSign1,
  verifySign1,
  type ParsedSign1,
  type Signer,
  type SigningContext,
} from './cose';
export {
  operatorAuthProofPayload,
  operatorRequestPayload,
  signOperatorAuthProof,
  signOperatorRequest,
  signSignalingTokenProof,
  signalingTokenProofPayload,
  type OperatorAuthProofFields,
  type OperatorRequestFields,
  type SignalingTokenProofFields,
} from './operator-docs';
export { decodeSessionAuthz, verifySessionAuthz, type SessionAuthz, type VerifiedSessionAuthz } from './session-authz';
export {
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
export {
  UnsupportedKeyError,
  indexedDbKeyStore,
  loadOrCreateOperatorKey,
  probeKeySupport,
  type KeyStore,
  type UnsupportedReason,
} from './keystore';
export { findAuthzKey, verifyAuthzKeyList, type AuthzKeyList } from './keylist';
export { AuthzKeyDirectory, fetchSignedKeyList, movesForward, type ListMark, type ListMarkStore } from './directory';
