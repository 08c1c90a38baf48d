// What the session orchestrator needs of its collaborators: the peer
// connection, the control-message codec, the key directory, relay credentials,
// signaling and the screen. Narrow on purpose, so tests drive it with fakes.
import type { VerifiedSessionAuthz } from '../signing';
import type { SessionEndReason } from './errors';
import type { SignalingMessage } from './f5-schema';
import type { RelayGrant, RelayServer } from './relay-credentials';
import type { PeerEvent } from './peer';
import type { AccessMode } from './session-api';

export type { PeerEvent };

// ---- peer connection -------------------------------------------------------

export type PeerSink = (event: PeerEvent) => void;

export interface SessionStats {
  codec: string | undefined;
  framesPerSecond: number | undefined;
  frameWidth: number | undefined;
  frameHeight: number | undefined;
  bytesReceived: number;
  rttMs: number | undefined;
}

export const CONTROL_CHANNEL = 'vd-ctl';
export const BULK_CHANNEL = 'vd-bulk';
export type ChannelLabel = typeof CONTROL_CHANNEL | typeof BULK_CHANNEL;

/** One WebRTC peer connection of the operator side. */
export interface RemotePeer {
  /** The offer SDP, already set as local description. */
  createOffer(): Promise<string>;
  /** SHA-256 fingerprint (32 bytes) of the local offer's DTLS certificate. */
  localFingerprint(): Uint8Array;
  acceptAnswer(sdp: string): Promise<void>;
  addRemoteCandidate(candidate: string, mid: string | null, index: number | null): Promise<void>;
  /** False when the message was dropped (channel not open or its buffer full). */
  send(label: ChannelLabel, data: string | Uint8Array): boolean;
  stats(): Promise<SessionStats>;
  setIceServers(servers: RTCIceServer[]): void;
  close(): void;
  /** The largest message the data channels take, when the platform tells it. */
  maxMessageSize?(): number | undefined;
}

export interface PeerSettings {
  iceServers: RTCIceServer[];
  forceRelay: boolean;
}

/** The peer module as the session start uses it. */
export interface PeerKit {
  create(settings: PeerSettings, sink: PeerSink): RemotePeer;
  /** The single SHA-256 DTLS fingerprint an SDP names, or a failure. */
  fingerprint(sdp: string): Uint8Array;
}

// ---- control messages ------------------------------------------------------

export type ControlMessage =
  | { t: 'm'; seq: number; x: number; y: number }
  | { t: 'b'; down: boolean; b: number }
  | { t: 'w'; dx: number; dy: number }
  | { t: 'k'; down: boolean; code: string }
  | { t: 'r' };

export type PermissionClass = 'mouse' | 'keyboard';

export const RELEASE_ALL: ControlMessage = Object.freeze({ t: 'r' });

/** What became of a clipboard text: sent, longer than the channel takes, or not taken now. */
export type ClipboardResult = 'sent' | 'too_long' | 'refused';

export interface ControlCodec {
  /** The wire text of a control message; a value out of range fails. */
  encode(message: ControlMessage): string;
  /** The permission a message needs; none for release-all. */
  permissionClass(message: ControlMessage): PermissionClass | undefined;
  /** The clipboard frame; fails when the text is longer than the channel takes. */
  frameClipboard(text: string, maxMessageSize?: number): Uint8Array;
}

// ---- documents, relay, signaling ---------------------------------------------

export interface KeyDirectory {
  ensureFresh(now: number): Promise<void>;
  verify(envelope: Uint8Array, audience: string, now: number): Promise<VerifiedSessionAuthz>;
}

export interface RelayClient {
  credentials(sessionId: Uint8Array, sessionAuthz: string): Promise<RelayGrant>;
}

export interface SignalingPort {
  /** False when no connection is open; a malformed message throws. */
  send(message: SignalingMessage): boolean;
  shutdown(): void;
}

// ---- the session -------------------------------------------------------------

export interface SessionTarget {
  sessionId: Uint8Array;
  operatorRequestId: Uint8Array;
  deviceId: Uint8Array;
  accessMode: AccessMode;
  /** Without repetition, sorted by their UTF-8 bytes. */
  requestedPermissions: readonly string[];
}

export type UiState =
  | { kind: 'awaiting_authorization' }
  | { kind: 'negotiating' }
  | { kind: 'active'; permissions: string[] }
  | { kind: 'renewing'; inputSuspended: boolean }
  | { kind: 'reconnecting' }
  | { kind: 'ended'; reason: SessionEndReason };

export interface UiCallbacks {
  state(state: UiState): void;
  video(stream: MediaStream | null): void;
  inputBlocked(permission: string): void;
}

export interface SessionOutcome {
  reason: SessionEndReason;
  wasActive: boolean;
  /** The failed check behind the end, when there is one; never shown to the user. */
  diagnostic?: string;
}

export interface OrchestratorConfig {
  turnWaitMs: number;
  establishTimeoutMs: number;
  stepTimeoutMs: number;
  offerRetryMs: number;
  tickMs: number;
}

export const DEFAULT_ORCHESTRATOR_CONFIG: Readonly<OrchestratorConfig> = Object.freeze({
  turnWaitMs: 3000,
  establishTimeoutMs: 180_000,
  stepTimeoutMs: 60_000,
  offerRetryMs: 2000,
  tickMs: 250,
});

export const MAX_PENDING_NONCES = 16;
export const MAX_EARLY_CANDIDATES = 64;
/** Lets a locally caused session_end leave before signaling closes. */
export const END_PAUSE_MS = 100;

export type { RelayServer };
