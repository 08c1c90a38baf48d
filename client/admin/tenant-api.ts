// Customer-account API client. Without an https API origin it is not configured.
import type { FetchFn } from '../account/api/json-requester';
import type { Locale } from '../core/locales';
import { tenantTransport, type TenantRequest } from './tenant-transport';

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
}
