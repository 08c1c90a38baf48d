// The reconnecting signaling client: the first grant, then a fresh grant for
// every later attempt, backoff between failures, and a reconnection window
// that starts at creation and again whenever a working connection drops.
import { systemClock, type Clock } from './clock';
import { F2Error, F5ConfigError, F5ProtocolError, F5Superseded, F5VersionRejected } from './errors';
import { backoffDelay, signalingConfig, type SignalingConfig } from './f5-config';
import { SESSION_CAP, readFrame, writeMessage } from './f5-frames';
import { f5Handshake, type F5Auth, type F5Connection } from './f5-handshake';
import { ERROR_SUPERSEDED, type SignalingMessage } from './f5-schema';
import {
  OPEN,
  SUPERSEDED_CLOSE,
  closeQuietly,
  detach,
  platformWebSocket,
  type SocketLike,
  type WebSocketCtor,
} from './f5-socket';
import type { SignalingGrant } from './grant';

export type StopReason =
  { reason: 'shutdown' | 'superseded' | 'session_ended' } | { reason: 'gave_up'; message: string };

export type DownReason =
  { reason: 'protocol'; message: string } | { reason: 'closed'; code: number };

export type SignalingEvent =
  | { type: 'up'; reconnected: boolean }
  | ({ type: 'down' } & DownReason)
  | { type: 'message'; message: SignalingMessage }
  | ({ type: 'stopped' } & StopReason);

/** Obtains a fresh grant from the session API for a reconnection. */
export type TokenSource = () => Promise<SignalingGrant>;

export interface SignalingClientOptions {
  config?: Partial<SignalingConfig>;
  grant: SignalingGrant;
  auth: F5Auth;
  tokenSource: TokenSource;
  sink: (event: SignalingEvent) => void;
  clock?: Clock;
  WebSocket?: WebSocketCtor;
}

const SHUTDOWN: StopReason = { reason: 'shutdown' };
const SUPERSEDED: StopReason = { reason: 'superseded' };
const SESSION_ENDED: StopReason = { reason: 'session_ended' };
const gaveUp = (message: string): StopReason => ({ reason: 'gave_up', message });
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

type DriveEnd = { stop: StopReason } | { down: DownReason };

export class SignalingClient {
  private readonly config: SignalingConfig;
  private readonly clock: Clock;
  private readonly WebSocket: WebSocketCtor;
  private readonly aborter = new AbortController();
  private readonly wakers = new Set<() => void>();
  private firstGrant: SignalingGrant | undefined;
  private socket: SocketLike | undefined;
  private endDrive: (() => void) | undefined;
  private shut = false;
  private finished = false;

  constructor(private readonly options: SignalingClientOptions) {
    this.config = signalingConfig(options.config);
    this.clock = options.clock ?? systemClock;
    this.WebSocket = options.WebSocket ?? platformWebSocket();
    this.firstGrant = options.grant;
    void this.run();
  }

