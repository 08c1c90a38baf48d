import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeControlMessage, type ControlMessage } from './control-message';
import { DELTA_LINE, DELTA_PAGE, DELTA_PIXEL } from './input-geometry';
import { InputCapture } from './input-capture';

// The element's box is 1000×400 at (100, 50); a 1000×800 picture fills 500×400 of it
// from x = 350, with bands of 250 px left and right.
const ELEMENT = { left: 100, top: 50, width: 1000, height: 400 };
const at = (fx: number, fy: number) => ({ clientX: 350 + fx * 500, clientY: 50 + fy * 400 });

let lockHolder: Element | null = null;
let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  lockHolder = null;
  visibility = 'visible';
  Object.defineProperty(document, 'pointerLockElement', {
    configurable: true,
    get: () => lockHolder,
  });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  Object.defineProperty(document, 'exitPointerLock', {
    configurable: true,
    value: vi.fn(() => {
      lockHolder = null;
    }),
  });
});

afterEach(() => {
  document.body.replaceChildren();
});

function setup(options: { reserved?: string[]; lock?: () => unknown; raw?: boolean } = {}) {
  const parent = document.createElement('div');
  const element = document.createElement('video');
  // A platform with raw pointer updates (the test DOM has none).
  if (options.raw) Object.defineProperty(element, 'onpointerrawupdate', { value: null });
  element.tabIndex = 0;
  parent.append(element);
  document.body.append(parent);
  element.getBoundingClientRect = () =>
    ({ ...ELEMENT, x: ELEMENT.left, y: ELEMENT.top, right: 1100, bottom: 450 }) as DOMRect;
  element.requestPointerLock = (options.lock ??
    (async () => {
      lockHolder = element;
    })) as HTMLElement['requestPointerLock'];
  element.setPointerCapture = vi.fn();
  const sent: ControlMessage[] = [];
  const capture = new InputCapture(
    element,
    () => ({ width: 1000, height: 800 }),
    (m) => sent.push(m),
    options.reserved,
  );
  /** The wire texts sent since the last call. */
  const wire = () => sent.splice(0).map(encodeControlMessage);
  return { parent, element, capture, wire };
}

type PointerInit = PointerEventInit & { movementX?: number; movementY?: number };

function pointer(target: Element, type: string, init: PointerInit = {}): PointerEvent {
  const event = new PointerEvent(type, {
    bubbles: true,
    cancelable: true,
    pointerType: 'mouse',
    pointerId: 1,
    button: type === 'pointermove' ? -1 : 0,
    ...init,
  } as PointerEventInit);
  target.dispatchEvent(event);
  return event;
}

describe('pointer moves', () => {
  it('sends positions in picture fractions with seq from 1, and nothing for an unchanged one', () => {
    const { element, wire } = setup();
    pointer(element, 'pointermove', at(0.5, 0.25));
    pointer(element, 'pointermove', at(0.5, 0.25));
    pointer(element, 'pointermove', at(1, 0)); // the right edge
    pointer(element, 'pointermove', { clientX: 1000, clientY: 20 }); // in the band beyond it
    pointer(element, 'pointermove', { clientX: 1090, clientY: 10 });
    pointer(element, 'pointermove', at(0, 1)); // the left edge
    pointer(element, 'pointermove', { clientX: 200, clientY: 440 });
    expect(wire()).toEqual([
      '{"t":"m","seq":1,"x":0.5,"y":0.25}',
      '{"t":"m","seq":2,"x":1.0,"y":0.0}',
      '{"t":"m","seq":3,"x":0.0,"y":1.0}',
      '{"t":"m","seq":4,"x":0.0,"y":0.975}',
    ]);
  });

  it('uses the element box while the picture size is unknown', () => {
    const element = document.createElement('div');
    document.body.append(element);
    element.getBoundingClientRect = () => ELEMENT as DOMRect;
    const sent: ControlMessage[] = [];
    new InputCapture(
      element,
      () => ({ width: 0, height: 0 }),
      (m) => sent.push(m),
    );
    pointer(element, 'pointermove', { clientX: 350, clientY: 150 });
    expect(sent).toEqual([{ t: 'm', seq: 1, x: 0.25, y: 0.25 }]);
  });
});

