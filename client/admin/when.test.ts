import { describe, expect, it } from 'vitest';
import { formatDateTime } from '../core/i18n';
import { displayDateTime } from './when';

const utc = (value: string | number) => formatDateTime('en', value, { timeZone: 'UTC' });

describe('displayDateTime', () => {
  it.each([
    { name: 'an RFC 3339 text', value: '2030-01-02T03:04:05Z', text: 'Jan 2, 2030, 3:04 AM' },
    { name: 'a text the formatter refuses, as received', value: '02/01/2030', text: '02/01/2030' },
    {
      name: 'an impossible date, as received',
      value: '2030-02-30T00:00:00Z',
      text: '2030-02-30T00:00:00Z',
    },
    { name: 'an empty text', value: '', text: '—' },
    { name: 'blanks only', value: '  ', text: '—' },
    { name: 'null', value: null, text: '—' },
    { name: 'a missing value', value: undefined, text: '—' },
    { name: 'an object', value: { at: 1 }, text: '—' },
    { name: 'a number beyond any date', value: 1e300, text: '—' },
  ])('$name', ({ value, text }) =>
    expect(displayDateTime(utc, value).replace(/\s/g, ' ')).toBe(text),
  );
});
