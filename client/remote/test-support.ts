// Test support: a clock driven by hand, a fake WebSocket with a server side,
// and builders of grants and answers.
import { base64urlEncode } from '../signing';
import type { Clock } from './clock';
import { F5_SUBPROTOCOL, type SocketLike, type WebSocketCtor } from './f5-socket';
import { SignalingGrant } from './grant';

/** Lets every pending promise chain run. */
export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class FakeClock implements Clock {
  wall = 1_800_000_000;
  private t = 0;
  private seq = 0;
  private timers: { at: number; seq: number; fn: () => void }[] = [];

  now(): number {
    return this.t;
  }

  unixSeconds(): number {
    return this.wall + Math.floor(this.t / 1000);
  }

  after(ms: number, fn: () => void): () => void {
    const timer = { at: this.t + ms, seq: this.seq++, fn };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  }

  /** Delays of the timers still pending, soonest first. */
  pending(): number[] {
    return this.timers.map((t) => t.at - this.t).sort((a, b) => a - b);
  }

  /** Moves time forward, firing due timers in order and letting the code react to each. */
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    await flush();
    for (;;) {
      const due = this.timers
        .filter((t) => t.at <= end)
        .sort((a, b) => a.at - b.at || a.seq - b.seq)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.t = due.at;
      due.fn();
      await flush();
    }
    this.t = end;
    await flush();
  }
}

/** A WebSocket whose server side the test plays. */
export class FakeSocket implements SocketLike {
  protocol = '';
  readyState = 0;
  binaryType: BinaryType = 'blob';
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  readonly sent: string[] = [];
  readonly closedWith: (number | undefined)[] = [];

  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}

  /** Every call is recorded; as in browsers only a socket still connecting throws. */
  send(data: string): void {
    if (this.readyState === 0) throw new DOMException('still connecting', 'InvalidStateError');
    this.sent.push(data);
  }

  close(code?: number): void {
    this.closedWith.push(code);
    this.readyState = 3;
  }

  get attached(): boolean {
    return (
      this.onopen !== null ||
      this.onmessage !== null ||
      this.onclose !== null ||
      this.onerror !== null
    );
  }

  /** The messages the client sent, parsed. */
  get sentMessages(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s) as Record<string, unknown>);
  }

  open(protocol = F5_SUBPROTOCOL): void {
    this.protocol = protocol;
    this.readyState = 1;
    this.onopen?.({});
  }

  receive(data: string | ArrayBuffer | Record<string, unknown>): void {
    this.onmessage?.({
      data:
        typeof data === 'object' && !(data instanceof ArrayBuffer) ? JSON.stringify(data) : data,
    });
  }

  drop(code: number): void {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({ code });
  }
}

/** A WebSocket constructor that records every socket it makes. */
export function fakeWebSocket(): { Ctor: WebSocketCtor; sockets: FakeSocket[] } {
  const sockets: FakeSocket[] = [];
  class Ctor extends FakeSocket {
    constructor(url: string, protocols: string[]) {
      super(url, protocols);
      sockets.push(this);
    }
  }
  return { Ctor, sockets };
}

export const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill);
export const SESSION_ID = bytes(16, 0x5a);
export const SESSION = base64urlEncode(SESSION_ID);
export const OTHER_SESSION = base64urlEncode(bytes(16, 0x5b));
export const OPERATOR_ID = bytes(16, 0x0a);
export const TENANT_ID = bytes(16, 0x0b);
export const API_ORIGIN = 'https://api.lab.localhost:8443';
export const AUDIENCE = 'https://api.lab.localhost:8443';
export const SIGNALING_URL = `wss://api.lab.localhost:8443/v1/signaling/sessions/${SESSION}`;
export const NONCE = base64urlEncode(bytes(32, 0x4e));

export function grant(token = bytes(32, 0x70), url = SIGNALING_URL): SignalingGrant {
  return new SignalingGrant(url, '2027-01-01T00:00:00Z', token);
}

export interface FakeAnswer {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export interface FetchCall {
  url: string;
  init: RequestInit;
  at: number;
  header(name: string): string | null;
}

/**
 * A fetch that answers from `answers` in turn (the last one repeats); 'hang'
 * never answers until aborted, 'network' fails as an unreachable server does.
 */
export function fakeFetch(clock: Clock, ...answers: (FakeAnswer | 'hang' | 'network')[]) {
  const calls: FetchCall[] = [];
  const fn = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const request = init ?? {};
    calls.push({
      url: String(input),
      init: request,
      at: clock.now(),
      header: (n) => new Headers(request.headers).get(n),
    });
    const answer = answers[Math.min(calls.length - 1, answers.length - 1)]!;
    if (answer === 'network') throw new TypeError('Failed to fetch');
    if (answer === 'hang') {
      return new Promise((_, reject) =>
        request.signal?.addEventListener('abort', () =>
          reject(new DOMException('aborted', 'AbortError')),
        ),
      );
    }
    const body =
      answer.body === undefined
        ? null
        : typeof answer.body === 'string'
          ? answer.body
          : JSON.stringify(answer.body);
    return new Response(body, { status: answer.status, headers: answer.headers });
  };
  return { fn: fn as typeof fetch, calls };
}