describe('raw pointer updates, where the platform has them', () => {
  it('position the pointer; the frame-aligned move after them only carries buttons', () => {
    const { element, wire } = setup({ raw: true });
    pointer(element, 'pointerrawupdate', at(0.5, 0.25));
    pointer(element, 'pointermove', at(0.75, 0.25)); // later, for a position already sent raw
    pointer(element, 'pointermove', { ...at(0.75, 0.25), button: 0, buttons: 1 });
    expect(wire()).toEqual(['{"t":"m","seq":1,"x":0.5,"y":0.25}', '{"t":"b","down":true,"b":"0"}']);
  });

  it("count a locked pointer's movement once", async () => {
    const { element, capture, wire } = setup({ raw: true });
    pointer(element, 'pointerrawupdate', at(0.5, 0.5));
    await capture.lockPointer();
    pointer(element, 'pointerrawupdate', { ...at(0.5, 0.5), movementX: 125, movementY: 0 });
    pointer(element, 'pointerrawupdate', { ...at(0.5, 0.5), movementX: 0, movementY: 100 });
    // The frame's move sums the same movement.
    pointer(element, 'pointermove', { ...at(0.5, 0.5), movementX: 125, movementY: 100 });
    expect(wire()).toEqual([
      '{"t":"m","seq":1,"x":0.5,"y":0.5}',
      '{"t":"m","seq":2,"x":0.75,"y":0.5}',
      '{"t":"m","seq":3,"x":0.75,"y":0.75}',
    ]);
  });
});

