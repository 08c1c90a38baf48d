// What the pages of the remote-session tests run: the real client code of the
// session API, relay credentials and signaling, the operator key store, and
// the stand-in agent.
export { RelayCredentialClient } from '../client/remote/relay-credentials';
export { SessionApiClient } from '../client/remote/session-api';
export { SignalingClient } from '../client/remote/f5-client';
export { readOperatorIdentity } from '../client/remote/identity';
export {
  base64urlDecode,
  base64urlEncode,
  indexedDbKeyStore,
  loadOrCreateOperatorKey,
} from '../client/signing';
export { StandinAgent } from './standin-agent';
