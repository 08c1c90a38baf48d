// Where the remote picture sits in its view and how pointer and wheel events map
// onto it: pure functions, so the mapping is tested without a browser.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A position as fractions of the picture's width and height from its top-left corner. */
export interface Position {
  x: number;
  y: number;
}

/**
 * The picture drawn scaled to fit inside the element, aspect ratio kept and centred
 * (letterbox or pillarbox bands around it); the element's box while either size is unknown.
 */
export function pictureArea(element: Box, picture: Size): Box {
  if (!(element.width > 0 && element.height > 0 && picture.width > 0 && picture.height > 0)) {
    return { ...element };
  }
  const scale = Math.min(element.width / picture.width, element.height / picture.height);
  const width = picture.width * scale;
  const height = picture.height * scale;
  return {
    left: element.left + (element.width - width) / 2,
    top: element.top + (element.height - height) / 2,
    width,
    height,
  };
}

/** Into 0..1; anything that is not a number lands on 0 rather than reaching the encoder. */
const clamp01 = (v: number) => (v > 0 ? (v < 1 ? v : 1) : 0);

/** The position under a pointer at (clientX, clientY), clamped to the picture. */
export function absolutePosition(area: Box, clientX: number, clientY: number): Position {
  return {
    x: clamp01((clientX - area.left) / Math.max(area.width, 1)),
    y: clamp01((clientY - area.top) / Math.max(area.height, 1)),
  };
}

/** The position after a locked pointer moved by (movementX, movementY) from `last`. */
export function relativePosition(
  area: Box,
  last: Position,
  movementX: number,
  movementY: number,
): Position {
  return {
    x: clamp01(last.x + movementX / Math.max(area.width, 1)),
    y: clamp01(last.y + movementY / Math.max(area.height, 1)),
  };
}

/** The platform's wheel delta units. */
export const DELTA_PIXEL = 0;
export const DELTA_LINE = 1;
export const DELTA_PAGE = 2;

const PIXELS_PER_LINE = 40;
const LINES_PER_PAGE = 3;
const LINES_PER_STEP = 3;
const MAX_STEPS = 10;
/** A pause this long starts scrolling afresh: what was left over is forgotten. */
export const WHEEL_IDLE_MS = 500;

/** A delta in lines: pixels over 40, pages three lines each; 0 for anything unusable. */
export function wheelAmount(delta: number, mode: number): number {
  const amount =
    mode === DELTA_LINE
      ? delta
      : mode === DELTA_PAGE
        ? delta * LINES_PER_PAGE
        : delta / PIXELS_PER_LINE;
  return Number.isFinite(amount) ? amount : 0;
}

/** Halves away from zero, so scrolling up and down round alike. */
const roundHalfUp = (x: number) => Math.sign(x) * Math.floor(Math.abs(x) + 0.5);

/**
 * Wheel steps of one axis. Amounts add up, so a touchpad's many small deltas
 * scroll as far as one wheel notch of the same distance: each event sends the
 * whole steps accumulated so far (at most ten, the excess dropped) and keeps the
 * signed remainder, until the direction turns or the wheel rests. Scrolling down
 * or right (a positive delta) gives a negative count.
 */
export class WheelAxis {
  private rest = 0;
  private direction = 0;
  private lastAt = -Infinity;

  steps(delta: number, mode: number, at: number): number {
    const amount = wheelAmount(delta, mode);
    if (at - this.lastAt >= WHEEL_IDLE_MS) this.rest = 0;
    this.lastAt = at;
    if (amount === 0) return 0;
    const direction = Math.sign(amount);
    if (direction !== this.direction) this.rest = 0;
    this.direction = direction;
    const total = this.rest + amount;
    const count = roundHalfUp(total / LINES_PER_STEP);
    this.rest = total - count * LINES_PER_STEP;
    const sent = Math.max(-MAX_STEPS, Math.min(MAX_STEPS, count));
    // -0 would be written as 0 anyway; a plain 0 keeps comparisons simple.
    return sent === 0 ? 0 : -sent;
  }
}
