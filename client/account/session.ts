// Reading the access token's claims. The client never verifies them: the
// service does, and the remote-session documents are checked on their own.

const ID_22 = /^[A-Za-z0-9_-]{21}[AQgw]$/;

export function tokenClaims(accessToken: string | undefined | null): Record<string, unknown> | undefined {
  if (!accessToken) return undefined;
  const parts = accessToken.split('.');
  const middle = parts[1];
  if (parts.length < 2 || !middle) return undefined;
  try {
    const base64 = middle.replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const text = atob(padded);
    const claims: unknown = JSON.parse(text);
    return typeof claims === 'object' && claims !== null && !Array.isArray(claims)
      ? (claims as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

/** The sign-in's subject named by the token, if any. */
export function subjectOfToken(accessToken: string | undefined | null): string | undefined {
  const value = tokenClaims(accessToken)?.sub;
  return typeof value === 'string' ? value : undefined;
}

/** The selected customer account named by the token, if any. */
export function tenantIdOfToken(accessToken: string | undefined | null): string | undefined {
  const value = tokenClaims(accessToken)?.tenant_id;
  return typeof value === 'string' && ID_22.test(value) ? value : undefined;
}
