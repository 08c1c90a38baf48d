// Customer-account API client. Without an https API origin it is not configured.
import type { FetchFn } from '../account/api/json-requester';
import type { Locale } from '../core/locales';
import { TenantApiError, tenantTransport, type TenantRequest } from './tenant-transport';

const segment = (id: string) => encodeURIComponent(id);

export class TenantApi {
  readonly request: TenantRequest;

  constructor(
    readonly apiOrigin: string | undefined,
    readonly locale: () => Locale,
    fetchFn?: FetchFn,
  ) {
    this.request = tenantTransport(apiOrigin, locale, fetchFn);
  }

  get configured(): boolean {
    return this.apiOrigin !== undefined;
  }

  get available(): boolean {
    return this.configured;
  }

  /** The answer's shape is the team screen's to check. */
  listMembers(token: string, tenantId: string): Promise<unknown> {
    return this.request('GET', `/v1/tenants/${segment(tenantId)}/members`, token);
  }

  /** Exchanges a current second-factor code for an elevated access token. */
  async stepUp(token: string, code: string): Promise<string> {
    const answer = await this.request('POST', '/v1/auth/step-up', token, {
      method: 'totp',
      proof: code,
    });
    const elevated = (answer as { access_token?: unknown } | null | undefined)?.access_token;
    if (typeof elevated !== 'string') throw new TenantApiError(502, 'erro');
    return elevated;
  }
}
