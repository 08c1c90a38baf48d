// The per-session state machine of the operator side. Every input (signaling,
// peer connection, operator commands, the timer) passes one queue and is
// handled to completion before the next, so no state is seen half-changed.
// What it acts on arrives as signed documents it verifies itself.
import {
  ContextReplaySet,
  base64urlDecode,
  base64urlDecodeExact,
  base64urlEncode,
  constantTimeEqual,
  ProtocolError,
  type VerifiedSessionAuthz,
} from '../signing';
import { sleep, systemClock, type Clock } from './clock';
import { SessionEnd, endLocal, type SessionEndReason } from './errors';
import type { SignalingEvent, StopReason } from './f5-client';
import type { MessageOf, SignalingMessage } from './f5-schema';
import type { OperatorIdentity } from './identity';
import { authorizationProblem, raiseMarks, type EpochMarks } from './orchestrator-authz';
import { acceptAgentContext, counterSign, readAgentContext } from './orchestrator-context';
import { gate, grantedBoth, inputDeadline } from './input-gate';
import { OfferRound, PeerLink, RetiredNonces, type Candidate } from './orchestrator-round';
import {
  BULK_CHANNEL,
  CONTROL_CHANNEL,
  DEFAULT_ORCHESTRATOR_CONFIG,
  MAX_EARLY_CANDIDATES,
  END_PAUSE_MS,
  RELEASE_ALL,
  type ClipboardResult,
  type ControlCodec,
  type ControlMessage,
  type KeyDirectory,
  type OrchestratorConfig,
  type PeerEvent,
  type PeerSink,
  type RelayClient,
  type RelayServer,
  type RemotePeer,
  type SessionOutcome,
  type SessionStats,
  type SessionTarget,
  type SignalingPort,
  type UiCallbacks,
  type UiState,
} from './orchestrator-ports';
import { EventQueue } from './orchestrator-queue';
import { RelayCredentials } from './orchestrator-relay';

export type Phase = 'await_authz' | 'await_answer' | 'await_dtls' | 'active';

export interface OrchestratorOptions {
  identity: OperatorIdentity;
  target: SessionTarget;
  /** Audience of authorization documents: the normalized signaling origin. */
  audience: string;
  directory: KeyDirectory;
  config?: Partial<OrchestratorConfig>;
  createPeer: (sink: PeerSink, relayServers: RelayServer[]) => RemotePeer;
  /** The DTLS fingerprint an SDP names (the peer module's extraction). */
  fingerprintOf: (sdp: string) => Uint8Array;
  control: ControlCodec;
  relay?: RelayClient | undefined;
  ui: UiCallbacks;
  clock?: Clock;
  random?: (n: number) => Uint8Array;
}

type Command =
  | { type: 'input'; message: ControlMessage }
  | { type: 'clipboard'; text: string; done: (result: ClipboardResult) => void }
  | { type: 'end' };

type QueuedEvent =
  | { kind: 'sig'; event: SignalingEvent }
  | { kind: 'peer'; gen: number; event: PeerEvent }
  | { kind: 'cmd'; command: Command }
  | { kind: 'tick' };

const randomBytes = (n: number) => crypto.getRandomValues(new Uint8Array(n));
const fail = (diagnostic: string) => endLocal('negotiation_failed', diagnostic);
const detail = (e: unknown) =>
  e instanceof ProtocolError
    ? `${e.code}: ${e.message}`
    : e instanceof Error
      ? e.message
      : String(e);

function stoppedEnd(stop: StopReason): SessionEnd {
  if (stop.reason === 'superseded') return new SessionEnd({ kind: 'superseded' });
  const message =
    stop.reason === 'gave_up'
      ? stop.message
      : stop.reason === 'session_ended'
        ? 'sinalização fechada depois do fim'
        : 'encerrada';
  // Its message also names, for diagnosis, why the signaling went.
  return new SessionEnd({ kind: 'signaling_lost', message }, message);
}

export class SessionOrchestrator {
  private readonly config: OrchestratorConfig;
  private readonly clock: Clock;
  private readonly random: (n: number) => Uint8Array;
  private readonly sessionText: string;
  private readonly queue = new EventQueue<QueuedEvent>();
  private readonly replay = new ContextReplaySet();
  private readonly relay: RelayCredentials;
  private readonly establishDeadline: number;
  private signaling: SignalingPort | undefined;
  private started = false;
  private cancelTimer = () => {};

