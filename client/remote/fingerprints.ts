// The DTLS certificate fingerprint of an SDP text: what ties the media path to the
// signed session context, so anything short of one agreed SHA-256 value is refused.
import { PeerError } from './errors';

const PREFIX = 'a=fingerprint:';
const GROUP = /^[0-9a-fA-F]{2}$/;
const SHA256_BYTES = 32;

const fail = (message: string) => new PeerError('fingerprint', message);

function readLine(rest: string): Uint8Array {
  const space = rest.indexOf(' ');
  if (space < 0) throw fail('a=fingerprint malformado');
  const algorithm = rest.slice(0, space);
  if (algorithm.toLowerCase() !== 'sha-256')
    throw fail(`fingerprint DTLS com algoritmo não aceito: ${algorithm}`);
  const groups = rest
    .slice(space + 1)
    .trim()
    .split(':');
  if (groups.length !== SHA256_BYTES || !groups.every((g) => GROUP.test(g)))
    throw fail('a=fingerprint com hex inválido');
  return Uint8Array.from(groups, (g) => parseInt(g, 16));
}

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.every((v, i) => v === b[i]);

/**
 * The 32 bytes every `a=fingerprint:` line of the SDP names, session and media
 * level alike, or a PeerError `fingerprint` naming the first failed check.
 */
export function extractFingerprint(sdp: string): Uint8Array {
  let found: Uint8Array | undefined;
  // A carriage return before the line feed belongs to the break; trimming drops it.
  for (const raw of sdp.split('\n')) {
    const line = raw.trim();
    if (!line.startsWith(PREFIX)) continue;
    const fingerprint = readLine(line.slice(PREFIX.length));
    if (found && !sameBytes(found, fingerprint))
      throw fail('SDP com fingerprints DTLS divergentes');
    found ??= fingerprint;
  }
  if (!found) throw fail('SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)');
  return found;
}
