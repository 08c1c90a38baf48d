// The contract of a session's signaling URL, checked before anything connects.
import { base64urlEncode, isCanonicalAudience, normalizeAudience } from '../signing';
import { F5ConfigError, F5ProtocolError } from './errors';

export const MAX_SIGNALING_URL = 2048;
export const SIGNALING_PATH = '/v1/signaling/sessions/';

/**
 * Checks `text` as the signaling URL of the session whose id is `sessionIdText`
 * (unpadded base64url); the first failed rule gives its message.
 */
export function checkSignalingUrl(text: string, sessionIdText: string): URL {
  if (text.length > MAX_SIGNALING_URL) throw new F5ProtocolError('URL de sinalização longa demais');
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new F5ProtocolError('URL de sinalização inválida');
  }
  if (
    url.protocol !== 'wss:' ||
    text.includes('?') ||
    text.includes('#') ||
    url.username !== '' ||
    url.password !== '' ||
    url.hostname === ''
  ) {
    throw new F5ProtocolError('URL de sinalização fora do contrato (wss sem consulta/fragmento)');
  }
  if (url.pathname !== SIGNALING_PATH + sessionIdText) {
    throw new F5ProtocolError('URL de sinalização não é a desta sessão');
  }
  return url;
}

/** Checks the URL contract and derives the audience; any failure is a configuration error. */
export function signalingAudience(url: string, sessionId: Uint8Array): string {
  let audience: string;
  try {
    checkSignalingUrl(url, base64urlEncode(sessionId));
    audience = normalizeAudience(url);
  } catch {
    throw new F5ConfigError();
  }
  // A host that normalizes to no canonical audience (an IPv6 literal) could never be signed for.
  if (!isCanonicalAudience(audience)) throw new F5ConfigError();
  return audience;
}
