// Strict base64url (RFC 4648, section 5, without padding): one text for each
// byte string, so a document can never be re-encoded differently.
import { ProtocolError } from './errors';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const VALUES = new Map([...ALPHABET].map((c, i) => [c, i]));
const SHAPE = /^[A-Za-z0-9_-]*$/;

export function base64urlEncode(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = bytes.length - i;
    const v = (bytes[i]! << 16) | ((n > 1 ? bytes[i + 1]! : 0) << 8) | (n > 2 ? bytes[i + 2]! : 0);
    out += ALPHABET[(v >> 18) & 63]! + ALPHABET[(v >> 12) & 63]!;
    if (n > 1) out += ALPHABET[(v >> 6) & 63]!;
    if (n > 2) out += ALPHABET[v & 63]!;
  }
  return out;
}

export function base64urlDecode(text: string): Uint8Array {
  if (!SHAPE.test(text) || text.length % 4 === 1) {
    throw new ProtocolError('base64url', 'base64url inválido');
  }
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let bits = 0;
  let acc = 0;
  let o = 0;
  for (const c of text) {
    acc = (acc << 6) | VALUES.get(c)!;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  if (base64urlEncode(out) !== text) {
    throw new ProtocolError('base64url', 'base64url não canônico');
  }
  return out;
}

export function base64urlDecodeExact(text: string, length: number): Uint8Array {
  const bytes = base64urlDecode(text);
  if (bytes.length !== length) {
    throw new ProtocolError('base64url', `comprimento ${bytes.length} ≠ ${length}`);
  }
  return bytes;
}