  private phaseNow: Phase = 'await_authz';
  private live = false;
  private wasActive = false;
  private expired = false;
  private inputSuspended = false;
  /** The authorization in force and the monotonic time after which no input may go under it. */
  private current: { verified: VerifiedSessionAuthz; deadline: number } | undefined;
  private lastAuthzId: Uint8Array | undefined;
  private readonly seenAuthz: Uint8Array[] = [];
  private marks: EpochMarks = { device: 0, tenant: 0, operator: 0 };
  private perms: string[] = [];
  private stepDeadline: number | undefined;
  /** The peer connection and what belongs to it alone. */
  private link: PeerLink | undefined;
  /** Remote candidates that came while there was no peer connection, for the next one. */
  private unlinkedCandidates: Candidate[] = [];
  private peerGen = 0;
  /** The offers of the authorization in force and the agent's replies to them. */
  private round = new OfferRound();
  /** Offers of rounds gone by: a late reply to one is ignored, not taken for an attack. */
  private readonly retired = new RetiredNonces();
  private readonly blockedReported = new Set<string>();
  /** The session_end of an unloading page went out already. */
  private endSent = false;
  private outbox: SignalingMessage[] = [];
  private lastReported: string | undefined;
  private shownStream: MediaStream | null = null;

  constructor(private readonly options: OrchestratorOptions) {
    this.config = { ...DEFAULT_ORCHESTRATOR_CONFIG, ...options.config };
    this.clock = options.clock ?? systemClock;
    this.random = options.random ?? randomBytes;
    this.sessionText = base64urlEncode(options.target.sessionId);
    this.establishDeadline = this.clock.now() + this.config.establishTimeoutMs;
    this.relay = new RelayCredentials(
      options.relay,
      options.target.sessionId,
      this.clock,
      (servers) => this.link?.peer.setIceServers(servers),
    );
  }

  get phase(): Phase {
    return this.phaseNow;
  }

  // ---- the handle ------------------------------------------------------------

  input(message: ControlMessage): void {
    this.queue.push({ kind: 'cmd', command: { type: 'input', message } });
  }

  /** Completes once the text went to the bulk channel, or with why it did not. */
  clipboard(text: string): Promise<ClipboardResult> {
    return new Promise((done) => {
      if (!this.queue.push({ kind: 'cmd', command: { type: 'clipboard', text, done } }))
        done('refused');
    });
  }

  end(): void {
    this.queue.push({ kind: 'cmd', command: { type: 'end' } });
  }

  /**
   * Ends the session from a page that is going away: `session_end` is written
   * at once, since neither the queue nor the pause before closing runs during
   * unload; the rest of the end follows on the queue if the page lives on.
   * False when the session had ended already.
   */
  endNow(): boolean {
    if (!this.signaling) return false;
    if (!this.queue.push({ kind: 'cmd', command: { type: 'end' } })) return false;
    if (this.endSent) return true;
    try {
      // Not sent (no open connection): the end on the queue tries again if the page lives on.
      this.endSent = this.signaling.send({
        type: 'session_end',
        session_id: this.sessionText,
        reason: 'ended_by_operator',
      });
    } catch {
      // lost like any message without an open connection
    }
    return true;
  }

  async stats(): Promise<SessionStats | undefined> {
    return this.link?.peer.stats();
  }

  /** The signaling client's event sink; events wait in the queue until `run`. */
  readonly onSignal = (event: SignalingEvent): void => {
    this.queue.push({ kind: 'sig', event });
  };

  /** Runs the session to its end; never fails. */
  async run(signaling: SignalingPort): Promise<SessionOutcome> {
    if (this.started) throw new Error('sessão já em execução');
    this.started = true;
    this.signaling = signaling;
    let end: SessionEnd;
    try {
      await this.options.directory.ensureFresh(this.clock.unixSeconds());
      this.report({ kind: 'awaiting_authorization' });
      this.startTimer();
      for (;;) {
        const event = await this.queue.next();
        await this.handle(event);
        this.flushOutbox();
      }
    } catch (e) {
      end = e instanceof SessionEnd ? e : fail(detail(e));
    }
    this.cancelTimer();
    return this.finish(end);
  }

  // ---- loop ------------------------------------------------------------------

