// Lengths the forms count in Unicode code points, not UTF-16 units.

export const codePoints = (text: string): number => Array.from(text).length;

/** The first `max` code points of `text`: a name input refuses anything beyond. */
export const clipCodePoints = (text: string, max: number): string =>
  codePoints(text) <= max ? text : Array.from(text).slice(0, max).join('');
