// What the customer-administration screens share: which notice replaces a
// screen, and how a failure becomes the one message it shows.
import type { Params } from '../core/i18n';
import { TenantApiError } from './tenant-transport';

export type Translate = (key: string, params?: Params) => string;

/** The notice shown instead of the screen, or null when the screen may load. */
export function availabilityNotice(available: boolean, tenantId: string | null): string | null {
  if (!available) return 'tenant.unavailable';
  if (tenantId === null) return 'tenant.noTenant';
  return null;
}

export function failureCode(failure: unknown): string {
  return failure instanceof TenantApiError ? failure.code : 'erro';
}

/**
 * The screen's own message for the code when its catalog has one, else the
 * generic sentence with the code in it, so unknown codes still reach the user.
 * The lookup gives back the key itself only when no catalog holds it.
 */
export function failureText(t: Translate, code: string, prefix?: string): string {
  if (prefix !== undefined) {
    const key = `${prefix}.${code}`;
    const own = t(key);
    if (own !== key) return own;
  }
  return t('tenant.error', { code });
}
