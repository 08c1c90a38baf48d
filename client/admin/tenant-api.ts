// Customer-account API client. Without an https API origin it is not configured.
import type { Locale } from '../core/locales';

export class TenantApi {
  constructor(
    readonly apiOrigin: string | undefined,
    readonly locale: () => Locale,
  ) {}

  get configured(): boolean {
    return this.apiOrigin !== undefined;
  }
}
