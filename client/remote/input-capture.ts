// Pointer, wheel and keyboard events on the remote-screen view turned into control
// messages. Whatever is held down at the agent is released whenever the view can stop
// seeing the matching release: focus lost, window blurred, page hidden, disposed.
import type { ControlMessage, MouseButton } from './control-message';
import {
  absolutePosition,
  pictureArea,
  relativePosition,
  WheelAxis,
  type Position,
  type Size,
} from './input-geometry';

/** Keys that stay with the operator's own browser; Escape leaves pointer lock. */
export const RESERVED_CODES: readonly string[] = ['Escape'];

/** The bit of each sent button in a pointer event's `buttons` (middle and right swap places). */
const BUTTON_BITS: Record<MouseButton, number> = { 0: 1, 1: 4, 2: 2 };

type Listener = [EventTarget, string, (event: Event) => void, AddEventListenerOptions?];

export class InputCapture {
  private readonly doc: Document;
  private readonly reserved: ReadonlySet<string>;
  private readonly listeners: Listener[] = [];
  private readonly pressed = new Set<MouseButton>();
  private readonly wheelX = new WheelAxis();
  private readonly wheelY = new WheelAxis();
  private seq = 0;
  private last: Position | undefined;
  private disposed = false;

  constructor(
    private readonly element: HTMLElement,
    private readonly naturalSize: () => Size,
    private readonly send: (message: ControlMessage) => void,
    reservedCodes: readonly string[] = RESERVED_CODES,
  ) {
    this.reserved = new Set(reservedCodes);
    this.doc = element.ownerDocument;
    const on = <E extends Event>(
      target: EventTarget,
      type: string,
      fn: (event: E) => void,
      options?: AddEventListenerOptions,
    ) => {
      const listener = fn as (event: Event) => void;
      target.addEventListener(type, listener, options);
      this.listeners.push([target, type, listener, options]);
    };
    // Moves come as soon as the platform has them where it offers raw updates: the
    // ordinary move waits for the next animation frame, up to one frame later. One
    // source only, since a locked pointer's movement would otherwise count twice.
    const raw = 'onpointerrawupdate' in element;
    if (raw) on<PointerEvent>(element, 'pointerrawupdate', (e) => this.position(e));
    on<PointerEvent>(element, 'pointermove', (e) => this.onPointerMove(e, !raw));
    on<PointerEvent>(element, 'pointerdown', (e) => this.onPointerDown(e));
    on<PointerEvent>(element, 'pointerup', (e) => this.onPointerUp(e));
    on<PointerEvent>(element, 'pointercancel', () => this.onPointerCancel());
    on(element, 'contextmenu', (e) => e.preventDefault());
    // Not passive: the page must not scroll under the remote screen.
    on<WheelEvent>(element, 'wheel', (e) => this.onWheel(e), { passive: false });
    on<KeyboardEvent>(element, 'keydown', (e) => this.onKey(e, true));
    on<KeyboardEvent>(element, 'keyup', (e) => this.onKey(e, false));
    on(element, 'blur', () => this.releaseAll());
    const view = this.doc.defaultView;
    if (view) on(view, 'blur', () => this.releaseAll());
    on(this.doc, 'visibilitychange', () => {
      if (this.doc.visibilityState === 'hidden') this.releaseAll();
    });
  }

  private get locked(): boolean {
    return this.doc.pointerLockElement === this.element;
  }

  private emit(message: ControlMessage): void {
    if (!this.disposed) this.send(message);
  }