  private startTimer(): void {
    const arm = () => {
      this.cancelTimer = this.clock.after(this.config.tickMs, () => {
        this.queue.push({ kind: 'tick' });
        arm();
      });
    };
    arm();
  }

  private async handle(event: QueuedEvent): Promise<void> {
    switch (event.kind) {
      case 'sig':
        return this.onSignalEvent(event.event);
      case 'peer':
        // Events of a peer connection torn down since are late, however long they queued.
        if (event.gen !== this.peerGen) return;
        return this.onPeerEvent(event.event);
      case 'cmd':
        return this.onCommand(event.command);
      case 'tick':
        return this.onTick();
    }
  }

  private flushOutbox(): void {
    const messages = this.outbox;
    this.outbox = [];
    for (const message of messages) this.signaling!.send(message);
  }

  private async finish(end: SessionEnd): Promise<SessionOutcome> {
    for (const left of this.queue.close()) {
      if (left.kind === 'cmd' && left.command.type === 'clipboard') left.command.done('refused');
    }
    this.outbox = [];
    const { reason } = end;
    if (reason.kind === 'local' && !this.endSent) {
      try {
        this.signaling!.send({
          type: 'session_end',
          session_id: this.sessionText,
          reason: reason.reason,
        });
      } catch {
        // lost like any message without an open connection
      }
      await sleep(this.clock, END_PAUSE_MS);
    }
    try {
      this.signaling!.shutdown();
    } catch {
      // the client is gone either way
    }
    const link = this.link;
    this.link = undefined;
    try {
      link?.peer.close();
    } catch {
      // nothing more to release
    }
    this.live = false;
    try {
      this.report({ kind: 'ended', reason });
    } catch {
      // the screen's failure does not change how the session ended
    }
    return {
      reason,
      wasActive: this.wasActive,
      ...(end.diagnostic !== undefined ? { diagnostic: end.diagnostic } : {}),
    };
  }

  // ---- reporting -----------------------------------------------------------

  private report(state: UiState): void {
    const text = JSON.stringify(state);
    if (text !== this.lastReported) {
      this.lastReported = text;
      this.options.ui.state(state);
    }
    this.showStream();
  }

  /** Input counts as suspended while permissions change and after the input deadline. */
  private reportRenewing(): void {
    this.report({ kind: 'renewing', inputSuspended: this.inputSuspended || this.expired });
  }

  private showStream(): void {
    const shown =
      this.live && !this.expired && this.granted.includes('view')
        ? (this.link?.stream ?? null)
        : null;
    if (shown !== this.shownStream) {
      this.shownStream = shown;
      this.options.ui.video(shown);
    }
  }

  // ---- signaling -------------------------------------------------------------

  private async onSignalEvent(event: SignalingEvent): Promise<void> {
    switch (event.type) {
      case 'up':
        if (event.reconnected) this.reportRenewing();
        return;
      case 'down':
        this.report({ kind: 'reconnecting' });
        return;
      case 'stopped':
        throw stoppedEnd(event);
      case 'message':
        return this.onMessage(event.message);
    }
  }

  private async onMessage(m: SignalingMessage): Promise<void> {
    // Ids travel in their one canonical base64url form, so equal texts are equal ids.
    if (!('session_id' in m) || m.session_id !== this.sessionText) return;
    switch (m.type) {
      case 'authorization':
        return this.onAuthorization(m.cose_sign1);
      case 'sdp_answer':
        return this.onAnswer(m.sdp, m.nonce_agent);
      case 'session_context':
        if (m.role === 'agent') return this.onAgentContext(m.cose_sign1);
        return;
      case 'ice_candidate':
        return this.onRemoteCandidate(m);
      case 'consent':
        if (this.phaseNow === 'await_answer' && m.decision === 'accepted') this.sendOffer();
        return;
      case 'reauthorization_required':
        return this.onReauthorization(m.reason);
      case 'session_end':
        throw new SessionEnd({ kind: 'remote', reason: m.reason });
      default:
        return;
    }
  }

