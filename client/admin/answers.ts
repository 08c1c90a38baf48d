// Readers of the service's answers: each refuses only what its screen could
// not use at all, with the code `erro`, so it shows like any other failure.
import type { ItemList, Page, PairingConfirmation, PairingLookup } from './records';
import { TenantApiError } from './tenant-transport';

const unusable = () => new TenantApiError(502, 'erro');

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** `items` must be an array of objects; what each object holds is the screen's to show. */
export function readItems<T>(answer: unknown): ItemList<T> {
  if (!isRecord(answer) || !Array.isArray(answer.items) || !answer.items.every(isRecord))
    throw unusable();
  return { items: answer.items as T[] };
}

/**
 * A page and its next cursor. An empty cursor counts as none: it could not be
 * sent back (empty parameters are left out), so it would ask for the first page again.
 */
export function readPage<T>(answer: unknown): Page<T> {
  const { items } = readItems<T>(answer);
  const next = (answer as { next_cursor?: unknown }).next_cursor;
  return { items, nextCursor: typeof next === 'string' && next !== '' ? next : null };
}

export function readLookup(answer: unknown): PairingLookup {
  if (!isRecord(answer) || typeof answer.kid !== 'string' || typeof answer.fingerprint !== 'string')
    throw unusable();
  return { kid: answer.kid, fingerprint: answer.fingerprint };
}

/**
 * Any object: by the time it answers, the service has paired the device and
 * closed the code, so refusing an answer for a missing member would report a
 * failure that a retry could only meet as `pareamento_invalido`. A member that
 * is no text, or an empty one, is null and shows as "—".
 */
export function readConfirmation(answer: unknown): PairingConfirmation {
  if (!isRecord(answer)) throw unusable();
  const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
  return { device_id: text(answer.device_id), aceite_ate: text(answer.aceite_ate) };
}
