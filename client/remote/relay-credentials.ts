// The relay-credential API (F7): the session authorization itself is the
// credential that buys short-lived STUN/TURN servers.
import { base64urlEncode, normalizeAudience } from '../signing';
import { systemClock, type Clock } from './clock';
import { TurnError } from './errors';
import { isJsonObject, platformFetch, strictInit, type FetchFn } from './http';

export interface RelayServer {
  urls: string[];
  username?: string;
  credential?: string;
}

export interface RelayGrant {
  iceServers: RelayServer[];
  expiresAtMs: number;
}

export interface RelayCredentialOptions {
  timeoutMs?: number;
  fetch?: FetchFn;
  clock?: Clock;
}

export const F7_TIMEOUT_MS = 10_000;
const AUTHZ_TEXT = /^[A-Za-z0-9_-]{16,8192}$/;
const SERVER_URL = /^(stun|turn|turns):[^\s]{1,507}$/;
const EXPIRY = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?Z$/;
const SERVER_MEMBERS = ['urls', 'username', 'credential'];

const bad = (what: string) => new TurnError(200, `F7: ${what}`);

/** Milliseconds since the epoch, or undefined unless the text names a real instant (no 30 February). */
export function parseExpiry(text: string): number | undefined {
  const m = EXPIRY.exec(text);
  if (!m) return undefined;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  const date = new Date(0);
  date.setUTCFullYear(y, mo - 1, d);
  date.setUTCHours(h, mi, s, 0);
  // Out-of-range fields roll over into another instant, which then reads back differently.
  if (date.toISOString().slice(0, 19) !== text.slice(0, 19)) return undefined;
  const fraction = m[7] ? Math.floor(Number(`0${m[7]}`) * 1000) : 0;
  return date.getTime() + fraction;
}

const shortText = (v: unknown) => typeof v === 'string' && v.length <= 512;

function readServer(entry: unknown): RelayServer {
  if (!isJsonObject(entry)) throw bad('servidor');
  if (Object.keys(entry).some((k) => !SERVER_MEMBERS.includes(k)))
    throw bad('campo desconhecido no servidor');
  const { urls, username, credential } = entry;
  if (
    !Array.isArray(urls) ||
    urls.length < 1 ||
    urls.length > 16 ||
    !urls.every((u) => typeof u === 'string' && SERVER_URL.test(u))
  ) {
    throw bad('urls');
  }
  const server: RelayServer = { urls: [...(urls as string[])] };
  if (Object.hasOwn(entry, 'username')) {
    if (!shortText(username)) throw bad('username');
    server.username = username as string;
  }
  if (Object.hasOwn(entry, 'credential')) {
    if (!shortText(credential)) throw bad('credential');
    server.credential = credential as string;
  }
  return server;
}

/** The relay grant in an F7 answer body, or a TurnError 200 naming what failed. */
export function readRelayGrant(body: unknown): RelayGrant {
  if (!isJsonObject(body)) throw bad('corpo');
  if (Object.keys(body).some((k) => k !== 'ice_servers' && k !== 'expires_at'))
    throw bad('campo desconhecido');
  const servers = body.ice_servers;
  if (!Array.isArray(servers) || servers.length < 1 || servers.length > 16)
    throw bad('ice_servers');
  const iceServers = servers.map(readServer);
  const expiresAtMs =
    typeof body.expires_at === 'string' ? parseExpiry(body.expires_at) : undefined;
  if (expiresAtMs === undefined) throw bad('expires_at');
  return { iceServers, expiresAtMs };
}

export class RelayCredentialClient {
  private readonly base: string;
  private readonly timeoutMs: number;
  private readonly fetchFn: FetchFn;
  private readonly clock: Clock;

  constructor(apiOrigin: string, options: RelayCredentialOptions = {}) {
    this.base = normalizeAudience(apiOrigin);
    this.timeoutMs = options.timeoutMs ?? F7_TIMEOUT_MS;
    this.fetchFn = options.fetch ?? platformFetch;
    this.clock = options.clock ?? systemClock;
  }

  async credentials(sessionId: Uint8Array, sessionAuthz: string): Promise<RelayGrant> {
    if (!AUTHZ_TEXT.test(sessionAuthz)) throw new TurnError(undefined, 'session-authz inválida');
    const headers = new Headers({
      Authorization: `Bearer ${sessionAuthz}`,
      'Content-Type': 'application/json',
    });
    const body = JSON.stringify({ session_id: base64urlEncode(sessionId) });
    const aborter = new AbortController();
    const cancel = this.clock.after(this.timeoutMs, () => aborter.abort());
    let status: number;
    let text: string;
    try {
      const response = await this.fetchFn(
        `${this.base}/v1/turn/credentials`,
        strictInit('POST', headers, body, aborter.signal),
      );
      status = response.status;
      if (status !== 200) throw new TurnError(status, `F7 respondeu ${status}`);
      text = await response.text();
    } catch (e) {
      if (e instanceof TurnError) throw e;
      throw new TurnError(undefined, 'F7 inacessível');
    } finally {
      cancel();
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new TurnError(200, 'F7: JSON inválido');
    }
    return readRelayGrant(parsed);
  }
}
