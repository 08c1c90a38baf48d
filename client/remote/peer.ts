// The operator's end of one WebRTC connection: the device's screen comes in on a
// receive-only video transceiver, input and clipboard go out on two data channels.
// The operator always offers; the offer's DTLS fingerprint is what the signed
// session context must name.
import { PeerError } from './errors';
import { extractFingerprint } from './fingerprints';
import {
  browserPeerPlatform,
  type CodecLike,
  type DataChannelLike,
  type IceServerEntry,
  type PeerConfiguration,
  type PeerConnectionLike,
  type PeerPlatform,
  type TransceiverLike,
} from './peer-platform';
import { readSessionStats, type SessionStats } from './peer-stats';

export type { IceServerEntry } from './peer-platform';
export type { SessionStats } from './peer-stats';

export const CONTROL_CHANNEL = 'vd-ctl';
export const BULK_CHANNEL = 'vd-bulk';
export type ChannelLabel = typeof CONTROL_CHANNEL | typeof BULK_CHANNEL;

/** Past this many bytes waiting in a channel, messages are dropped instead of queued. */
export const MAX_BUFFERED_BYTES = 4 * 1024 * 1024;

export interface PeerSettings {
  iceServers: IceServerEntry[];
  forceRelay?: boolean;
  maxBufferedBytes?: number;
}

export type CloseReason = 'remote' | 'failed';

export type PeerEvent =
  | { type: 'channel_open'; label: ChannelLabel }
  | {
      type: 'local_candidate';
      candidate: string;
      sdpMid: string | null;
      sdpMLineIndex: number | null;
    }
  | { type: 'track'; stream: MediaStream }
  | { type: 'connected' }
  | { type: 'closed'; reason: CloseReason };

export type PeerEventSink = (event: PeerEvent) => void;

const COMPANIONS = ['video/rtx', 'video/red', 'video/ulpfec'];

/** H.264 first and alone, with its companions; the platform's order where it has no H.264. */
function preferH264(transceiver: TransceiverLike, codecs: CodecLike[] | null): void {
  if (!codecs || !transceiver.setCodecPreferences) return;
  const mime = (c: CodecLike) => c.mimeType.toLowerCase();
  const h264 = codecs.filter((c) => mime(c) === 'video/h264');
  if (h264.length === 0) return;
  const companions = codecs.filter((c) => COMPANIONS.includes(mime(c)));
  try {
    transceiver.setCodecPreferences([...h264, ...companions]);
  } catch {
    // a platform that refuses the list keeps its default order
  }
}

const copyServers = (servers: IceServerEntry[]): IceServerEntry[] =>
  servers.map((s) => ({ ...s, urls: Array.isArray(s.urls) ? [...s.urls] : s.urls }));

export class RemotePeer {
  private readonly pc: PeerConnectionLike;
  private readonly channels = new Map<ChannelLabel, DataChannelLike>();
  private readonly maxBufferedBytes: number;
  private configuration: PeerConfiguration;
  private fingerprint: Uint8Array | undefined;
  private connected = false;
  private closed = false;

  constructor(
    settings: PeerSettings,
    private readonly sink: PeerEventSink,
    platform: PeerPlatform = browserPeerPlatform(),
  ) {
    this.maxBufferedBytes = settings.maxBufferedBytes ?? MAX_BUFFERED_BYTES;
    this.configuration = {
      iceServers: copyServers(settings.iceServers),
      iceTransportPolicy: settings.forceRelay ? 'relay' : 'all',
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
    };
    const pc = platform.createConnection(this.configuration);
    this.pc = pc;
    try {
      const transceiver = pc.addTransceiver('video', { direction: 'recvonly' });
      preferH264(transceiver, platform.receiveCodecs());
      for (const label of [CONTROL_CHANNEL, BULK_CHANNEL] as const) this.openChannel(label);
    } catch (e) {
      pc.close();
      throw e;
    }
    pc.onconnectionstatechange = () => this.onConnectionState(pc.connectionState);
    pc.onicecandidate = ({ candidate }) => {
      if (candidate && candidate.candidate !== '') {
        this.emit({
          type: 'local_candidate',
          candidate: candidate.candidate,
          sdpMid: candidate.sdpMid,
          sdpMLineIndex: candidate.sdpMLineIndex,
        });
      }
    };
    pc.ontrack = ({ track, streams }) => {
      const stream = (streams[0] as MediaStream | undefined) ?? platform.streamOf(track);
      this.emit({ type: 'track', stream });
    };
  }

