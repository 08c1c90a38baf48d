// Requests of the remote-session APIs: no cookies or ambient credentials, no
// cache, no redirect followed, no referrer; the answer read whole as text.

export type FetchFn = typeof fetch;

export const platformFetch: FetchFn = (input, init) => globalThis.fetch(input, init);

export interface Answer {
  status: number;
  /** The parsed JSON body; undefined when it is empty or not JSON. */
  body: unknown;
  noStore: boolean;
  /** `Retry-After` in milliseconds, when it is a number of seconds. */
  retryAfterMs: number | undefined;
}

export const isJsonObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The strict request options shared by both APIs. */
export function strictInit(
  method: string,
  headers: Headers,
  body: string | undefined,
  signal?: AbortSignal,
): RequestInit {
  return {
    method,
    headers,
    credentials: 'omit',
    cache: 'no-store',
    redirect: 'error',
    referrerPolicy: 'no-referrer',
    ...(body !== undefined ? { body } : {}),
    ...(signal ? { signal } : {}),
  };
}

/** The directive names of a Cache-Control value, in lower case; quoted arguments may hold commas. */
export function cacheDirectives(value: string | null): string[] {
  const names: string[] = [];
  let current = '';
  let quoted = false;
  let escaped = false;
  for (const c of `${value ?? ''},`) {
    if (c === ',' && !quoted) {
      names.push(current.split('=')[0]!.trim().toLowerCase());
      current = '';
      continue;
    }
    current += c;
    if (escaped) escaped = false;
    else if (quoted && c === '\\') escaped = true;
    else if (c === '"') quoted = !quoted;
  }
  return names;
}

/** Seconds as a plain decimal number; an HTTP date or anything else gives no delay. */
export function retryAfterMs(value: string | null): number | undefined {
  if (value === null || !/^\d+(\.\d+)?$/.test(value)) return undefined;
  const ms = Number(value) * 1000;
  return Number.isFinite(ms) ? ms : undefined;
}

export async function readAnswer(response: Response): Promise<Answer> {
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    // empty or not JSON: no body
  }
  return {
    status: response.status,
    body,
    noStore: cacheDirectives(response.headers.get('Cache-Control')).includes('no-store'),
    retryAfterMs: retryAfterMs(response.headers.get('Retry-After')),
  };
}
