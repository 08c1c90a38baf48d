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