describe('buttons', () => {
  it('a press and release where the pointer already is send only the buttons', () => {
    const { element, wire } = setup();
    pointer(element, 'pointermove', at(0.5, 0.5));
    const down = pointer(element, 'pointerdown', { ...at(0.5, 0.5), button: 2, buttons: 2 });
    const up = pointer(element, 'pointerup', { ...at(0.5, 0.5), button: 2, buttons: 0 });
    expect(wire()).toEqual([
      '{"t":"m","seq":1,"x":0.5,"y":0.5}',
      '{"t":"b","down":true,"b":"2"}',
      '{"t":"b","down":false,"b":"2"}',
    ]);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([true, true]);
  });

  it('a press focuses the element, captures the pointer and moves there first', () => {
    const { element, wire } = setup();
    pointer(element, 'pointerdown', { ...at(0.25, 0.75), pointerId: 7 });
    expect(document.activeElement).toBe(element);
    expect(element.setPointerCapture).toHaveBeenCalledWith(7);
    expect(wire()).toEqual([
      '{"t":"m","seq":1,"x":0.25,"y":0.75}',
      '{"t":"b","down":true,"b":"0"}',
    ]);
  });

  it('a press on a picture partly out of view lands where it was made: the focus does not scroll the page', () => {
    const { element, wire } = setup();
    const focus = element.focus.bind(element);
    // As the platform does: focusing an element partly out of view scrolls it into view.
    element.focus = (options?: FocusOptions) => {
      if (!options?.preventScroll)
        element.getBoundingClientRect = () =>
          ({ ...ELEMENT, top: -50, x: ELEMENT.left, y: -50, right: 1100, bottom: 350 }) as DOMRect;
      focus(options);
    };
    pointer(element, 'pointerdown', { ...at(0.25, 0.75), pointerId: 7 });
    expect(document.activeElement).toBe(element);
    expect(wire()[0]).toBe('{"t":"m","seq":1,"x":0.25,"y":0.75}');
  });

  it.each([
    { pointerType: 'mouse', button: 0, sent: '0' },
    { pointerType: 'mouse', button: 1, sent: '1' },
    { pointerType: 'mouse', button: 2, sent: '2' },
    { pointerType: 'mouse', button: 3, sent: undefined },
    { pointerType: 'mouse', button: 4, sent: undefined },
    { pointerType: 'touch', button: 0, sent: '0' },
    { pointerType: 'pen', button: 0, sent: '0' },
    { pointerType: 'pen', button: 2, sent: undefined },
    { pointerType: 'pen', button: 5, sent: undefined },
  ])('$pointerType button $button goes as $sent', ({ pointerType, button, sent }) => {
    const { element, wire } = setup();
    pointer(element, 'pointermove', { ...at(0.5, 0.5), pointerType });
    wire();
    const down = pointer(element, 'pointerdown', { ...at(0.5, 0.5), pointerType, button });
    pointer(element, 'pointerup', { ...at(0.5, 0.5), pointerType, button });
    expect(wire()).toEqual(
      sent === undefined
        ? []
        : [`{"t":"b","down":true,"b":"${sent}"}`, `{"t":"b","down":false,"b":"${sent}"}`],
    );
    expect(down.defaultPrevented).toBe(sent !== undefined);
  });

  it('a second button pressed and the first released while it is held travel as moves', () => {
    const { element, wire } = setup();
    const p = at(0.5, 0.5);
    pointer(element, 'pointerdown', { ...p, button: 0, buttons: 1 });
    pointer(element, 'pointermove', { ...p, button: 2, buttons: 3 });
    pointer(element, 'pointermove', { ...p, button: 0, buttons: 2 });
    pointer(element, 'pointermove', { ...p, button: 1, buttons: 6 });
    pointer(element, 'pointerup', { ...p, button: 2, buttons: 4 });
    pointer(element, 'pointerup', { ...p, button: 1, buttons: 0 });
    expect(wire().slice(1)).toEqual([
      '{"t":"b","down":true,"b":"0"}',
      '{"t":"b","down":true,"b":"2"}',
      '{"t":"b","down":false,"b":"0"}',
      '{"t":"b","down":true,"b":"1"}',
      '{"t":"b","down":false,"b":"2"}',
      '{"t":"b","down":false,"b":"1"}',
    ]);
  });

  it('a cancelled touch releases what it pressed', () => {
    const { element, wire } = setup();
    pointer(element, 'pointerdown', { ...at(0.5, 0.5), pointerType: 'touch' });
    pointer(element, 'pointercancel', { pointerType: 'touch' });
    pointer(element, 'pointercancel', { pointerType: 'touch' });
    expect(wire().slice(1)).toEqual([
      '{"t":"b","down":true,"b":"0"}',
      '{"t":"b","down":false,"b":"0"}',
    ]);
  });

  it('a cancel after the release sends nothing', () => {
    const { element, wire } = setup();
    pointer(element, 'pointerdown', { ...at(0.5, 0.5), pointerType: 'touch' });
    pointer(element, 'pointerup', { ...at(0.5, 0.5), pointerType: 'touch' });
    pointer(element, 'pointercancel', { pointerType: 'touch' });
    expect(wire().slice(1)).toEqual([
      '{"t":"b","down":true,"b":"0"}',
      '{"t":"b","down":false,"b":"0"}',
    ]);
  });

  it('suppresses the context menu', () => {
    const { element } = setup();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('wheel', () => {
  it('listens actively, so it may keep the page from scrolling', () => {
    const element = document.createElement('div');
    const listen = vi.spyOn(element, 'addEventListener');
    new InputCapture(
      element,
      () => ({ width: 1, height: 1 }),
      () => {},
    );
    expect(listen).toHaveBeenCalledWith('wheel', expect.any(Function), { passive: false });
  });

  it.each([
    { deltaX: 0, deltaY: 120, mode: DELTA_PIXEL, sent: ['{"t":"w","dx":0,"dy":-1}'] },
    { deltaX: 0, deltaY: -600, mode: DELTA_PIXEL, sent: ['{"t":"w","dx":0,"dy":5}'] },
    { deltaX: 120, deltaY: 0, mode: DELTA_PIXEL, sent: ['{"t":"w","dx":1,"dy":0}'] },
    { deltaX: -6000, deltaY: 1, mode: DELTA_PIXEL, sent: ['{"t":"w","dx":-10,"dy":0}'] },
    { deltaX: 0, deltaY: 1, mode: DELTA_PIXEL, sent: [] },
    { deltaX: 0, deltaY: 3, mode: DELTA_LINE, sent: ['{"t":"w","dx":0,"dy":-1}'] },
    { deltaX: 0, deltaY: 1, mode: DELTA_PAGE, sent: ['{"t":"w","dx":0,"dy":-1}'] },
    { deltaX: 0, deltaY: 0, mode: DELTA_PIXEL, sent: [] },
  ])('($deltaX, $deltaY) in unit $mode sends $sent', ({ deltaX, deltaY, mode, sent }) => {
    const { element, wire } = setup();
    const event = new WheelEvent('wheel', { deltaX, deltaY, deltaMode: mode, cancelable: true });
    element.dispatchEvent(event);
    expect(wire()).toEqual(sent);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('touchpad scrolling', () => {
  it('adds small deltas up per axis, so 30 events of 10 px scroll as far as one of 300 px', () => {
    const { element, wire } = setup();
    for (let i = 0; i < 30; i++) {
      element.dispatchEvent(new WheelEvent('wheel', { deltaX: -10, deltaY: 10, cancelable: true }));
    }
    const steps = wire().map((t) => JSON.parse(t) as { dx: number; dy: number });
    expect(steps.reduce((sum, w) => sum + w.dy, 0)).toBe(-3);
    expect(steps.reduce((sum, w) => sum + w.dx, 0)).toBe(-3);
    expect(steps.every((w) => Math.abs(w.dx) + Math.abs(w.dy) > 0)).toBe(true);
  });
});

describe('keys', () => {
  function key(target: Element, type: string, code: string, init: KeyboardEventInit = {}) {
    const event = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  }

  it('sends every key with a code, auto-repeats included, and keeps it from the page', () => {
    const { parent, element, wire } = setup();
    const reached: string[] = [];
    parent.addEventListener('keydown', (e) => reached.push(e.code));
    const down = key(element, 'keydown', 'KeyA');
    key(element, 'keydown', 'KeyA', { repeat: true });
    key(element, 'keyup', 'KeyA');
    key(element, 'keydown', 'Enter');
    expect(wire()).toEqual([
      '{"t":"k","down":true,"code":"KeyA"}',
      '{"t":"k","down":true,"code":"KeyA"}',
      '{"t":"k","down":false,"code":"KeyA"}',
      '{"t":"k","down":true,"code":"Enter"}',
    ]);
    expect(down.defaultPrevented).toBe(true);
    expect(reached).toEqual([]);
  });

  it('never sends Escape nor a key without a code, and leaves them to the page', () => {
    const { parent, element, wire } = setup();
    const reached: string[] = [];
    parent.addEventListener('keydown', (e) => reached.push(e.code));
    const escape = key(element, 'keydown', 'Escape');
    key(element, 'keyup', 'Escape');
    key(element, 'keydown', '');
    expect(wire()).toEqual([]);
    expect(escape.defaultPrevented).toBe(false);
    expect(reached).toEqual(['Escape', '']);
  });

  it('Escape takes the focus out of the view, letting go of what is held; locked, it leaves that to the platform', async () => {
    const { element, capture, wire } = setup();
    element.focus();
    key(element, 'keydown', 'Tab');
    expect(document.activeElement).toBe(element); // Tab is the remote computer's
    key(element, 'keydown', 'Escape');
    expect(document.activeElement).not.toBe(element);
    expect(wire()).toEqual(['{"t":"k","down":true,"code":"Tab"}', '{"t":"r"}']);

    element.focus();
    await capture.lockPointer();
    key(element, 'keydown', 'Escape');
    expect(document.activeElement).toBe(element);
  });

  it('reserves exactly the codes it is given', () => {
    const { element, wire } = setup({ reserved: ['F11'] });
    key(element, 'keydown', 'F11');
    key(element, 'keydown', 'Escape');
    expect(wire()).toEqual(['{"t":"k","down":true,"code":"Escape"}']);
  });
});

describe('release all', () => {
  it.each([
    {
      name: 'the element loses focus',
      fire: (el: Element) => el.dispatchEvent(new FocusEvent('blur')),
    },
    { name: 'the window loses focus', fire: () => window.dispatchEvent(new FocusEvent('blur')) },
    {
      name: 'the document becomes hidden',
      fire: () => {
        visibility = 'hidden';
        document.dispatchEvent(new Event('visibilitychange'));
      },
    },
  ])('when $name', ({ fire }) => {
    const { element, wire } = setup();
    fire(element);
    expect(wire()).toEqual(['{"t":"r"}']);
  });

  it('not when the document becomes visible', () => {
    const { wire } = setup();
    document.dispatchEvent(new Event('visibilitychange'));
    expect(wire()).toEqual([]);
  });

  it('on request', () => {
    const { capture, wire } = setup();
    capture.releaseAll();
    expect(wire()).toEqual(['{"t":"r"}']);
  });
});

describe('pointer lock', () => {
  it('when granted, moves are relative to the last position', async () => {
    const { element, capture, wire } = setup();
    pointer(element, 'pointermove', at(0.5, 0.5));
    expect(await capture.lockPointer()).toBe(true);
    // a locked pointer keeps its client position; only the movement counts
    pointer(element, 'pointermove', { ...at(0.5, 0.5), movementX: 50, movementY: -40 });
    pointer(element, 'pointermove', { ...at(0.5, 0.5), movementX: 1000, movementY: 0 });
    pointer(element, 'pointermove', { ...at(0.5, 0.5), movementX: 10, movementY: 0 });
    expect(wire()).toEqual([
      '{"t":"m","seq":1,"x":0.5,"y":0.5}',
      '{"t":"m","seq":2,"x":0.6,"y":0.4}',
      '{"t":"m","seq":3,"x":1.0,"y":0.4}',
    ]);
  });

  it('the first position under lock comes from the pointer', async () => {
    const { element, capture, wire } = setup();
    await capture.lockPointer();
    pointer(element, 'pointermove', { ...at(0.25, 0.25), movementX: 400, movementY: 0 });
    expect(wire()).toEqual(['{"t":"m","seq":1,"x":0.25,"y":0.25}']);
  });

  it.each([
    { name: 'a refusal', lock: () => Promise.reject(new DOMException('no', 'NotAllowedError')) },
    {
      name: 'a throw',
      lock: () => {
        throw new DOMException('no', 'WrongDocumentError');
      },
    },
    {
      name: 'a request that leaves another holder',
      lock: async () => {
        lockHolder = document.body;
      },
    },
  ])('$name answers false', async ({ lock }) => {
    const { capture } = setup({ lock });
    expect(await capture.lockPointer()).toBe(false);
  });

  it.each([
    { event: 'pointerlockchange', granted: true },
    { event: 'pointerlockerror', granted: false },
  ])('where the request gives no promise, waits for $event', async ({ event, granted }) => {
    let element: Element | undefined;
    const { capture, element: el } = setup({
      lock: () => {
        setTimeout(() => {
          if (granted) lockHolder = element!;
          document.dispatchEvent(new Event(event));
        }, 0);
        return undefined;
      },
    });
    element = el;
    expect(await capture.lockPointer()).toBe(granted);
  });
});

describe('dispose', () => {
  it('releases once, leaves the lock and stops listening', async () => {
    const { element, capture, wire } = setup();
    await capture.lockPointer();
    capture.dispose();
    capture.dispose();
    expect(wire()).toEqual(['{"t":"r"}']);
    expect(document.exitPointerLock).toHaveBeenCalledTimes(1);
    pointer(element, 'pointermove', at(0.5, 0.5));
    pointer(element, 'pointerdown', at(0.5, 0.5));
    element.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA', bubbles: true }));
    element.dispatchEvent(new WheelEvent('wheel', { deltaY: 120 }));
    element.dispatchEvent(new FocusEvent('blur'));
    window.dispatchEvent(new FocusEvent('blur'));
    capture.releaseAll();
    expect(wire()).toEqual([]);
    expect(await capture.lockPointer()).toBe(false);
  });

  it('leaves a lock held by another element alone', () => {
    const { capture } = setup();
    lockHolder = document.body;
    capture.dispose();
    expect(document.exitPointerLock).not.toHaveBeenCalled();
  });

  it('removes its listeners, so a default it suppressed is no longer suppressed', () => {
    const { element, capture } = setup();
    capture.dispose();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});
