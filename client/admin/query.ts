// Paths and query strings of the customer-account API.
import { TenantApiError } from './tenant-transport';

/**
 * One identifier as one path segment. "." and ".." would be read as dot
 * segments by the URL parser (encoded or not) and address another resource,
 * and an empty one would merge two segments: none of them can name anything,
 * so they fail like an unknown identifier without a request.
 */
export function segment(id: string): string {
  if (id === '' || id === '.' || id === '..') throw new TenantApiError(404, 'nao_encontrado');
  return encodeURIComponent(id);
}

/** A path template whose every interpolated value is an identifier segment. */
export function path(strings: TemplateStringsArray, ...ids: string[]): string {
  return strings.reduce((joined, literal, i) => joined + segment(ids[i - 1]!) + literal);
}

/**
 * Appends the parameters that hold a non-empty text, in the order given; with
 * none left the path gets no "?". Spaces become %20, never "+": an opaque
 * cursor must come back to the service byte for byte.
 */
export function withQuery(
  base: string,
  params: Readonly<Record<string, string | null | undefined>>,
): string {
  const pairs = Object.entries(params)
    .filter((entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1] !== '')
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`);
  return pairs.length === 0 ? base : `${base}?${pairs.join('&')}`;
}
