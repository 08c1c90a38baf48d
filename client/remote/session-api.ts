// The session API (F2): host-session requests, reading and cancelling a
// session, and fresh signaling grants. Requests that create or resume access
// carry a proof signed with the operator key beside the access token.
import {
  base64urlEncode,
  compareUtf8,
  normalizeAudience,
  signOperatorRequest,
  signSignalingTokenProof,
} from '../signing';
import { sleep, systemClock, type Clock } from './clock';
import { F2Error } from './errors';
import { readGrant, readSessaoSolicitada } from './f2-answers';
import type { SignalingGrant } from './grant';
import {
  isJsonObject,
  platformFetch,
  readAnswer,
  strictInit,
  type Answer,
  type FetchFn,
} from './http';
import type { OperatorIdentity } from './identity';

export type AccessMode = 'supervised' | 'unattended';

export interface HostSessionRequest {
  deviceId: Uint8Array;
  permissions: readonly string[];
  accessMode: AccessMode;
}

export interface HostSession {
  sessionId: Uint8Array;
  operatorRequestId: Uint8Array;
  state: string;
  expiresAt?: string;
  signaling?: SignalingGrant;
  /** The permissions as asked for: without repetition, sorted by their UTF-8 bytes. */
  permissions: string[];
}

export interface SessionApiOptions {
  fetch?: FetchFn;
  clock?: Clock;
  random?: (n: number) => Uint8Array;
  /** Each request is abandoned after this long (ms). */
  timeoutMs?: number;
}

export const MAX_REQUESTS = 3;
export const RETRY_DEFAULT_MS = 1000;
export const RETRY_MAX_MS = 5000;
export const F2_TIMEOUT_MS = 10_000;
const IN_PROGRESS = 'requisicao_em_andamento';

const randomBytes = (n: number) => crypto.getRandomValues(new Uint8Array(n));

export function normalizePermissions(permissions: readonly string[]): string[] {
  return [...new Set(permissions)].sort(compareUtf8);
}

function sessionPath(sessionId: Uint8Array): string {
  if (sessionId.length !== 16) throw new F2Error(0, undefined, 'session_id: esperado 16 bytes');
  return `/v1/app/sessions/${base64urlEncode(sessionId)}`;
}

const codeOf = (body: unknown) =>
  isJsonObject(body) && typeof body.code === 'string' ? body.code : undefined;
const failure = (answer: Answer) => new F2Error(answer.status, codeOf(answer.body));

export class SessionApiClient {
  /** The base address, also the audience of the operator's proofs. */
  readonly audience: string;
  private readonly fetchFn: FetchFn;
  private readonly clock: Clock;
  private readonly random: (n: number) => Uint8Array;
  private readonly timeoutMs: number;

  constructor(
    apiOrigin: string,
    private readonly language: () => string | undefined,
    options: SessionApiOptions = {},
  ) {
    this.audience = normalizeAudience(apiOrigin);
    this.fetchFn = options.fetch ?? platformFetch;
    this.clock = options.clock ?? systemClock;
    this.random = options.random ?? randomBytes;
    this.timeoutMs = options.timeoutMs ?? F2_TIMEOUT_MS;
  }

  async startHostSession(
    token: string,
    identity: OperatorIdentity,
    request: HostSessionRequest,
  ): Promise<HostSession> {
    const permissions = normalizePermissions(request.permissions);
    const operatorRequestId = this.random(16);
    const proof = await signOperatorRequest(
      {
        operatorRequestId,
        sub: identity.operatorId,
        audience: this.audience,
        iat: this.clock.unixSeconds(),
        scope: 'host',
        tenantId: identity.tenantId,
        target: request.deviceId,
        accessMode: request.accessMode,
        requestedPermissions: permissions,
      },
      identity.key,
    );
    const body = JSON.stringify({
      operator_request_id: base64urlEncode(operatorRequestId),
      scope: 'host',
      target: { device_id: base64urlEncode(request.deviceId) },
      tenant_id: base64urlEncode(identity.tenantId),
      requested_permissions: permissions,
      access_mode: request.accessMode,
      operator_key: {
        public_key: base64urlEncode(identity.key.publicKey),
        proof: base64urlEncode(proof),
      },
    });
    const key = base64urlEncode(operatorRequestId);

    let answer = await this.send('POST', '/v1/app/sessions', token, body, key);
    // The same body under the same key: the service replays or finishes the one request.
    for (let made = 1; made < MAX_REQUESTS && retriable(answer); made++) {
      await sleep(this.clock, Math.min(answer.retryAfterMs ?? RETRY_DEFAULT_MS, RETRY_MAX_MS));
      answer = await this.send('POST', '/v1/app/sessions', token, body, key);
    }
    if (answer.status !== 202) throw failure(answer);
    const session = readSessaoSolicitada(answer);
    return { ...session, operatorRequestId, permissions };
  }

