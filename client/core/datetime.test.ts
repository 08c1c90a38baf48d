import { describe, expect, it } from 'vitest';
import { parseDateTime, tryParseDateTime } from './datetime';

describe('date-times from the service', () => {
  it.each([
    { value: '2026-03-04T05:06:07Z', iso: '2026-03-04T05:06:07.000Z' },
    { value: '2026-03-04t05:06:07z', iso: '2026-03-04T05:06:07.000Z' },
    { value: '2026-03-04T05:06:07.1Z', iso: '2026-03-04T05:06:07.100Z' },
    { value: '2026-03-04T05:06:07.123456789Z', iso: '2026-03-04T05:06:07.123Z' },
    { value: '2026-03-04T02:06:07-03:00', iso: '2026-03-04T05:06:07.000Z' },
    { value: '2026-03-04T23:36:07+18:30', iso: '2026-03-04T05:06:07.000Z' },
    { value: '2026-03-04T05:06:07-00:00', iso: '2026-03-04T05:06:07.000Z' },
    { value: '2024-02-29T00:00:00Z', iso: '2024-02-29T00:00:00.000Z' },
    { value: '2000-02-29T00:00:00Z', iso: '2000-02-29T00:00:00.000Z' },
    { value: '2016-12-31T23:59:60Z', iso: '2017-01-01T00:00:00.000Z' },
    { value: '0099-01-01T00:00:00Z', iso: '0099-01-01T00:00:00.000Z' },
    { value: 0, iso: '1970-01-01T00:00:00.000Z' },
    { value: Date.parse('2026-03-04T05:06:07Z'), iso: '2026-03-04T05:06:07.000Z' },
  ])('reads $value', ({ value, iso }) => {
    expect(new Date(parseDateTime(value)).toISOString()).toBe(iso);
  });

  it.each([
    // Forms the engine's parser takes but RFC 3339 does not.
    '2026-03-04T05:06:07',
    '2026-03-04 05:06:07Z',
    '2026-03-04',
    '2026-03-04T05:06Z',
    '2026-03-04T05:06:07+0300',
    '2026-03-04T05:06:07+03',
    '2026-03-04T05:06:07.Z',
    'Wed, 04 Mar 2026 05:06:07 GMT',
    '+002026-03-04T05:06:07Z',
    ' 2026-03-04T05:06:07Z',
    '2026-03-04T05:06:07Z\n',
    '',
    'abc',
    // Impossible dates and times.
    '2026-02-29T00:00:00Z',
    '1900-02-29T00:00:00Z',
    '2026-04-31T00:00:00Z',
    '2026-13-01T00:00:00Z',
    '2026-00-10T00:00:00Z',
    '2026-01-00T00:00:00Z',
    '2026-01-01T24:00:00Z',
    '2026-01-01T00:60:00Z',
    '2026-01-01T00:00:61Z',
    '2026-01-01T00:00:00+24:00',
    '2026-01-01T00:00:00+01:60',
    // Numbers that are no instant.
    Number.NaN,
    Infinity,
    8.64e15 + 1,
  ])('refuses %j with a range error naming it', (value) => {
    expect(() => parseDateTime(value)).toThrow(new RangeError(`data inválida: ${String(value)}`));
    expect(tryParseDateTime(value)).toBeUndefined();
  });
});
