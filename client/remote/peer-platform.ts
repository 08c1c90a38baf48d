// The part of the platform's WebRTC that the remote peer uses, so tests can put a
// fake in its place. Names and shapes follow the browser's own.

export interface IceServerEntry {
  urls: string | string[];
  username?: string;
  credential?: string;
}

export interface PeerConfiguration {
  iceServers: IceServerEntry[];
  iceTransportPolicy: 'relay' | 'all';
  bundlePolicy: 'max-bundle';
  rtcpMuxPolicy: 'require';
}

export interface CodecLike {
  mimeType: string;
  clockRate: number;
  channels?: number;
  sdpFmtpLine?: string;
}

export interface TransceiverLike {
  setCodecPreferences?(codecs: CodecLike[]): void;
}

export interface DataChannelLike {
  readonly label: string;
  readonly readyState: 'connecting' | 'open' | 'closing' | 'closed';
  readonly bufferedAmount: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string | Uint8Array): void;
  close(): void;
}

export interface IceCandidateLike {
  readonly candidate: string;
  readonly sdpMid: string | null;
  readonly sdpMLineIndex: number | null;
}

export interface IceCandidateInit {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

export interface SessionDescriptionLike {
  type: 'offer' | 'answer' | 'pranswer' | 'rollback';
  sdp?: string;
}

/** A statistics report: read with `forEach`, as a Map or the platform's report allows. */
export interface StatsReportLike {
  forEach(fn: (entry: unknown) => void): void;
}

export interface PeerConnectionLike {
  readonly connectionState: string;
  /** The SCTP transport once the answer is applied; its limit is Infinity when unlimited. */
  readonly sctp: { readonly maxMessageSize: number } | null;
  onconnectionstatechange: ((event: unknown) => void) | null;
  onicecandidate: ((event: { candidate: IceCandidateLike | null }) => void) | null;
  ontrack: ((event: { track: unknown; streams: readonly unknown[] }) => void) | null;
  addTransceiver(kind: 'video', init: { direction: 'recvonly' }): TransceiverLike;
  createDataChannel(label: string, init: { ordered: boolean }): DataChannelLike;
  createOffer(): Promise<SessionDescriptionLike>;
  setLocalDescription(description: SessionDescriptionLike): Promise<void>;
  setRemoteDescription(description: SessionDescriptionLike): Promise<void>;
  addIceCandidate(candidate: IceCandidateInit): Promise<void>;
  getStats(): Promise<StatsReportLike>;
  setConfiguration(configuration: PeerConfiguration): void;
  close(): void;
}

export interface PeerPlatform {
  createConnection(configuration: PeerConfiguration): PeerConnectionLike;
  /** The receiving video codecs, or null when the platform cannot list them. */
  receiveCodecs(): CodecLike[] | null;
  /** A stream made of one track, for a track that arrives without a stream. */
  streamOf(track: unknown): MediaStream;
}

export function browserPeerPlatform(): PeerPlatform {
  return {
    createConnection: (configuration) =>
      new RTCPeerConnection(configuration) as unknown as PeerConnectionLike,
    receiveCodecs: () => {
      if (typeof RTCRtpReceiver === 'undefined' || !RTCRtpReceiver.getCapabilities) return null;
      return RTCRtpReceiver.getCapabilities('video')?.codecs ?? null;
    },
    streamOf: (track) => new MediaStream([track as MediaStreamTrack]),
  };
}
