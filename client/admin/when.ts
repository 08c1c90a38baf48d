// Date-times from the service in table cells and messages.

/**
 * The formatted date-time. A text the formatter refuses is shown as received,
 * so the rest of the row and the page stay usable and the value stays visible;
 * a missing value, or one that is no text, shows "—".
 */
export function displayDateTime(
  format: (value: string | number) => string,
  value: unknown,
): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '—';
  try {
    return format(value);
  } catch {
    return typeof value === 'string' && value.trim() !== '' ? value : '—';
  }
}
