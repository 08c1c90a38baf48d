// The JSON request helper of the account clients.
import { ApiError, parseProblemDocument } from './problem';

export type FetchFn = typeof fetch;

export interface RequesterOptions {
  baseUrl?: string;
  locale?: () => string | undefined;
  fetch?: FetchFn;
}

export interface RequestOptions {
  body?: unknown;
  bearer?: string;
  headers?: Record<string, string>;
}

export class JsonRequester {
  private readonly base: string;
  private readonly locale: () => string | undefined;
  private readonly fetchFn: FetchFn;

  constructor(options: RequesterOptions = {}) {
    this.base = (options.baseUrl ?? '').replace(/\/+$/, '');
    this.locale = options.locale ?? (() => undefined);
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  }

  /** The parsed JSON body, or undefined for an empty one. Network failures pass through unchanged. */
  async request(method: string, path: string, options: RequestOptions = {}): Promise<unknown> {
    const headers = new Headers({ Accept: 'application/json' });
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
    const hasBody = options.body !== undefined;
    if (hasBody) headers.set('Content-Type', 'application/json');
    const locale = this.locale();
    if (locale) headers.set('Accept-Language', locale);
    if (options.bearer !== undefined) headers.set('Authorization', `Bearer ${options.bearer}`);

    const response = await this.fetchFn(this.base + path, {
      method,
      headers,
      credentials: 'omit',
      cache: 'no-store',
      ...(hasBody ? { body: JSON.stringify(options.body) } : {}),
    });
    const text = await response.text();
    let parsed: unknown;
    if (text !== '') {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = undefined;
      }
    }
    if (response.status < 200 || response.status > 299) {
      throw new ApiError(response.status, parseProblemDocument(parsed));
    }
    return parsed;
  }
}
