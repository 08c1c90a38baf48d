// Paged lists: the first page replaces what is shown, a later one is appended.
import type { Page } from './records';

export interface Paged<T> {
  items: readonly T[];
  /** The cursor of the next page, or null after the last. */
  next: string | null;
}

export const EMPTY_PAGED: Paged<never> = { items: [], next: null };

/** `cursor` is the one the page was asked with: none for the first page. */
export function applyPage<T>(shown: Paged<T>, page: Page<T>, cursor: string | null): Paged<T> {
  return {
    items: cursor === null ? page.items : [...shown.items, ...page.items],
    next: page.nextCursor,
  };
}

/**
 * What stays after a failed load. The items stay in view either way. A failed
 * first page drops their next cursor: they may be another query's list (the
 * running-only switch changed), whose cursor must never go out with the new
 * query. A failed later page keeps it, so the same page can be asked again.
 */
export function afterFailure<T>(shown: Paged<T>, cursor: string | null): Paged<T> {
  return cursor === null ? { items: shown.items, next: null } : shown;
}