  private openChannel(label: ChannelLabel): void {
    const channel = this.pc.createDataChannel(label, { ordered: true });
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => this.emit({ type: 'channel_open', label });
    // The agent's messages on either channel are never read.
    if (label === CONTROL_CHANNEL) channel.onclose = () => this.onControlClosed();
    this.channels.set(label, channel);
  }

  /** Events stop at the first close, the owner's included. */
  private emit(event: PeerEvent): void {
    if (!this.closed) this.sink(event);
  }

  private onConnectionState(state: string): void {
    if (state === 'connected' && !this.connected) {
      this.connected = true;
      this.emit({ type: 'connected' });
    } else if (state === 'failed' || state === 'closed') {
      this.closeFromRemote(this.connected ? 'remote' : 'failed');
    }
  }

  private onControlClosed(): void {
    if (this.connected) this.closeFromRemote('remote');
  }

  private closeFromRemote(reason: CloseReason): void {
    if (this.closed) return;
    this.closed = true;
    this.sink({ type: 'closed', reason });
    // Nothing revives a failed connection here (there is no ICE restart), and the owner
    // forgets the peer on this event, so its transports are released now.
    this.pc.close();
  }

  /** The offer SDP, already the local description; its DTLS fingerprint is kept. */
  async createOffer(): Promise<string> {
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    const sdp = offer.sdp ?? '';
    this.fingerprint = extractFingerprint(sdp);
    return sdp;
  }

  /** The SHA-256 fingerprint of the local offer's DTLS certificate. */
  localFingerprint(): Uint8Array {
    if (!this.fingerprint) throw new PeerError('no_offer', 'oferta ainda não criada');
    return this.fingerprint.slice();
  }

  async acceptAnswer(sdp: string): Promise<void> {
    await this.pc.setRemoteDescription({ type: 'answer', sdp });
  }

  /** Adds a candidate as signaling carries it: an `a=` prefix is dropped, an empty one ignored. */
  async addRemoteCandidate(
    candidate: string,
    sdpMid: string | null,
    sdpMLineIndex: number | null,
  ): Promise<void> {
    let text = candidate.trim();
    if (text.startsWith('a=')) text = text.slice(2);
    if (text === '') return;
    // The platform refuses a candidate with neither a mid nor a line index.
    const index = sdpMLineIndex ?? (sdpMid === null ? 0 : null);
    await this.pc.addIceCandidate({ candidate: text, sdpMid, sdpMLineIndex: index });
  }

  /**
   * Queues `data` on the channel: false, and the message is dropped, when the channel
   * is missing or not open, holds more than the buffer limit, or the platform refuses
   * the message (one above the SCTP message limit throws). Never throws.
   */
  send(label: ChannelLabel, data: string | Uint8Array): boolean {
    const channel = this.channels.get(label);
    if (!channel || channel.readyState !== 'open') return false;
    if (channel.bufferedAmount > this.maxBufferedBytes) return false;
    try {
      channel.send(data);
      return true;
    } catch {
      return false;
    }
  }

  /** The connection's SCTP message limit, or null before the answer sets up its transport. */
  get maxMessageSize(): number | null {
    return this.pc.sctp?.maxMessageSize ?? null;
  }

  async stats(): Promise<SessionStats> {
    return readSessionStats(await this.pc.getStats());
  }

  /**
   * Replaces the ICE servers, every other setting unchanged. False when the peer is
   * closed or the platform refuses the list (a bad relay grant must not end the session).
   */
  setIceServers(servers: IceServerEntry[]): boolean {
    if (this.closed) return false;
    const configuration = { ...this.configuration, iceServers: copyServers(servers) };
    try {
      this.pc.setConfiguration(configuration);
    } catch {
      return false;
    }
    this.configuration = configuration;
    return true;
  }

  /** Closes channels and connection; the owner's close gives no `closed` event. */
  close(): void {
    if (!this.closed) {
      this.closed = true;
      for (const channel of this.channels.values()) channel.close();
    }
    this.pc.close();
  }
}
