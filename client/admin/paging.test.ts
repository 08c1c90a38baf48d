import { describe, expect, it } from 'vitest';
import { afterFailure, applyPage, EMPTY_PAGED, type Paged } from './paging';

const shown: Paged<string> = { items: ['a', 'b'], next: 'c1' };

describe('applyPage', () => {
  it.each([
    {
      name: 'a later page is appended',
      cursor: 'c1',
      page: { items: ['c'], nextCursor: 'c2' },
      paged: { items: ['a', 'b', 'c'], next: 'c2' },
    },
    {
      name: 'the last page ends the paging',
      cursor: 'c1',
      page: { items: ['c'], nextCursor: null },
      paged: { items: ['a', 'b', 'c'], next: null },
    },
    {
      name: 'the first page replaces the list',
      cursor: null,
      page: { items: ['x'], nextCursor: 'n1' },
      paged: { items: ['x'], next: 'n1' },
    },
    {
      name: 'an empty first page empties it',
      cursor: null,
      page: { items: [], nextCursor: null },
      paged: { items: [], next: null },
    },
  ])('$name', ({ cursor, page, paged }) => {
    expect(applyPage(shown, page, cursor)).toEqual(paged);
    expect(shown).toEqual({ items: ['a', 'b'], next: 'c1' });
  });

  it('starts from nothing', () => {
    expect(applyPage(EMPTY_PAGED, { items: ['a'], nextCursor: null }, null)).toEqual({
      items: ['a'],
      next: null,
    });
  });
});

describe('afterFailure', () => {
  it.each([
    { name: 'a failed first page keeps the items but not their cursor', cursor: null, next: null },
    { name: 'a failed later page keeps its cursor to try again', cursor: 'c1', next: 'c1' },
  ])('$name', ({ cursor, next }) => {
    expect(afterFailure(shown, cursor)).toEqual({ items: ['a', 'b'], next });
  });
});