  private async onAuthorization(text: string): Promise<void> {
    // Its deadline counts from here, not from after the key list was fetched.
    const receivedAt = this.clock.now();
    const { target, identity } = this.options;
    let verified: VerifiedSessionAuthz;
    try {
      verified = await this.options.directory.verify(
        base64urlDecode(text),
        this.options.audience,
        this.clock.unixSeconds(),
      );
    } catch (e) {
      throw endLocal('authorization_invalid', `verificação: ${detail(e)}`);
    }
    const a = verified.authz;
    const problem = authorizationProblem(
      a,
      target,
      identity,
      {
        seen: this.seenAuthz,
        marks: this.marks,
        lastAuthzId: this.lastAuthzId,
        liveAuthzId: this.live ? this.current?.verified.authz.authzId : undefined,
      },
      this.clock.unixSeconds(),
    );
    if (problem) throw endLocal('authorization_invalid', problem);

    this.seenAuthz.push(a.authzId);
    this.lastAuthzId = a.authzId;
    this.marks = raiseMarks(this.marks, a);
    this.relay.request(text);
    this.current = { verified, deadline: inputDeadline(receivedAt, a) };
    // What it no longer grants stops now, not at the agent's next context.
    this.releaseWithdrawn();
    this.newRound();

    const wasLive = this.live;
    if (!this.live && !this.link) await this.createPeerAndOffer();
    this.phaseNow = 'await_answer';
    this.stepDeadline = this.clock.now() + this.config.stepTimeoutMs;
    if (wasLive) this.reportRenewing();
    else this.report({ kind: 'negotiating' });
    this.sendOffer();
  }

  private async createPeerAndOffer(): Promise<void> {
    const relayServers = await this.relay.servers(this.config.turnWaitMs);
    const gen = ++this.peerGen;
    const sink: PeerSink = (event) => this.queue.push({ kind: 'peer', gen, event });
    try {
      this.link = new PeerLink(this.options.createPeer(sink, relayServers), gen);
      for (const c of this.unlinkedCandidates.splice(0)) this.link.buffer(c);
      this.link.offer = await this.link.peer.createOffer();
    } catch (e) {
      throw fail(`oferta: ${detail(e)}`);
    }
  }

  /** The round in progress ends: replies to its offers are late from now on. */
  private newRound(): void {
    this.retired.retire(this.round);
    this.round = new OfferRound();
  }

  private sendOffer(): void {
    const offer = this.link?.offer;
    if (offer === undefined) throw fail('sem oferta');
    const nonce = this.random(16);
    this.round.offer(nonce, this.clock.now());
    this.outbox.push({
      type: 'sdp_offer',
      session_id: this.sessionText,
      sdp: offer,
      nonce_operator: base64urlEncode(nonce),
    });
  }

  /**
   * The agent answers every offer it takes: answers are kept by their agent
   * nonce until a context names one, so a late reply to an earlier offer
   * cannot stand in for the one a context pairs with.
   */
  private async onAnswer(sdp: string, nonceText: string): Promise<void> {
    if (this.phaseNow !== 'await_answer') return;
    let nonce: Uint8Array;
    try {
      nonce = base64urlDecodeExact(nonceText, 16);
    } catch (e) {
      throw fail(`nonce_agent: ${detail(e)}`);
    }
    if (!this.round.keepAnswer(nonce, sdp)) return;
    const waiting = this.round.pendingCtx;
    this.round.pendingCtx = undefined;
    if (waiting !== undefined) await this.onAgentContext(waiting);
  }