  private position(e: PointerEvent): void {
    const rect = this.element.getBoundingClientRect();
    const area = pictureArea(
      { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
      this.naturalSize(),
    );
    const next =
      this.locked && this.last
        ? relativePosition(area, this.last, e.movementX, e.movementY)
        : absolutePosition(area, e.clientX, e.clientY);
    if (this.last && next.x === this.last.x && next.y === this.last.y) return;
    this.last = next;
    this.seq += 1;
    this.emit({ t: 'm', seq: this.seq, x: next.x, y: next.y });
  }

  /** The button an event stands for: touch and pen contacts are the main button only. */
  private buttonOf(e: PointerEvent): MouseButton | undefined {
    if (e.pointerType !== 'mouse') return e.button === 0 ? 0 : undefined;
    return e.button === 0 || e.button === 1 || e.button === 2 ? e.button : undefined;
  }

  private button(e: PointerEvent, down: boolean): void {
    const b = this.buttonOf(e);
    if (b === undefined) return;
    e.preventDefault();
    if (down) this.pressed.add(b);
    else this.pressed.delete(b);
    this.emit({ t: 'b', down, b });
  }

  private onPointerMove(e: PointerEvent, positions: boolean): void {
    if (positions) this.position(e);
    // A second button pressed or released while another is held comes as a move
    // that names the button; `buttons` tells which way it went.
    if (e.button >= 0) {
      const b = this.buttonOf(e);
      if (b !== undefined) this.button(e, (e.buttons & BUTTON_BITS[b]) !== 0);
    }
  }

  private onPointerDown(e: PointerEvent): void {
    // Without scrolling: the press is placed by the element's box, which must not move under it.
    this.element.focus({ preventScroll: true });
    // The release then reaches the element even when the pointer has left it.
    try {
      this.element.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone
    }
    this.position(e);
    this.button(e, true);
  }

  private onPointerUp(e: PointerEvent): void {
    this.position(e);
    this.button(e, false);
  }

  /** The platform took the pointer away (a touch turned into a gesture): nothing stays pressed. */
  private onPointerCancel(): void {
    for (const b of [...this.pressed]) {
      this.pressed.delete(b);
      this.emit({ t: 'b', down: false, b });
    }
  }

  private onWheel(e: WheelEvent): void {
    e.preventDefault();
    const dy = this.wheelY.steps(e.deltaY, e.deltaMode, e.timeStamp);
    const dx = 0 - this.wheelX.steps(e.deltaX, e.deltaMode, e.timeStamp);
    if (dx !== 0 || dy !== 0) this.emit({ t: 'w', dx, dy });
  }

  private onKey(e: KeyboardEvent, down: boolean): void {
    // Every other key, Tab included, goes to the remote computer: Escape is the keyboard's
    // way out of the view (and, locked, out of the pointer lock, which the platform does).
    if (down && e.code === 'Escape' && !this.locked) this.element.blur();
    if (!e.code || this.reserved.has(e.code)) return;
    e.preventDefault();
    e.stopPropagation();
    this.emit({ t: 'k', down, code: e.code });
  }

  /**
   * Asks for the pointer lock on the element; true when the element holds it. Must
   * run within a user gesture, as the platform requires.
   */
  async lockPointer(): Promise<boolean> {
    if (this.disposed) return false;
    try {
      const pending: unknown = this.element.requestPointerLock();
      if (pending instanceof Promise) await pending;
      else await this.lockSettled();
    } catch {
      // refused: the element does not hold the lock, which the check below answers
    }
    return this.locked;
  }

  /** Where the request answers with events rather than a promise. */
  private lockSettled(): Promise<void> {
    return new Promise((resolve) => {
      const settled = new AbortController();
      const done = () => {
        settled.abort();
        resolve();
      };
      this.doc.addEventListener('pointerlockchange', done, { signal: settled.signal });
      this.doc.addEventListener('pointerlockerror', done, { signal: settled.signal });
    });
  }

  releaseAll(): void {
    this.pressed.clear();
    this.emit({ t: 'r' });
  }

  /** Releases everything, leaves pointer lock and removes every listener; later calls do nothing. */
  dispose(): void {
    if (this.disposed) return;
    this.releaseAll();
    this.disposed = true;
    if (this.locked) this.doc.exitPointerLock();
    for (const [target, type, listener, options] of this.listeners.splice(0)) {
      target.removeEventListener(type, listener, options);
    }
  }
}
