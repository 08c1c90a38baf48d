// Settings of the signaling client; a caller may override any of them.

export interface SignalingConfig {
  handshakeTimeoutMs: number;
  /** The highest protocol version this client speaks, sent in `hello`. */
  protocolVersion: number;
  minProtocolVersion: number;
  backoffInitialMs: number;
  backoffMaxMs: number;
  reconnectWindowMs: number;
}

export const DEFAULT_SIGNALING_CONFIG: Readonly<SignalingConfig> = Object.freeze({
  handshakeTimeoutMs: 10_000,
  protocolVersion: 1,
  minProtocolVersion: 1,
  backoffInitialMs: 250,
  backoffMaxMs: 5_000,
  reconnectWindowMs: 30_000,
});

export function signalingConfig(override: Partial<SignalingConfig> = {}): SignalingConfig {
  return { ...DEFAULT_SIGNALING_CONFIG, ...override };
}

/** The wait after the n-th consecutive failure (n from 0): doubling from the initial delay up to the maximum. */
export function backoffDelay(config: SignalingConfig, n: number): number {
  return Math.min(config.backoffInitialMs * 2 ** n, config.backoffMaxMs);
}
