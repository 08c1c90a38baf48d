// The authorization-key directory: fetches the root-signed key list, keeps it
// in memory, refreshes it daily or when an unknown key id shows up (at most
// once per 30 s), and verifies session authorizations against it. It only
// moves forward: a list issued before the newest one installed, or as old with
// other content, is refused, so a recorded list cannot bring a retired key back.
import { sha256 } from '@noble/hashes/sha2.js';
import { base64urlDecode, base64urlEncode } from './base64url';
import { parseSign1 } from './cose';
import { ProtocolError } from './errors';
import { findAuthzKey, verifyAuthzKeyList, type AuthzKeyList } from './keylist';
import { verifySessionAuthz, type VerifiedSessionAuthz } from './session-authz';

export const LIST_MAX_AGE_MS = 86_400_000;
export const FORCED_REFRESH_SPACING_MS = 30_000;
/**
 * A session's event loop waits for the list: a service that accepts the request and
 * never answers must not hold its deadlines and its end button with it.
 */
export const LIST_REQUEST_LIMIT_MS = 10_000;

export async function fetchSignedKeyList(
  apiOrigin: string,
  fetchFn: typeof fetch = (input, init) => globalThis.fetch(input, init),
  limitMs = LIST_REQUEST_LIMIT_MS,
): Promise<Uint8Array> {
  const response = await fetchFn(`${apiOrigin}/v1/auth/authz-keys`, {
    headers: { Accept: 'application/json' },
    credentials: 'omit',
    cache: 'no-store',
    redirect: 'error',
    signal: AbortSignal.timeout(limitMs),
  });
  if (response.status !== 200) throw new Error(`authz-keys: HTTP ${response.status}`);
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  const signed = (body as { signed_list?: unknown } | undefined)?.signed_list;
  if (typeof body !== 'object' || body === null || Array.isArray(body) || typeof signed !== 'string') {
    throw new Error('authz-keys sem signed_list');
  }
  return base64urlDecode(signed);
}

/** The newest list installed: its issue time and the SHA-256 of its payload (base64url). */
export interface ListMark {
  iat: number;
  digest: string;
}

/** Where the newest mark outlives the application; it is no secret. */
export interface ListMarkStore {
  read(): ListMark | undefined;
  write(mark: ListMark): void;
}

/** Whether a list with `next` may replace what `newest` marks: never an older one, nor another of the same age. */
export function movesForward(newest: ListMark | undefined, next: ListMark): boolean {
  if (!newest) return true;
  return next.iat > newest.iat || (next.iat === newest.iat && next.digest === newest.digest);
}

const memoryOnly: ListMarkStore = { read: () => undefined, write: () => {} };

export class AuthzKeyDirectory {
  private current: { list: AuthzKeyList; fetchedAt: number } | undefined;
  private lastAttempt: number | undefined;
  private newest: ListMark | undefined;

  constructor(
    private readonly root: Uint8Array,
    private readonly fetchList: () => Promise<Uint8Array>,
    private readonly monotonic: () => number = () => performance.now(),
    private readonly marks: ListMarkStore = memoryOnly,
  ) {
    this.newest = readMark(marks);
  }

  /** True when a new list was installed; never fails. */
  async refresh(now: number, forced: boolean): Promise<boolean> {
    const t = this.monotonic();
    if (forced && this.lastAttempt !== undefined && t - this.lastAttempt < FORCED_REFRESH_SPACING_MS) return false;
    this.lastAttempt = t;
    try {
      const envelope = await this.fetchList();
      const list = verifyAuthzKeyList(envelope, this.root, now);
      const mark = { iat: list.iat, digest: base64urlEncode(sha256(parseSign1(envelope).payload)) };
      // Another window of the application may have installed a newer list meanwhile.
      const stored = readMark(this.marks);
      const newest = newer(this.newest, stored);
      if (!movesForward(newest, mark)) return false;
      this.current = { list, fetchedAt: t };
      this.newest = mark;
      // Also when the store lost it (cleared, or an earlier write failed).
      if (stored?.iat !== mark.iat || stored.digest !== mark.digest) writeMark(this.marks, mark);
      return true;
    } catch {
      return false;
    }
  }

  /** Called when a session attempt starts: with no list, the service is always asked. */
  async ensureFresh(now: number): Promise<void> {
    await this.freshen(now, false);
  }

  private async freshen(now: number, spaced: boolean): Promise<void> {
    const t = this.monotonic();
    if (this.current) {
      if (t - this.current.fetchedAt >= LIST_MAX_AGE_MS) await this.refresh(now, false);
      return;
    }
    // Inside `verify` a failing service is not asked again within the spacing:
    // an authorization arriving right after a failed start-of-attempt fetch
    // fails at once instead of fetching twice.
    if (spaced && this.lastAttempt !== undefined && t - this.lastAttempt < FORCED_REFRESH_SPACING_MS) return;
    await this.refresh(now, false);
  }

  async verify(envelope: Uint8Array, audience: string, now: number): Promise<VerifiedSessionAuthz> {
    await this.freshen(now, true);
    const attempt = () => {
      if (!this.current) throw new ProtocolError('cose_kid', 'lista de chaves indisponível');
      return verifySessionAuthz(envelope, this.current.list, audience, now);
    };
    try {
      return attempt();
    } catch (first) {
      let kid: Uint8Array;
      try {
        kid = parseSign1(envelope).kid;
      } catch {
        throw first;
      }
      // A bad signature by a known, active key never causes a refresh.
      if (this.current && findAuthzKey(this.current.list, kid, now)) throw first;
      if (await this.refresh(now, true)) return attempt();
      throw first;
    }
  }
}

function newer(a: ListMark | undefined, b: ListMark | undefined): ListMark | undefined {
  if (!a) return b;
  if (!b) return a;
  return b.iat > a.iat ? b : a;
}

/** A mark that cannot be read counts as none: the in-memory one still holds for this run. */
function readMark(store: ListMarkStore): ListMark | undefined {
  try {
    const mark = store.read();
    return mark && Number.isSafeInteger(mark.iat) && typeof mark.digest === 'string' ? mark : undefined;
  } catch {
    return undefined;
  }
}

function writeMark(store: ListMarkStore, mark: ListMark): void {
  try {
    store.write(mark);
  } catch {
    // storage full or refused: this run still remembers it
  }
}