  /**
   * Writes the message to the open connection: false, and the message is lost,
   * when there is none. A message that breaks the format or the cap throws.
   */
  send(message: SignalingMessage): boolean {
    const text = writeMessage(message, SESSION_CAP);
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) return false;
    socket.send(text);
    return true;
  }

  /** Stops for good; idempotent. Every wait is cut short. */
  shutdown(): void {
    if (this.shut) return;
    this.shut = true;
    const socket = this.socket;
    this.socket = undefined;
    if (socket) closeQuietly(socket);
    this.aborter.abort();
    this.endDrive?.();
    for (const wake of this.wakers) wake();
    this.wakers.clear();
  }

  isStopped(): boolean {
    return this.shut || this.finished;
  }

  private emit(event: SignalingEvent): void {
    try {
      this.options.sink(event);
    } catch {
      // a failing sink must not break the connection's life cycle
    }
  }

  private async run(): Promise<void> {
    const stop = await this.loop();
    this.socket = undefined;
    this.finished = true;
    this.emit({ type: 'stopped', ...stop });
  }

  private async loop(): Promise<StopReason> {
    const { config, clock } = this;
    let everUp = false;
    let failures = 0;
    let windowStart = clock.now();
    for (;;) {
      if (this.shut) return SHUTDOWN;
      if (clock.now() - windowStart > config.reconnectWindowMs)
        return gaveUp('janela de reconexão vencida');

      let grant = this.firstGrant;
      this.firstGrant = undefined;
      if (!grant) {
        try {
          grant = await this.untilShutdown(this.options.tokenSource());
        } catch (e) {
          if (this.shut) return SHUTDOWN;
          // A refusing status, or a grant outside the URL contract.
          if (e instanceof F2Error && e.terminal) return gaveUp(e.message);
          await this.wait(backoffDelay(config, failures++));
          continue;
        }
      }
      if (this.shut) return SHUTDOWN;

      let connection: F5Connection;
      try {
        connection = await f5Handshake(config, grant, this.options.auth, {
          clock,
          WebSocket: this.WebSocket,
          signal: this.aborter.signal,
        });
      } catch (e) {
        if (this.shut) return SHUTDOWN;
        if (e instanceof F5Superseded) return SUPERSEDED;
        if (e instanceof F5ConfigError || e instanceof F5VersionRejected) return gaveUp(e.message);
        this.emit({ type: 'down', reason: 'protocol', message: messageOf(e) });
        await this.wait(backoffDelay(config, failures++));
        continue;
      }
      if (this.shut) {
        closeQuietly(connection.socket);
        return SHUTDOWN;
      }

      failures = 0;
      this.emit({ type: 'up', reconnected: everUp });
      everUp = true;
      const end = await this.drive(connection.socket);
      if ('stop' in end) return end.stop;
      this.emit({ type: 'down', ...end.down });
      windowStart = clock.now();
    }
  }

  private drive(socket: SocketLike): Promise<DriveEnd> {
    return new Promise((resolve) => {
      let superseded = false;
      let sessionEnded = false;
      const finish = (end: DriveEnd) => {
        detach(socket);
        this.socket = undefined;
        this.endDrive = undefined;
        resolve(end);
      };
      // The owner may already have shut down from inside the `up` event.
      if (this.shut) {
        closeQuietly(socket);
        return finish({ stop: SHUTDOWN });
      }
      this.socket = socket;
      this.endDrive = () => finish({ stop: SHUTDOWN });

      socket.onmessage = (event) => {
        let message: SignalingMessage;
        try {
          if (typeof event.data !== 'string') throw new F5ProtocolError('quadro binário');
          message = readFrame(event.data, SESSION_CAP);
        } catch (e) {
          closeQuietly(socket);
          return finish({ down: { reason: 'protocol', message: messageOf(e) } });
        }
        if (message.type === 'error' && message.code === ERROR_SUPERSEDED) {
          superseded = true;
          return;
        }
        if (message.type === 'session_end') sessionEnded = true;
        this.emit({ type: 'message', message });
      };
      socket.onclose = (event) => {
        if (event.code === SUPERSEDED_CLOSE || superseded) finish({ stop: SUPERSEDED });
        else if (sessionEnded) finish({ stop: SESSION_ENDED });
        else finish({ down: { reason: 'closed', code: event.code } });
      };
      socket.onerror = () => {
        // the close event that follows says how it ended
      };
    });
  }

  /** A wait that a shutdown cuts short. */
  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      if (this.shut) return resolve();
      const done = () => {
        cancel();
        this.wakers.delete(done);
        resolve();
      };
      const cancel = this.clock.after(ms, done);
      this.wakers.add(done);
    });
  }

  /** The operation's result, or a rejection as soon as the client is shut down. */
  private untilShutdown<T>(operation: Promise<T>): Promise<T> {
    return new Promise((resolve, reject) => {
      const wake = () => reject(new Error('encerrada'));
      if (this.shut) return wake();
      this.wakers.add(wake);
      operation.then(resolve, reject).finally(() => this.wakers.delete(wake));
    });
  }
}
