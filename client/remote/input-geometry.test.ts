import { describe, expect, it } from 'vitest';
import { encodeControlMessage } from './control-message';
import {
  DELTA_LINE,
  DELTA_PAGE,
  DELTA_PIXEL,
  absolutePosition,
  pictureArea,
  relativePosition,
  wheelSteps,
  type Box,
} from './input-geometry';

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  width,
  height,
});

describe('pictureArea', () => {
  it.each([
    {
      name: 'letterbox (bands above and below)',
      el: box(0, 0, 800, 600),
      pic: { width: 1600, height: 900 },
      area: box(0, 75, 800, 450),
    },
    {
      name: 'pillarbox (bands left and right)',
      el: box(100, 50, 1000, 400),
      pic: { width: 1000, height: 800 },
      area: box(350, 50, 500, 400),
    },
    {
      name: 'same aspect, scaled up',
      el: box(10, 20, 1280, 720),
      pic: { width: 640, height: 360 },
      area: box(10, 20, 1280, 720),
    },
    {
      name: 'picture of unknown size',
      el: box(5, 6, 300, 200),
      pic: { width: 0, height: 0 },
      area: box(5, 6, 300, 200),
    },
    {
      name: 'picture without height',
      el: box(5, 6, 300, 200),
      pic: { width: 640, height: 0 },
      area: box(5, 6, 300, 200),
    },
    {
      name: 'element without width',
      el: box(5, 6, 0, 200),
      pic: { width: 640, height: 360 },
      area: box(5, 6, 0, 200),
    },
    {
      name: 'element of negative height',
      el: box(5, 6, 300, -1),
      pic: { width: 640, height: 360 },
      area: box(5, 6, 300, -1),
    },
    {
      name: 'picture without width',
      el: box(5, 6, 300, 200),
      pic: { width: 0, height: 360 },
      area: box(5, 6, 300, 200),
    },
    {
      name: 'element without height',
      el: box(5, 6, 300, 0),
      pic: { width: 640, height: 360 },
      area: box(5, 6, 300, 0),
    },
  ])('$name', ({ el, pic, area }) => {
    expect(pictureArea(el, pic)).toEqual(area);
  });
});

describe('absolutePosition', () => {
  const area = box(350, 50, 500, 400);
  it.each([
    { name: 'top-left corner', at: [350, 50], pos: { x: 0, y: 0 } },
    { name: 'exactly at the right and bottom edges', at: [850, 450], pos: { x: 1, y: 1 } },
    { name: 'the centre', at: [600, 250], pos: { x: 0.5, y: 0.5 } },
    { name: 'a quarter in', at: [475, 150], pos: { x: 0.25, y: 0.25 } },
    { name: 'in the band left of and above the picture', at: [300, 20], pos: { x: 0, y: 0 } },
    { name: 'in the band right of and below the picture', at: [900, 500], pos: { x: 1, y: 1 } },
    { name: 'not a number', at: [NaN, NaN], pos: { x: 0, y: 0 } },
  ])('$name', ({ at, pos }) => {
    expect(absolutePosition(area, at[0]!, at[1]!)).toEqual(pos);
  });

  it('writes the edges as 1.0 and 0.0', () => {
    const right = absolutePosition(area, 850, 50);
    const band = absolutePosition(area, 860, 40);
    expect(encodeControlMessage({ t: 'm', seq: 1, ...right })).toBe(
      '{"t":"m","seq":1,"x":1.0,"y":0.0}',
    );
    expect(encodeControlMessage({ t: 'm', seq: 1, ...band })).toBe(
      '{"t":"m","seq":1,"x":1.0,"y":0.0}',
    );
  });

  it('divides by at least one pixel', () => {
    expect(absolutePosition(box(0, 0, 0.5, 0.25), 0.25, 0.125)).toEqual({ x: 0.25, y: 0.125 });
  });
});

describe('relativePosition', () => {
  const area = box(350, 50, 500, 400);
  it.each([
    { name: 'a small move', last: { x: 0.5, y: 0.5 }, move: [50, -40], pos: { x: 0.6, y: 0.4 } },
    { name: 'no move', last: { x: 0.25, y: 0.75 }, move: [0, 0], pos: { x: 0.25, y: 0.75 } },
    {
      name: 'past the right and top edges',
      last: { x: 0.9, y: 0.1 },
      move: [100, -100],
      pos: { x: 1, y: 0 },
    },
    {
      name: 'past the left and bottom edges',
      last: { x: 0.1, y: 0.9 },
      move: [-100, 100],
      pos: { x: 0, y: 1 },
    },
  ])('$name', ({ last, move, pos }) => {
    const got = relativePosition(area, last, move[0]!, move[1]!);
    expect(got.x).toBeCloseTo(pos.x, 12);
    expect(got.y).toBeCloseTo(pos.y, 12);
  });

  it('divides by at least one pixel', () => {
    expect(relativePosition(box(0, 0, 0, 0), { x: 0, y: 0 }, 0.5, 0.25)).toEqual({
      x: 0.5,
      y: 0.25,
    });
  });
});

describe('wheelSteps', () => {
  it.each([
    // pixels: the delta over 40 is the amount in lines
    [120, DELTA_PIXEL, -1],
    [600, DELTA_PIXEL, -5],
    [6000, DELTA_PIXEL, -10],
    [1, DELTA_PIXEL, -1],
    [-1, DELTA_PIXEL, 1],
    [-120, DELTA_PIXEL, 1],
    [300, DELTA_PIXEL, -3], // 2.5 steps: halves round up
    [299, DELTA_PIXEL, -2],
    [0, DELTA_PIXEL, 0],
    [-0, DELTA_PIXEL, 0],
    // lines
    [3, DELTA_LINE, -1],
    [-3, DELTA_LINE, 1],
    [4.5, DELTA_LINE, -2],
    [30, DELTA_LINE, -10],
    [31.5, DELTA_LINE, -10],
    // pages: three lines each
    [1, DELTA_PAGE, -1],
    [-2, DELTA_PAGE, 2],
    [10, DELTA_PAGE, -10],
    [0, DELTA_PAGE, 0],
    // nothing usable
    [NaN, DELTA_PIXEL, 0],
    [Infinity, DELTA_LINE, 0],
  ])('%s in unit %s gives %s', (delta, mode, steps) => {
    expect(Object.is(wheelSteps(delta, mode), steps)).toBe(true);
  });
});