  private async onAgentContext(text: string): Promise<void> {
    if (this.phaseNow !== 'await_answer') return;
    const { current, link, round } = this;
    const offer = link?.offer;
    if (!current || !link || offer === undefined)
      throw fail('contexto sem autorização, oferta ou conexão');
    const declared = readAgentContext(text);
    // Signed for a round a newer authorization replaced: an ordinary delay, not
    // checked (its authorization_ref names the older authorization). Its answer
    // goes with it, so the current offer is still sent again while unanswered.
    if (this.retired.includes(declared.declared.nonceOperator)) {
      round.dropAnswer(declared.declared.nonceAgent);
      return;
    }
    const answer = round.answerFor(declared.declared.nonceAgent);
    if (!answer) {
      round.pendingCtx = text;
      return;
    }
    // Compared once paired, not on arrival: a late answer of an earlier peer
    // connection is harmless until a context of this round names it.
    if (link.applied && answer.sdp !== link.applied.sdp) throw fail('SDP da resposta mudou');
    const { peer } = link;
    const accepted = acceptAgentContext(declared, {
      authz: current.verified,
      identity: this.options.identity,
      pendingNonces: round.nonces,
      answerNonce: answer.nonce,
      offerSdp: offer,
      answerSdp: answer.sdp,
      localFingerprint: peer.localFingerprint(),
      fingerprintOf: this.options.fingerprintOf,
      replay: this.replay,
      now: this.clock.unixSeconds(),
    });

    if (link.applied) {
      if (!constantTimeEqual(link.applied.fingerprint, accepted.agentFingerprint))
        throw fail('fingerprint do agente mudou');
    } else {
      try {
        await peer.acceptAnswer(answer.sdp);
      } catch (e) {
        throw fail(`resposta: ${detail(e)}`);
      }
      link.applied = { sdp: answer.sdp, fingerprint: accepted.agentFingerprint };
      for (const c of link.earlyCandidates.splice(0)) await this.addCandidate(peer, c);
    }

    const envelope = await counterSign(accepted, this.options.identity.key);
    this.outbox.push({
      type: 'session_context',
      session_id: this.sessionText,
      role: 'operator',
      cose_sign1: base64urlEncode(envelope),
    });
    this.perms = [...accepted.context.permissions];
    this.releaseWithdrawn();
    this.newRound();
    if (this.live || link.connected) {
      this.activate();
    } else {
      this.phaseNow = 'await_dtls';
      this.stepDeadline = this.clock.now() + this.config.stepTimeoutMs;
    }
  }

  private async addCandidate(peer: RemotePeer, c: Candidate): Promise<void> {
    try {
      await peer.addRemoteCandidate(c.candidate, c.mid, c.index);
    } catch {
      // one candidate the platform refuses does not end the session
    }
  }

  private async onRemoteCandidate(m: MessageOf<'ice_candidate'>): Promise<void> {
    if (m.candidate === '') return;
    const c = { candidate: m.candidate, mid: m.sdp_mid, index: m.sdp_mline_index };
    const link = this.link;
    if (link?.applied) return this.addCandidate(link.peer, c);
    if (link) link.buffer(c);
    // Before the first peer connection only: later, with none, they are the old one's.
    else if (this.peerGen === 0 && this.unlinkedCandidates.length < MAX_EARLY_CANDIDATES)
      this.unlinkedCandidates.push(c);
  }

  private onReauthorization(reason: MessageOf<'reauthorization_required'>['reason']): void {
    if (this.live) {
      if (reason === 'permissions_changed') {
        this.inputSuspended = true;
        this.releaseAll();
      }
      this.phaseNow = 'await_authz';
      this.stepDeadline = undefined;
      this.newRound();
      this.reportRenewing();
      return;
    }
    this.teardown();
    this.current = undefined;
    this.perms = [];
    this.phaseNow = 'await_authz';
    this.stepDeadline = undefined;
    this.report({ kind: 'awaiting_authorization' });
  }

  private activate(): void {
    this.phaseNow = 'active';
    this.live = true;
    this.wasActive = true;
    this.expired = false;
    this.inputSuspended = false;
    if (this.link) this.link.releaseOwed = false;
    this.stepDeadline = undefined;
    this.blockedReported.clear();
    this.report({ kind: 'active', permissions: [...this.perms] });
    // An authorization that came late may be past its deadline already.
    this.checkDeadline();
  }

  /** The peer connection goes, and all that was its own with it. */
  private teardown(): void {
    this.peerGen++;
    const link = this.link;
    this.link = undefined;
    link?.peer.close();
    this.newRound();
    this.live = false;
    this.showStream();
  }

  // ---- peer connection -------------------------------------------------------

  private onPeerEvent(event: PeerEvent): void {
    switch (event.type) {
      case 'connected':
        if (this.link) this.link.connected = true;
        if (this.phaseNow === 'await_dtls') this.activate();
        return;
      case 'track':
        if (this.link) this.link.stream = event.stream;
        this.showStream();
        return;
      case 'local_candidate':
        this.outbox.push({
          type: 'ice_candidate',
          session_id: this.sessionText,
          candidate: event.candidate,
          sdp_mid: null,
          sdp_mline_index: 0,
        });
        return;
      case 'closed':
        this.link = undefined;
        if (event.reason === 'remote' && this.live)
          throw new SessionEnd({ kind: 'remote', reason: 'ended_by_agent' });
        throw fail(`conexão par fechada (${event.reason})`);
      case 'channel_open':
        return;
    }
  }

