import { beforeEach, describe, expect, it } from 'vitest';
import { LIST_MARK_PREFIX, localListMarks } from './list-marks';

describe('the key list mark in local storage', () => {
  beforeEach(() => localStorage.clear());

  it('keeps one mark per pinned root, across instances', () => {
    const rootA = new Uint8Array(32).fill(1);
    const rootB = new Uint8Array(32).fill(2);
    localListMarks(rootA).write({ iat: 1_800_000_000, digest: 'abc' });
    expect(localListMarks(rootA).read()).toEqual({ iat: 1_800_000_000, digest: 'abc' });
    expect(localListMarks(rootB).read()).toBeUndefined();
    expect(Object.keys(localStorage).every((k) => k.startsWith(LIST_MARK_PREFIX))).toBe(true);
  });

  it.each([
    { name: 'not an object', text: '7' },
    { name: 'without a digest', text: '{"iat":5}' },
    { name: 'with a text for iat', text: '{"iat":"5","digest":"x"}' },
  ])('reads a stored value $name as no mark', ({ text }) => {
    const root = new Uint8Array(32);
    const store = localListMarks(root);
    store.write({ iat: 1, digest: 'x' });
    localStorage.setItem(Object.keys(localStorage)[0]!, text);
    expect(store.read()).toBeUndefined();
  });
});
