// The part of the platform's WebSocket that signaling uses, so tests can put a
// fake in its place.

export const F5_SUBPROTOCOL = 'vorna-desk.f5.v1';
export const OPEN = 1;
export const NORMAL_CLOSURE = 1000;
export const POLICY_VIOLATION = 1008;
export const SUPERSEDED_CLOSE = 4001;
/** Reported for a connection that never opened (refused, blocked by policy, unreachable). */
export const ABNORMAL_CLOSURE = 1006;

export interface SocketLike {
  readonly protocol: string;
  readonly readyState: number;
  binaryType: BinaryType;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number): void;
}

export type WebSocketCtor = new (url: string, protocols: string[]) => SocketLike;

export const platformWebSocket = (): WebSocketCtor =>
  globalThis.WebSocket as unknown as WebSocketCtor;

export function detach(socket: SocketLike): void {
  socket.onopen = null;
  socket.onmessage = null;
  socket.onclose = null;
  socket.onerror = null;
}

/** Detaches and closes with 1000; a socket that cannot be closed any more is left as it is. */
export function closeQuietly(socket: SocketLike): void {
  detach(socket);
  try {
    socket.close(NORMAL_CLOSURE);
  } catch {
    // already closed or closing
  }
}
