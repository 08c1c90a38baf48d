import { describe, expect, it } from 'vitest';
import { encodeControlMessage } from './control-message';
import {
  DELTA_LINE,
  DELTA_PAGE,
  DELTA_PIXEL,
  absolutePosition,
  pictureArea,
  relativePosition,
  WheelAxis,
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

describe('wheel steps of one axis', () => {
  /** The steps each event of `deltas` sends, `gap` ms apart, on a fresh axis. */
  const run = (deltas: number[], mode = DELTA_PIXEL, gap = 16) => {
    const axis = new WheelAxis();
    return deltas.map((d, i) => axis.steps(d, mode, 1000 + i * gap));
  };
  const sum = (steps: number[]) => steps.reduce((a, b) => a + b, 0);

  it.each([
    // one event: pixels over 40 are lines, three lines a step, halves away from zero
    { deltas: [120], steps: [-1] },
    { deltas: [600], steps: [-5] },
    { deltas: [6000], steps: [-10] }, // at most ten; the excess is dropped
    { deltas: [-120], steps: [1] },
    { deltas: [300], steps: [-3] }, // 2.5 steps
    { deltas: [-300], steps: [3] },
    { deltas: [299], steps: [-2] },
    { deltas: [1], steps: [0] }, // a single pixel sends nothing
    { deltas: [0], steps: [0] },
    { deltas: [NaN], steps: [0] },
    // what is left over counts with the next event in the same direction
    { deltas: [300, 300], steps: [-3, -2] },
    { deltas: [60, 60], steps: [-1, 0] }, // 1.5 lines is half a step: it goes at once
    // the excess beyond ten is not carried into the next event
    { deltas: [6000, 120], steps: [-10, -1] },
    // a turn starts afresh: the half line left over does not make -40 px a step
    { deltas: [100, -40], steps: [-1, 0] },
  ])('$deltas px give $steps', ({ deltas, steps }) => {
    expect(run(deltas)).toEqual(steps);
  });

  it.each([
    { name: 'lines', mode: DELTA_LINE, deltas: [3, 4.5, 30], steps: [-1, -2, -10] },
    { name: 'pages, three lines each', mode: DELTA_PAGE, deltas: [1, -2], steps: [-1, 2] },
  ])('counts $name', ({ mode, deltas, steps }) => {
    const axis = new WheelAxis();
    // Apart enough that nothing carries over.
    expect(deltas.map((d, i) => axis.steps(d, mode, i * 1000))).toEqual(steps);
  });

  it('scrolls a touchpad’s many small deltas as far as one notch of the same distance', () => {
    expect(sum(run(Array<number>(30).fill(10)))).toBe(-3);
    expect(sum(run(Array<number>(30).fill(-10)))).toBe(3);
    expect(sum(run(Array<number>(100).fill(6)))).toBe(-5);
  });

  it('forgets what was left over once the wheel rests 500 ms', () => {
    // 60 px is 1.5 lines: one step at once, 1.5 lines owed back.
    const within = new WheelAxis();
    expect([within.steps(60, DELTA_PIXEL, 0), within.steps(60, DELTA_PIXEL, 499)]).toEqual([-1, 0]);
    const after = new WheelAxis();
    expect([after.steps(60, DELTA_PIXEL, 0), after.steps(60, DELTA_PIXEL, 500)]).toEqual([-1, -1]);
  });
});
