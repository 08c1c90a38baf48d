// Date-times from the service: RFC 3339 texts (section 5.6) only, or numbers of
// milliseconds since the epoch. The engine's own date parser is not used: it
// takes many other forms and reads a text without an offset as local time.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

// The largest distance from the epoch that a JavaScript date can hold.
const MAX_EPOCH_MS = 8.64e15;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

function invalid(value: unknown): RangeError {
  return new RangeError(`data inválida: ${String(value)}`);
}

/**
 * The instant in milliseconds since the epoch; a range error "data inválida: "
 * with the value for any other form or an impossible date.
 */
export function parseDateTime(value: string | number): number {
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || Math.abs(value) > MAX_EPOCH_MS) throw invalid(value);
    return value;
  }
  const match = RFC3339.exec(value);
  if (!match) throw invalid(value);
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number) as [
    number, number, number, number, number, number,
  ];
  const [, , , , , , , fraction, zulu, sign, offsetHour, offsetMinute] = match;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) throw invalid(value);
  // Second 60 is a leap second; the epoch count has none, so it reads as the next minute's start.
  if (hour > 23 || minute > 59 || second > 60) throw invalid(value);
  let offset = 0;
  if (zulu === undefined) {
    const h = Number(offsetHour);
    const m = Number(offsetMinute);
    if (h > 23 || m > 59) throw invalid(value);
    offset = (sign === '-' ? -1 : 1) * (h * 60 + m) * 60_000;
  }
  // setUTCFullYear, unlike Date.UTC, takes years below 100 as they are.
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, Number((fraction ?? '').padEnd(3, '0').slice(0, 3)));
  return date.getTime() - offset;
}

/** Like `parseDateTime`, with undefined instead of a failure. */
export function tryParseDateTime(value: string | number): number | undefined {
  try {
    return parseDateTime(value);
  } catch {
    return undefined;
  }
}
