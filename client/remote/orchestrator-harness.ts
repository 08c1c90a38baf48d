// Test support: one orchestrator on a fake clock with a fake peer, signaling
// and relay, driven message by message as the server and the agent would.
import { sha256 } from '@noble/hashes/sha2.js';
import { base64urlDecode, base64urlEncode } from '../signing';
import type { SignalingEvent } from './f5-client';
import type { SignalingMessage } from './f5-schema';
import { SessionOrchestrator, type Phase } from './orchestrator';
import {
  AGENT_NONCE,
  ANSWER_SDP,
  AUDIENCE,
  FakePeer,
  FakeSignaling,
  SESSION,
  agentContext,
  agentContextText,
  authzEnvelope,
  bytes,
  countingRandom,
  fakeControl,
  fingerprintOf,
  identity,
  keyDirectory,
  relayGrant,
  target,
  type AuthzFields,
  type ContextFields,
} from './orchestrator-fixtures';
import type {
  OrchestratorConfig,
  RelayClient,
  SessionOutcome,
  UiState,
} from './orchestrator-ports';
import type { RelayGrant } from './relay-credentials';
import { FakeClock, flush } from './test-support';

export interface HarnessOptions {
  config?: Partial<OrchestratorConfig>;
  /** The relay client; by default every request gets an unexpired grant at once. */
  relay?: RelayClient | undefined;
}

export const stream = (id: string) => ({ id }) as unknown as MediaStream;

export class Harness {
  readonly clock = new FakeClock();
  readonly signaling = new FakeSignaling(() => this.clock.now());
  readonly peers: FakePeer[] = [];
  readonly states: UiState[] = [];
  readonly videos: (MediaStream | null)[] = [];
  readonly blocked: string[] = [];
  readonly relayCalls: string[] = [];
  orchestrator!: SessionOrchestrator;
  outcome: SessionOutcome | undefined;
  /** The id and reference of the last authorization sent. */
  lastAuthzId: Uint8Array | undefined;
  lastRef: Uint8Array | undefined;
  /** Called with every peer connection as it is created. */
  onPeer: (peer: FakePeer) => void = () => {};
  /** Makes the screen's state callback throw. */
  failScreen = false;
  private authzCount = 0;
  private answers = 0;
  /** The agent nonce of the last answer; every answer draws a new one, as the agent does. */
  answerNonce = AGENT_NONCE;

  static async start(options: HarnessOptions = {}): Promise<Harness> {
    const h = new Harness();
    const relay: RelayClient | undefined = Object.hasOwn(options, 'relay')
      ? options.relay
      : { credentials: async () => relayGrant(Date.UTC(2030, 0, 1)) };
    h.orchestrator = new SessionOrchestrator({
      identity,
      target,
      audience: AUDIENCE,
      directory: await keyDirectory(() => h.clock.now()),
      ...(options.config ? { config: options.config } : {}),
      createPeer: (sink, relayServers) => {
        const peer = new FakePeer(sink, relayServers);
        h.peers.push(peer);
        h.onPeer(peer);
        return peer;
      },
      fingerprintOf,
      control: fakeControl,
      relay: relay && {
        credentials: (sessionId, text) => {
          h.relayCalls.push(text);
          return relay.credentials(sessionId, text);
        },
      },
      ui: {
        state: (s) => {
          if (h.failScreen) throw new Error('tela quebrada');
          h.states.push(s);
        },
        video: (v) => h.videos.push(v),
        inputBlocked: (p) => h.blocked.push(p),
      },
      clock: h.clock,
      random: countingRandom(),
    });
    void h.orchestrator.run(h.signaling).then((o) => (h.outcome = o));
    await h.settle();
    return h;
  }

  get peer(): FakePeer {
    const peer = this.peers[this.peers.length - 1];
    if (!peer) throw new Error('no peer yet');
    return peer;
  }

  get phase(): Phase {
    return this.orchestrator.phase;
  }

  /** The local end under way (its session_end sent) or the outcome, while either exists. */
  get ending(): string | undefined {
    if (this.outcome) return JSON.stringify(this.outcome.reason);
    const end = this.signaling.ofType('session_end')[0];
    return end && `local ${end.reason}`;
  }

  get state(): UiState | undefined {
    return this.states[this.states.length - 1];
  }

  async settle(): Promise<void> {
    for (let i = 0; i < 4; i++) await flush();
  }

  async event(event: SignalingEvent): Promise<void> {
    this.orchestrator.onSignal(event);
    await this.settle();
  }

  async signal(message: SignalingMessage): Promise<void> {
    return this.event({ type: 'message', message });
  }

  /** Sends an authorization issued now; ids count up unless given. */
  async authorize(f: AuthzFields = {}): Promise<void> {
    const authzId = f.authzId ?? bytes(16, 0x31 + this.authzCount++);
    const envelope = await authzEnvelope({ iat: this.clock.unixSeconds(), ...f, authzId });
    this.lastAuthzId = authzId;
    this.lastRef = sha256(envelope);
    await this.signal({
      type: 'authorization',
      session_id: SESSION,
      cose_sign1: base64urlEncode(envelope),
    });
  }

  /** A renewal chained to the last authorization. */
  async reauthorize(f: AuthzFields = {}): Promise<void> {
    return this.authorize({ prevAuthzId: this.lastAuthzId, ...f });
  }

  get offers() {
    return this.signaling.ofType('sdp_offer');
  }

  /** The nonce of the n-th offer sent (the last one by default). */
  nonce(n = -1): Uint8Array {
    const offers = this.offers;
    const offer = offers[n < 0 ? offers.length + n : n];
    if (!offer) throw new Error('no such offer');
    return base64urlDecode(offer.nonce_operator);
  }

  async answer(
    sdp = ANSWER_SDP,
    nonce = bytes(16, AGENT_NONCE[0]! + this.answers++),
  ): Promise<void> {
    this.answerNonce = nonce;
    return this.signal({
      type: 'sdp_answer',
      session_id: SESSION,
      sdp,
      nonce_agent: base64urlEncode(nonce),
    });
  }

  /** The agent's context for the current round, issued now. */
  async contextText(f: ContextFields = {}): Promise<string> {
    const iat = this.clock.unixSeconds();
    return agentContextText(
      agentContext({
        nonceOperator: this.nonce(),
        nonceAgent: this.answerNonce,
        authorizationRef: this.lastRef!,
        iat,
        exp: iat + 300,
        ...f,
      }),
    );
  }

  async context(f: ContextFields = {}): Promise<void> {
    return this.sendContext(await this.contextText(f));
  }

  async sendContext(text: string): Promise<void> {
    return this.signal({
      type: 'session_context',
      session_id: SESSION,
      role: 'agent',
      cose_sign1: text,
    });
  }

  async connect(): Promise<void> {
    this.peer.emit({ type: 'connected' });
    await this.settle();
  }

  /** Authorization, answer, context and DTLS up: the session is active. */
  async activate(f: AuthzFields = {}, c: ContextFields = {}): Promise<void> {
    await this.authorize(f);
    await this.answer();
    await this.context(c);
    await this.connect();
  }

  /** A renewal round while live, back to active. */
  async renew(f: AuthzFields = {}, c: ContextFields = {}): Promise<void> {
    await this.reauthorize(f);
    await this.answer();
    await this.context(c);
  }

  /** Lets the pause after a local end pass and gives the outcome. */
  async ended(): Promise<SessionOutcome | undefined> {
    await this.clock.advance(100);
    return this.outcome;
  }
}

export type { RelayGrant };
