// A signaling grant: the URL and expiry of one connection attempt and its
// single-use token. The token lives outside the object, so neither
// serialization nor a debugger's view of the grant can show it.
import { F5ProtocolError } from './errors';

export const REDACTED = '[redigido]';

const tokens = new WeakMap<SignalingGrant, Uint8Array>();

export class SignalingGrant {
  readonly url: string;
  /** The expiry text of the API answer; kept, not checked. */
  readonly expiresAt: string;

  constructor(url: string, expiresAt: string, token: Uint8Array) {
    this.url = url;
    this.expiresAt = expiresAt;
    tokens.set(this, token.slice());
  }

  /** The 32 token bytes, once; the caller overwrites them when done. */
  takeToken(): Uint8Array {
    const token = tokens.get(this);
    if (!token) throw new F5ProtocolError('token de sinalização já usado');
    tokens.delete(this);
    return token;
  }

  toJSON(): { url: string; expiresAt: string; token: string } {
    return { url: this.url, expiresAt: this.expiresAt, token: REDACTED };
  }

  toString(): string {
    return `SignalingGrant(${JSON.stringify(this)})`;
  }
}
