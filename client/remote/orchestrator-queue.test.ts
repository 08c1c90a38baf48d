import { describe, expect, it } from 'vitest';
import { EventQueue } from './orchestrator-queue';
import { flush } from './test-support';

describe('the event queue', () => {
  it('hands events out one at a time in arrival order, waiting when empty', async () => {
    const q = new EventQueue<number>();
    expect(q.push(1)).toBe(true);
    expect(q.push(2)).toBe(true);
    expect(await q.next()).toBe(1);
    expect(await q.next()).toBe(2);
    const later = q.next();
    let taken: number | undefined;
    void later.then((e) => (taken = e));
    await flush();
    expect(taken).toBeUndefined();
    q.push(3);
    expect(await later).toBe(3);
  });

  it('drops what is queued and everything later once closed', async () => {
    const q = new EventQueue<number>();
    q.push(1);
    q.close();
    expect(q.push(2)).toBe(false);
    let taken: number | undefined;
    void q.next().then((e) => (taken = e));
    await flush();
    expect(taken).toBeUndefined();
  });
});