  // ---- operator commands and the timer ------------------------------------------

  /** Granted by both the agent's context and the authorization in force. */
  private get granted(): string[] {
    return this.current ? grantedBoth(this.perms, this.current.verified.authz.permissionsMax) : [];
  }

  private get inputOpen(): boolean {
    return this.live && !this.inputSuspended && !this.expired;
  }

  /**
   * Straight to the control channel, past the gate: it can only let go. A
   * refused send (channel not open yet, buffer full) is tried again each tick
   * while input stays closed; once it reopens, what is still held is let go by
   * its own release, which always passes.
   */
  private releaseAll(): void {
    const link = this.link;
    if (!link) return;
    link.releaseOwed = !link.peer.send(CONTROL_CHANNEL, this.options.control.encode(RELEASE_ALL));
    if (!link.releaseOwed) link.held.sent(RELEASE_ALL);
  }

  /** Releases everything when a key or button is held in a class no longer granted. */
  private releaseWithdrawn(): void {
    const link = this.link;
    if (!link) return;
    const granted = this.granted;
    const withdrawn = (['keyboard', 'mouse'] as const).some(
      (cls) => link.held.holds(cls) && !granted.includes(cls),
    );
    if (withdrawn) this.releaseAll();
  }

  /** Once per permission between two activations. */
  private reportBlocked(permission: string): void {
    if (this.blockedReported.has(permission)) return;
    this.blockedReported.add(permission);
    this.options.ui.inputBlocked(permission);
  }

  private onCommand(command: Command): void {
    switch (command.type) {
      case 'end':
        throw endLocal('ended_by_operator');
      case 'input':
        return this.sendInput(command.message);
      case 'clipboard':
        return command.done(this.sendClipboard(command.text));
    }
  }

  private sendInput(message: ControlMessage): void {
    // The deadline counts at the moment of sending, not at the next tick.
    this.checkDeadline();
    const { control } = this.options;
    const cls = control.permissionClass(message);
    const link = this.link;
    if (!link) return;
    const verdict = gate(message, cls, {
      live: this.live,
      suspended: this.inputSuspended,
      pastDeadline: this.expired,
      granted: this.granted,
      held: link.held,
    });
    if (!verdict.send) {
      if (verdict.blocked) this.reportBlocked(verdict.blocked);
      return;
    }
    const text = control.encode(message);
    if (link.peer.send(CONTROL_CHANNEL, text)) link.held.sent(message);
  }

  private sendClipboard(text: string): ClipboardResult {
    this.checkDeadline();
    if (!this.inputOpen) return 'refused';
    if (!this.granted.includes('clipboard')) {
      this.reportBlocked('clipboard');
      return 'refused';
    }
    const peer = this.link?.peer;
    if (!peer) return 'refused';
    let frame: Uint8Array;
    try {
      frame = this.options.control.frameClipboard(text, peer.maxMessageSize?.());
    } catch {
      // A text longer than the channel takes is refused; the session goes on.
      return 'too_long';
    }
    return peer.send(BULK_CHANNEL, frame) ? 'sent' : 'refused';
  }

  /** Past the input deadline of a live session: release-all once, input and image stop. */
  private checkDeadline(): void {
    const { current } = this;
    if (!current || !this.live || this.expired || this.clock.now() < current.deadline) return;
    this.expired = true;
    this.releaseAll();
    this.report({ kind: 'renewing', inputSuspended: true });
  }

  private onTick(): void {
    const now = this.clock.now();
    if (!this.live && now >= this.establishDeadline) {
      throw endLocal(
        this.current ? 'negotiation_failed' : 'authorization_unavailable',
        'prazo de estabelecimento vencido',
      );
    }
    if (this.stepDeadline !== undefined && now >= this.stepDeadline)
      throw fail(`prazo da etapa ${this.phaseNow} vencido`);
    if (
      this.phaseNow === 'await_answer' &&
      !this.round.answered &&
      now - this.round.lastOfferAt >= this.config.offerRetryMs
    ) {
      this.sendOffer();
    }
    if (this.link?.releaseOwed && !this.inputOpen) this.releaseAll();
    this.checkDeadline();
  }
}

export type { SessionEndReason };
