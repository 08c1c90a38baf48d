import { describe, expect, it } from 'vitest';
import { readConfirmation, readItems, readLookup, readPage } from './answers';
import { TenantApiError } from './tenant-transport';

const device = { device_id: 'd1' };

describe('readPage', () => {
  it.each([
    {
      name: 'a cursor',
      answer: { items: [device], next_cursor: 'c2' },
      page: { items: [device], nextCursor: 'c2' },
    },
    {
      name: 'a null cursor',
      answer: { items: [], next_cursor: null },
      page: { items: [], nextCursor: null },
    },
    {
      name: 'no cursor member',
      answer: { items: [device] },
      page: { items: [device], nextCursor: null },
    },
    {
      name: 'an empty cursor',
      answer: { items: [device], next_cursor: '' },
      page: { items: [device], nextCursor: null },
    },
    {
      name: 'a cursor that is no text',
      answer: { items: [], next_cursor: 7 },
      page: { items: [], nextCursor: null },
    },
  ])('reads $name', ({ answer, page }) => expect(readPage(answer)).toEqual(page));
});

describe('readConfirmation', () => {
  // The device is paired once the service answers: whatever members it lacks, it is no failure.
  it.each([
    {
      name: 'no device',
      answer: { aceite_ate: '2030-01-01T00:00:00Z' },
      read: { device_id: null, aceite_ate: '2030-01-01T00:00:00Z' },
    },
    {
      name: 'a null deadline',
      answer: { device_id: 'd', aceite_ate: null },
      read: { device_id: 'd', aceite_ate: null },
    },
    {
      name: 'members that are no text or empty',
      answer: { device_id: 7, aceite_ate: '' },
      read: { device_id: null, aceite_ate: null },
    },
    { name: 'an empty object', answer: {}, read: { device_id: null, aceite_ate: null } },
  ])('reads $name', ({ answer, read }) => expect(readConfirmation(answer)).toEqual(read));
});

describe('unusable answers fail with erro', () => {
  const erro = (read: () => unknown) => {
    let failure: unknown;
    try {
      read();
    } catch (e) {
      failure = e;
    }
    expect(failure).toBeInstanceOf(TenantApiError);
    expect((failure as TenantApiError).code).toBe('erro');
  };

  it.each([
    { name: 'no answer', answer: undefined },
    { name: 'an array', answer: [device] },
    { name: 'no items', answer: { next_cursor: null } },
    { name: 'items that are no array', answer: { items: { 0: device } } },
    { name: 'an item that is no object', answer: { items: [device, null] } },
  ])('a list with $name', ({ answer }) => {
    erro(() => readItems(answer));
    erro(() => readPage(answer));
  });

  it.each([
    { name: 'no kid', answer: { fingerprint: 'f' } },
    { name: 'a numeric fingerprint', answer: { kid: 'k', fingerprint: 1 } },
  ])('a lookup with $name', ({ answer }) => erro(() => readLookup(answer)));

  it.each([
    { name: 'no answer', answer: undefined },
    { name: 'null', answer: null },
    { name: 'an array', answer: [{ device_id: 'd', aceite_ate: 'a' }] },
    { name: 'a text', answer: 'd' },
  ])('a confirmation that is $name', ({ answer }) => erro(() => readConfirmation(answer)));

  it('keeps only what the pairing steps use', () => {
    expect(readLookup({ kid: 'k', fingerprint: 'f', x: 1 })).toEqual({
      kid: 'k',
      fingerprint: 'f',
    });
    expect(readConfirmation({ device_id: 'd', aceite_ate: 'a', x: 1 })).toEqual({
      device_id: 'd',
      aceite_ate: 'a',
    });
  });
});
