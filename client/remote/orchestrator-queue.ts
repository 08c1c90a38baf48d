// The orchestrator's single event queue: events are taken one at a time in
// arrival order; once closed, queued and later events are dropped.

export class EventQueue<E> {
  private items: E[] = [];
  private waiter: ((event: E) => void) | undefined;
  private closed = false;

  /** False when the queue is closed and the event was dropped. */
  push(event: E): boolean {
    if (this.closed) return false;
    const waiter = this.waiter;
    if (waiter) {
      this.waiter = undefined;
      waiter(event);
    } else {
      this.items.push(event);
    }
    return true;
  }

  /** The next event; waits for one when none is queued. */
  next(): Promise<E> {
    const first = this.items.shift();
    if (first !== undefined) return Promise.resolve(first);
    return new Promise((resolve) => {
      this.waiter = resolve;
    });
  }

  /** Closes the queue; gives back what was still queued, so its owner may answer it. */
  close(): E[] {
    this.closed = true;
    const left = this.items;
    this.items = [];
    this.waiter = undefined;
    return left;
  }
}
