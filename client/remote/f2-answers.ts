// The exact shapes of the session API's answers.
import { base64urlDecodeExact, base64urlEncode } from '../signing';
import { F2Error, type F5ProtocolError } from './errors';
import { checkSignalingUrl } from './f5-url';
import { SignalingGrant } from './grant';
import { isJsonObject, type Answer } from './http';

/** The answer to a session request, as received. */
export interface SessaoSolicitada {
  sessionId: Uint8Array;
  state: string;
  expiresAt?: string;
  signaling?: SignalingGrant;
}

const SESSION_MEMBERS = ['session_id', 'state', 'expires_at', 'signaling'];
const GRANT_MEMBERS = ['url', 'token', 'expires_at'];

/** Missing members first (in the given order), then the first member not allowed. */
function checkMembers(
  status: number,
  value: Record<string, unknown>,
  required: string[],
  allowed: string[],
): void {
  for (const name of required) {
    if (!Object.hasOwn(value, name)) throw new F2Error(status, undefined, `resposta sem ${name}`);
  }
  for (const name of Object.keys(value)) {
    if (!allowed.includes(name))
      throw new F2Error(status, undefined, `resposta com campo inesperado ${name}`);
  }
}

export function readSessaoSolicitada(answer: Answer): SessaoSolicitada {
  const { status, body } = answer;
  const malformed = () => new F2Error(status, undefined, 'SessaoSolicitada malformada');
  if (!isJsonObject(body)) throw malformed();
  checkMembers(status, body, ['session_id', 'state'], SESSION_MEMBERS);
  const { session_id: id, state } = body;
  if (typeof id !== 'string' || typeof state !== 'string') throw malformed();
  const sessionId = base64urlDecodeExact(id, 16);
  const result: SessaoSolicitada = { sessionId, state };
  // An expiry that is not a text is dropped: it is informative only.
  if (typeof body.expires_at === 'string') result.expiresAt = body.expires_at;
  if (Object.hasOwn(body, 'signaling'))
    result.signaling = readGrant(answer, body.signaling, sessionId);
  return result;
}

/** A grant from a session or signaling-token answer, for the session `sessionId`. */
export function readGrant(answer: Answer, value: unknown, sessionId: Uint8Array): SignalingGrant {
  const { status } = answer;
  if (!answer.noStore)
    throw new F2Error(status, undefined, 'resposta com token sem Cache-Control: no-store');
  const malformed = () => new F2Error(status, undefined, 'sinalização malformada');
  if (!isJsonObject(value)) throw malformed();
  checkMembers(status, value, GRANT_MEMBERS, GRANT_MEMBERS);
  const { url, token, expires_at: expiresAt } = value;
  if (typeof url !== 'string' || typeof token !== 'string' || typeof expiresAt !== 'string')
    throw malformed();
  try {
    checkSignalingUrl(url, base64urlEncode(sessionId));
  } catch (e) {
    // Terminal: the signaling client gives up on a grant outside the URL
    // contract, and this check meets a fresh grant before its handshake does.
    throw new F2Error(status, undefined, (e as F5ProtocolError).message, true);
  }
  const bytes = base64urlDecodeExact(token, 32);
  try {
    return new SignalingGrant(url, expiresAt, bytes);
  } finally {
    bytes.fill(0); // the grant keeps its own copy, which its taker overwrites
  }
}
