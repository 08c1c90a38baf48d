// The account-side service clients, built on the JSON request helper.
import { JsonRequester, type FetchFn } from './api/json-requester';
import { ApiError } from './api/problem';
import {
  isAuthSession,
  isMfaChallenge,
  isTenantMembership,
  isTotpEnrollment,
  type AuthSession,
  type MfaChallenge,
  type TenantMembership,
  type TotpEnrollment,
} from './api/records';

export interface AccountClientOptions {
  baseUrl?: string;
  locale?: () => string | undefined;
  fetch?: FetchFn;
}

function expect<T>(value: unknown, check: (v: unknown) => v is T): T {
  if (!check(value)) throw new ApiError(502);
  return value;
}

export class AuthClient {
  private readonly http: JsonRequester;

  constructor(options: AccountClientOptions = {}) {
    this.http = new JsonRequester(options);
  }

  async register(body: unknown): Promise<void> {
    await this.http.request('POST', '/v1/auth/registrations', { body });
  }

  async login(body: { email: string; password: string }): Promise<AuthSession | MfaChallenge> {
    const answer = await this.http.request('POST', '/v1/auth/login', { body });
    return expect(answer, (v): v is AuthSession | MfaChallenge => isAuthSession(v) || isMfaChallenge(v));
  }

  async verifyMfa(body: { mfa_challenge_id: string; method: string; proof: string }): Promise<AuthSession> {
    return expect(await this.http.request('POST', '/v1/auth/mfa/verifications', { body }), isAuthSession);
  }

  async renew(refreshToken: string, body: Record<string, unknown> = {}): Promise<AuthSession> {
    const answer = await this.http.request('POST', '/v1/auth/tokens/renewals', { body, bearer: refreshToken });
    return expect(answer, isAuthSession);
  }

  async revoke(accessToken: string, refreshToken: string): Promise<void> {
    await this.http.request('POST', '/v1/auth/tokens/revocations', {
      body: { refresh_token: refreshToken },
      bearer: accessToken,
    });
  }
}

export interface AccountApi {
  register(body: unknown): Promise<void>;
  verifyEmail(token: string): Promise<void>;
  listTenants(accessToken: string): Promise<TenantMembership[]>;
  createTenant(accessToken: string, body: unknown, key: string): Promise<TenantMembership>;
  startTotpEnrollment(accessToken: string): Promise<TotpEnrollment>;
  confirmTotpEnrollment(accessToken: string, body: unknown): Promise<void>;
}

export class AccountClient implements AccountApi {
  private readonly http: JsonRequester;

  constructor(options: AccountClientOptions = {}) {
    this.http = new JsonRequester(options);
  }

  async register(body: unknown): Promise<void> {
    await this.http.request('POST', '/v1/auth/registrations', { body });
  }

  async verifyEmail(token: string): Promise<void> {
    await this.http.request('POST', '/v1/auth/email-verifications', { body: { verification_token: token } });
  }

  async listTenants(accessToken: string): Promise<TenantMembership[]> {
    const answer = await this.http.request('GET', '/v1/auth/contratantes', { bearer: accessToken });
    const items = (answer as { items?: unknown } | undefined)?.items;
    if (typeof answer !== 'object' || answer === null || !Array.isArray(items) || !items.every(isTenantMembership)) {
      throw new ApiError(502);
    }
    return items;
  }

  async createTenant(accessToken: string, body: unknown, key: string): Promise<TenantMembership> {
    const answer = await this.http.request('POST', '/v1/auth/contratantes', {
      body,
      bearer: accessToken,
      headers: { 'Idempotency-Key': key },
    });
    return expect(answer, isTenantMembership);
  }

  async startTotpEnrollment(accessToken: string): Promise<TotpEnrollment> {
    const answer = await this.http.request('POST', '/v1/auth/mfa/totp-enrollments', { body: {}, bearer: accessToken });
    return expect(answer, isTotpEnrollment);
  }

  async confirmTotpEnrollment(accessToken: string, body: unknown): Promise<void> {
    await this.http.request('POST', '/v1/auth/mfa/totp-enrollments/confirmations', { body, bearer: accessToken });
  }
}

/** Stands in when no account API is configured: every operation fails at once with 503. */
export class UnavailableAccountClient implements AccountApi {
  private fail(): Promise<never> {
    return Promise.reject(new ApiError(503));
  }
  register = () => this.fail();
  verifyEmail = () => this.fail();
  listTenants = () => this.fail();
  createTenant = () => this.fail();
  startTotpEnrollment = () => this.fail();
  confirmTotpEnrollment = () => this.fail();
}
