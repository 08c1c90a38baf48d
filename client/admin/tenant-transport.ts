// The customer-account transport: bearer and language on every request, no
// shape checks (the operations check their own answers), one error type.
import type { FetchFn } from '../account/api/json-requester';

export class TenantApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string) {
    super(code);
    this.name = 'TenantApiError';
    this.status = status;
    this.code = code;
  }
}

export type TenantRequest = (
  method: string,
  path: string,
  accessToken: string,
  body?: unknown,
) => Promise<unknown>;

export function tenantTransport(
  apiOrigin: string | undefined,
  locale: () => string,
  fetchFn: FetchFn = (input, init) => globalThis.fetch(input, init),
): TenantRequest {
  return async (method, path, accessToken, body) => {
    if (apiOrigin === undefined) throw new TenantApiError(503, 'indisponivel');
    const headers: Record<string, string> = {
      Authorization: `Bearer ${accessToken}`,
      'Accept-Language': locale(),
    };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    let response: Response;
    try {
      response = await fetchFn(apiOrigin + path, {
        method,
        headers,
        credentials: 'omit',
        cache: 'no-store',
        referrerPolicy: 'no-referrer',
        ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      });
    } catch {
      throw new TenantApiError(0, 'rede');
    }
    if (response.status === 204) return undefined;
    let parsed: unknown;
    try {
      parsed = JSON.parse(await response.text());
    } catch {
      parsed = undefined;
    }
    if (response.status < 200 || response.status > 299)
      throw new TenantApiError(response.status, refusalCode(parsed));
    return parsed;
  };
}

/**
 * The refusal's `code` as text. A number is a code written without quotes; a
 * null, object or empty code has no text a message could carry, so it is `erro`.
 */
function refusalCode(body: unknown): string {
  const isObject = typeof body === 'object' && body !== null && !Array.isArray(body);
  const code = isObject ? (body as { code?: unknown }).code : undefined;
  if (typeof code === 'number' || (typeof code === 'string' && code !== '')) return String(code);
  return 'erro';
}
