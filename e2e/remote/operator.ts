// A minimal operator in a page at the application origin: the landed session
// API, signaling and session-context code and the client's RemotePeer and
// InputCapture driven in a straight line, with no orchestrator between them.
// It asks for a session, offers once the first authorization arrives,
// counter-signs the agent's context exactly as it came, shows the picture in
// a <video> and sends the view's input as the client encodes it.
import { frameClipboard } from '../../client/remote/clipboard-frame';
import { encodeControlMessage, type ControlMessage } from '../../client/remote/control-message';
import { SignalingClient } from '../../client/remote/f5-client';
import type { SignalingMessage } from '../../client/remote/f5-schema';
import { readOperatorIdentity } from '../../client/remote/identity';
import { InputCapture } from '../../client/remote/input-capture';
import { RemotePeer, type PeerEvent } from '../../client/remote/peer';
import { RelayCredentialClient } from '../../client/remote/relay-credentials';
import { SessionApiClient, type AccessMode } from '../../client/remote/session-api';
import {
  base64urlDecode,
  base64urlEncode,
  decodeSessionContext,
  indexedDbKeyStore,
  loadOrCreateOperatorKey,
  parseSign1,
  signSessionContext,
} from '../../client/signing';

export interface OperatorOptions {
  api: string;
  token: string;
  deviceId: string;
  permissions: string[];
  accessMode?: AccessMode;
  /** Only relayed candidates on the operator's side. */
  forceRelay?: boolean;
  /** How many times the offer text goes out, each with its own nonce (1). */
  offers?: number;
  /** Counter-sign the agent's context with one field changed: what the agent never signed. */
  alterContext?: boolean;
  /** Send the offer naming another DTLS certificate than the page's own (its own stays as it is). */
  alterOfferFingerprint?: boolean;
  /** Apply the answer as if it allowed data channel messages of this size, to send bigger ones. */
  answerMaxMessageSize?: number;
}

/** The offer with each a=fingerprint's last digit changed: a certificate the page does not have. */
const otherFingerprint = (sdp: string) =>
  sdp.replace(
    /(a=fingerprint:\S+ [0-9A-Fa-f:]*)([0-9A-Fa-f])(\r?\n)/g,
    (_, head: string, last: string, eol: string) => head + (last === '0' ? '1' : '0') + eol,
  );

/** Times on the page's clock (performance.now()) of each step, once. */
export interface Marks {
  /** The session request sent (the operator key is ready), the signaling connection up, the first authorization received. */
  request?: number;
  up?: number;
  authorization?: number;
  offer?: number;
  answer?: number;
  connected?: number;
  frame?: number;
  verified?: number;
}

export interface FrameSeen {
  width: number;
  height: number;
}

