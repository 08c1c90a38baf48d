// Time as the remote-session code sees it, injectable so tests can drive it.

export interface Clock {
  /** Monotonic milliseconds; only differences matter. */
  now(): number;
  /** The wall clock in whole Unix seconds, for signed documents. */
  unixSeconds(): number;
  /** Runs `fn` once after `ms`; the returned function cancels it. */
  after(ms: number, fn: () => void): () => void;
}

export const systemClock: Clock = {
  now: () => performance.now(),
  unixSeconds: () => Math.floor(Date.now() / 1000),
  after: (ms, fn) => {
    const handle = setTimeout(fn, ms);
    return () => clearTimeout(handle);
  },
};

export const sleep = (clock: Clock, ms: number) =>
  new Promise<void>((resolve) => clock.after(ms, resolve));
