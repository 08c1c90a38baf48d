// Test support: a platform peer connection and data channels that the test drives
// by hand, and SDP texts with DTLS fingerprints.
import type {
  CodecLike,
  DataChannelLike,
  IceCandidateInit,
  IceCandidateLike,
  PeerConfiguration,
  PeerConnectionLike,
  PeerPlatform,
  SessionDescriptionLike,
  StatsReportLike,
  TransceiverLike,
} from './peer-platform';

/** `fill` as 32 colon-separated upper-case hex groups. */
export const fingerprintHex = (fill: number, groups = 32) =>
  Array.from({ length: groups }, () => fill.toString(16).padStart(2, '0').toUpperCase()).join(':');

/** An offer shaped like the browser's: a video and a data m-section, each with the fingerprint. */
export function offerSdp(fill = 0x11): string {
  const fp = `a=fingerprint:sha-256 ${fingerprintHex(fill)}`;
  return [
    'v=0',
    'o=- 1 2 IN IP4 127.0.0.1',
    's=-',
    't=0 0',
    'a=group:BUNDLE 0 1',
    'm=video 9 UDP/TLS/RTP/SAVPF 102',
    fp,
    'a=mid:0',
    'a=recvonly',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    fp,
    'a=mid:1',
    '',
  ].join('\r\n');
}

export class FakeChannel implements DataChannelLike {
  readyState: DataChannelLike['readyState'] = 'connecting';
  bufferedAmount = 0;
  binaryType = 'blob';
  onopen: DataChannelLike['onopen'] = null;
  onclose: DataChannelLike['onclose'] = null;
  readonly sent: (string | Uint8Array)[] = [];
  closeCalls = 0;
  /** Like the platform, a message above this many bytes makes `send` throw. */
  maxMessageSize = Infinity;

  constructor(
    readonly label: string,
    readonly init: { ordered: boolean },
  ) {}

  send(data: string | Uint8Array): void {
    const size = typeof data === 'string' ? new TextEncoder().encode(data).length : data.length;
    if (this.readyState !== 'open') throw new DOMException('not open', 'InvalidStateError');
    if (size > this.maxMessageSize) throw new TypeError('message too large');
    this.sent.push(data);
  }

  close(): void {
    this.closeCalls++;
    this.readyState = 'closing';
  }

  open(): void {
    this.readyState = 'open';
    this.onopen?.({});
  }

  /** The agent closes the channel. */
  remoteClose(): void {
    this.readyState = 'closed';
    this.onclose?.({});
  }
}

export class FakeTransceiver implements TransceiverLike {
  readonly preferences: CodecLike[][] = [];
  refuse = false;

  constructor(readonly init: { direction: 'recvonly' }) {}

  setCodecPreferences(codecs: CodecLike[]): void {
    if (this.refuse) throw new DOMException('refused', 'InvalidModificationError');
    this.preferences.push(codecs);
  }
}

export class FakePeerConnection implements PeerConnectionLike {
  connectionState = 'new';
  sctp: { maxMessageSize: number } | null = null;
  onconnectionstatechange: PeerConnectionLike['onconnectionstatechange'] = null;
  onicecandidate: PeerConnectionLike['onicecandidate'] = null;
  ontrack: PeerConnectionLike['ontrack'] = null;
  readonly configurations: PeerConfiguration[] = [];
  readonly transceivers: { kind: string; transceiver: FakeTransceiver }[] = [];
  readonly channels: FakeChannel[] = [];
  readonly candidates: IceCandidateInit[] = [];
  localDescription: SessionDescriptionLike | null = null;
  remoteDescription: SessionDescriptionLike | null = null;
  stats: unknown[] = [];
  offer = offerSdp();
  closeCalls = 0;
  refuseConfiguration = false;
  noCodecPreferences = false;
  refuseCodecPreferences = false;

  constructor(configuration: PeerConfiguration) {
    this.configurations.push(configuration);
  }

  addTransceiver(kind: 'video', init: { direction: 'recvonly' }): TransceiverLike {
    const transceiver = new FakeTransceiver(init);
    transceiver.refuse = this.refuseCodecPreferences;
    this.transceivers.push({ kind, transceiver });
    if (this.noCodecPreferences) return {};
    return transceiver;
  }

  createDataChannel(label: string, init: { ordered: boolean }): DataChannelLike {
    const channel = new FakeChannel(label, init);
    this.channels.push(channel);
    return channel;
  }

  channel(label: string): FakeChannel {
    const found = this.channels.find((c) => c.label === label);
    if (!found) throw new Error(`no channel ${label}`);
    return found;
  }

  async createOffer(): Promise<SessionDescriptionLike> {
    return { type: 'offer', sdp: this.offer };
  }

  async setLocalDescription(description: SessionDescriptionLike): Promise<void> {
    this.localDescription = description;
  }

  async setRemoteDescription(description: SessionDescriptionLike): Promise<void> {
    this.remoteDescription = description;
  }

  async addIceCandidate(candidate: IceCandidateInit): Promise<void> {
    this.candidates.push(candidate);
  }

  async getStats(): Promise<StatsReportLike> {
    return new Map(this.stats.map((entry, i) => [String(i), entry]));
  }

  setConfiguration(configuration: PeerConfiguration): void {
    if (this.refuseConfiguration) throw new DOMException('bad url', 'SyntaxError');
    this.configurations.push(configuration);
  }

  close(): void {
    this.closeCalls++;
    this.connectionState = 'closed';
  }

  /** The platform moves to `state` and tells the page. */
  state(state: string): void {
    this.connectionState = state;
    this.onconnectionstatechange?.({});
  }

  iceCandidate(candidate: IceCandidateLike | null): void {
    this.onicecandidate?.({ candidate });
  }

  track(track: unknown, streams: unknown[]): void {
    this.ontrack?.({ track, streams });
  }
}

/** A platform that records every connection it makes. */
export function fakePeerPlatform(
  codecs: CodecLike[] | null = null,
  setup?: (pc: FakePeerConnection) => void,
) {
  const connections: FakePeerConnection[] = [];
  const platform: PeerPlatform = {
    createConnection: (configuration) => {
      const pc = new FakePeerConnection(configuration);
      setup?.(pc);
      connections.push(pc);
      return pc;
    },
    receiveCodecs: () => codecs,
    streamOf: (track) => ({ madeOf: track }) as unknown as MediaStream,
  };
  return { platform, connections };
}