export class OperatorSession {
  readonly marks: Marks = {};
  /** What the view sent on vd-ctl, as encoded, in order. */
  readonly sent: string[] = [];
  readonly messages: SignalingMessage[] = [];
  readonly errors: string[] = [];
  /**
   * Each pointer move sent: its seq, its event's wall-clock time and the time it was
   * handed to the channel (ms since the Unix epoch).
   */
  readonly moves: { seq: number; at: number; sentAt: number }[] = [];
  private lastMoveAt = 0;
  frames = 0;
  lastFrame: FrameSeen | undefined;
  /** The sizes of the frames decoded, as "WxH". */
  readonly sizes = new Set<string>();
  sessionId = '';
  readonly video: HTMLVideoElement;
  /** The labels of the channels that have opened. */
  readonly channels = new Set<string>();
  private peer: RemotePeer | undefined;
  private client: SignalingClient | undefined;
  private capture: InputCapture | undefined;
  private answered = false;
  private early: Extract<SignalingMessage, { type: 'ice_candidate' }>[] = [];
  private offered = false;
  private candidates: Extract<PeerEvent, { type: 'local_candidate' }>[] = [];
  // Signaling messages are handled one after the other, as they came.
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly options: OperatorOptions) {
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.tabIndex = 0;
    video.style.cssText =
      'position:fixed;left:0;top:0;width:640px;height:360px;z-index:2147483647;background:#000;outline:none';
    document.body.append(video);
    // Before the InputCapture's own listeners: the time of the event whose move it sends next.
    for (const type of ['pointerrawupdate', 'pointermove', 'pointerdown', 'pointerup'])
      video.addEventListener(type, (e) => {
        this.lastMoveAt = performance.timeOrigin + e.timeStamp;
      });
    this.video = video;
  }

  async start(): Promise<void> {
    const { api, token } = this.options;
    const sessions = new SessionApiClient(api, () => 'pt-BR');
    const key = await loadOrCreateOperatorKey(indexedDbKeyStore());
    const identity = { key, ...readOperatorIdentity(token) };
    this.marks.request = performance.now();
    const session = await sessions.startHostSession(token, identity, {
      deviceId: base64urlDecode(this.options.deviceId),
      permissions: this.options.permissions,
      accessMode: this.options.accessMode ?? 'supervised',
    });
    this.sessionId = base64urlEncode(session.sessionId);
    const relay = new RelayCredentialClient(api);
    this.client = new SignalingClient({
      grant: session.signaling!,
      auth: { sessionId: session.sessionId, operatorId: identity.operatorId, key },
      tokenSource: () => sessions.signalingToken(token, identity, session.sessionId),
      sink: (event) => {
        if (event.type === 'up') this.marks.up ??= performance.now();
        if (event.type !== 'message') return;
        const m = event.message;
        if (m.type === 'authorization') this.marks.authorization ??= performance.now();
        this.messages.push(m);
        this.queue = this.queue
          .then(() => this.onMessage(m, relay, session.sessionId, key))
          .catch((e: unknown) => void this.errors.push(String(e)));
      },
    });
  }

  private send(message: SignalingMessage): void {
    if (!this.client?.send(message)) this.errors.push(`not sent: ${message.type}`);
  }

  private async onMessage(
    m: SignalingMessage,
    relay: RelayCredentialClient,
    sessionId: Uint8Array,
    key: Parameters<typeof signSessionContext>[2],
  ): Promise<void> {
    const sid = this.sessionId;
    if (m.type === 'authorization' && !this.peer) {
      const grant = await relay.credentials(sessionId, m.cose_sign1);
      this.peer = new RemotePeer(
        { iceServers: grant.iceServers, forceRelay: this.options.forceRelay },
        (e) => this.onPeer(e),
      );
      const own = await this.peer.createOffer();
      const sdp = this.options.alterOfferFingerprint ? otherFingerprint(own) : own;
      this.marks.offer = performance.now();
      for (let i = 0; i < (this.options.offers ?? 1); i++) {
        const nonce = base64urlEncode(crypto.getRandomValues(new Uint8Array(16)));
        this.send({ type: 'sdp_offer', session_id: sid, sdp, nonce_operator: nonce });
      }
      this.offered = true;
      for (const c of this.candidates.splice(0)) this.sendCandidate(c);
    } else if (m.type === 'sdp_answer' && this.peer && !this.answered) {
      this.marks.answer ??= performance.now();
      const size = this.options.answerMaxMessageSize;
      const sdp = size
        ? m.sdp
            .replace(/a=max-message-size:\d+\r\n/, '')
            .replace(/(m=application[^\r\n]*\r\n)/, `$1a=max-message-size:${size}\r\n`)
        : m.sdp;
      await this.peer.acceptAnswer(sdp);
      this.answered = true;
      for (const c of this.early.splice(0))
        await this.peer.addRemoteCandidate(c.candidate, c.sdp_mid, c.sdp_mline_index);
    } else if (m.type === 'ice_candidate' && this.peer) {
      if (!this.answered) this.early.push(m);
      else await this.peer.addRemoteCandidate(m.candidate, m.sdp_mid, m.sdp_mline_index);
    } else if (m.type === 'session_context' && m.role === 'agent') {
      // The agent's payload, counter-signed unchanged.
      const { context } = decodeSessionContext(parseSign1(base64urlDecode(m.cose_sign1)).payload);
      if (this.options.alterContext) context.iat -= 1;
      const { envelope } = await signSessionContext(context, 'operator', key);
      this.send({
        type: 'session_context',
        session_id: sid,
        role: 'operator',
        cose_sign1: base64urlEncode(envelope),
      });
      this.marks.verified ??= performance.now();
    }
  }

  private sendCandidate(c: Extract<PeerEvent, { type: 'local_candidate' }>): void {
    this.send({
      type: 'ice_candidate',
      session_id: this.sessionId,
      candidate: c.candidate,
      sdp_mid: c.sdpMid,
      sdp_mline_index: c.sdpMLineIndex,
    });
  }

  private onPeer(e: PeerEvent): void {
    if (e.type === 'channel_open') this.channels.add(e.label);
    if (e.type === 'local_candidate') {
      if (this.offered) this.sendCandidate(e);
      else this.candidates.push(e);
    } else if (e.type === 'connected') {
      this.marks.connected ??= performance.now();
    } else if (e.type === 'track') {
      this.video.srcObject = e.stream;
      void this.video.play().catch(() => undefined);
      const onFrame = (_: number, meta: VideoFrameCallbackMetadata) => {
        this.marks.frame ??= performance.now();
        this.frames += 1;
        this.lastFrame = { width: meta.width, height: meta.height };
        this.sizes.add(`${meta.width}x${meta.height}`);
        this.video.requestVideoFrameCallback(onFrame);
      };
      this.video.requestVideoFrameCallback(onFrame);
    } else if (e.type === 'channel_open' && e.label === 'vd-ctl' && !this.capture) {
      this.capture = new InputCapture(
        this.video,
        () => ({ width: this.video.videoWidth, height: this.video.videoHeight }),
        (message: ControlMessage) => {
          const text = encodeControlMessage(message);
          this.sent.push(text);
          if (message.t === 'm') {
            const sentAt = performance.timeOrigin + performance.now();
            this.moves.push({ seq: message.seq, at: this.lastMoveAt, sentAt });
          }
          this.peer?.send('vd-ctl', text);
        },
      );
    } else if (e.type === 'closed') {
      this.errors.push(`peer closed: ${e.reason}`);
    }
  }

  /** Sends a clipboard frame; false when it does not fit or cannot go. */
  sendClipboard(text: string): boolean {
    const frame = this.peer && frameClipboard(text, this.peer.maxMessageSize);
    return !!frame && this.peer!.send('vd-bulk', frame);
  }

  /** Sends `data` (text, or bytes as a list) on a channel as it is, past the client's encoders. */
  sendRaw(label: 'vd-ctl' | 'vd-bulk', data: string | number[]): boolean {
    return !!this.peer?.send(label, typeof data === 'string' ? data : new Uint8Array(data));
  }

  /** The brightest channel value of the current picture (0 to 255). */
  brightest(): number {
    const canvas = document.createElement('canvas');
    canvas.width = this.video.videoWidth;
    canvas.height = this.video.videoHeight;
    const g = canvas.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(this.video, 0, 0);
    const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
    let max = 0;
    for (let i = 0; i < data.length; i += 4)
      max = Math.max(max, data[i]!, data[i + 1]!, data[i + 2]!);
    return max;
  }

  close(): void {
    this.capture?.dispose();
    this.peer?.close();
    this.client?.shutdown();
    this.video.remove();
  }
}