  async getSession(token: string, sessionId: Uint8Array): Promise<Record<string, unknown>> {
    return objectAnswer(await this.send('GET', sessionPath(sessionId), token), 200);
  }

  /**
   * `keepalive` lets the request outlive the page: a window closing with a
   * session running cancels it on its way out. The request starts before this
   * returns, so it may be called from an unload handler.
   */
  async cancelSession(
    token: string,
    sessionId: Uint8Array,
    options: { keepalive?: boolean } = {},
  ): Promise<Record<string, unknown>> {
    return objectAnswer(
      await this.send(
        'POST',
        `${sessionPath(sessionId)}/cancellation`,
        token,
        '{}',
        undefined,
        options.keepalive,
      ),
      200,
    );
  }

  async signalingToken(
    token: string,
    identity: OperatorIdentity,
    sessionId: Uint8Array,
  ): Promise<SignalingGrant> {
    const path = `${sessionPath(sessionId)}/signaling-token`;
    const requestNonce = this.random(16);
    const proof = await signSignalingTokenProof(
      {
        sessionId,
        sub: identity.operatorId,
        audience: this.audience,
        iat: this.clock.unixSeconds(),
        tenantId: identity.tenantId,
        requestNonce,
      },
      identity.key,
    );
    const body = JSON.stringify({
      tenant_id: base64urlEncode(identity.tenantId),
      request_nonce: base64urlEncode(requestNonce),
      operator_key: {
        public_key: base64urlEncode(identity.key.publicKey),
        proof: base64urlEncode(proof),
      },
    });
    const answer = await this.send('POST', path, token, body);
    const value = objectAnswer(answer, 201);
    if (!Object.hasOwn(value, 'signaling'))
      throw new F2Error(answer.status, undefined, 'resposta sem signaling');
    for (const name of Object.keys(value)) {
      if (name !== 'signaling')
        throw new F2Error(answer.status, undefined, `resposta com campo inesperado ${name}`);
    }
    return readGrant(answer, value.signaling, sessionId);
  }

  private async send(
    method: string,
    path: string,
    token: string,
    body?: string,
    idempotencyKey?: string,
    keepalive = false,
  ): Promise<Answer> {
    const headers = new Headers({ Accept: 'application/json', Authorization: `Bearer ${token}` });
    if (body !== undefined) headers.set('Content-Type', 'application/json');
    if (idempotencyKey !== undefined) headers.set('Idempotency-Key', idempotencyKey);
    const language = this.language();
    if (language) headers.set('Accept-Language', language);
    const aborter = new AbortController();
    const cancel = this.clock.after(this.timeoutMs, () => aborter.abort());
    try {
      return await readAnswer(
        await this.fetchFn(this.audience + path, {
          ...strictInit(method, headers, body, aborter.signal),
          ...(keepalive ? { keepalive } : {}),
        }),
      );
    } catch {
      // No answer: refused, unreachable, redirected or too slow.
      throw new F2Error(0, undefined, 'F2 inacessível');
    } finally {
      cancel();
    }
  }
}

function retriable(answer: Answer): boolean {
  return answer.status === 503 || (answer.status === 409 && codeOf(answer.body) === IN_PROGRESS);
}

function objectAnswer(answer: Answer, expected: number): Record<string, unknown> {
  if (answer.status !== expected || !isJsonObject(answer.body)) throw failure(answer);
  return answer.body;
}
