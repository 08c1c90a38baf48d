// Starting a remote session: the session API's request, the reconnecting
// signaling client and the orchestrator, wired to each other and run; a
// session this side ended is also cancelled through the API.
import { base64urlEncode, normalizeAudience } from '../signing';
import { systemClock, type Clock } from './clock';
import { F2Error, SessionStartError } from './errors';
import { SignalingClient, type SignalingClientOptions } from './f5-client';
import { END_REASONS, type EndReason } from './f5-schema';
import type { SignalingGrant } from './grant';
import type { OperatorIdentity } from './identity';
import { SessionOrchestrator } from './orchestrator';
import type {
  ControlCodec,
  KeyDirectory,
  OrchestratorConfig,
  PeerKit,
  RelayClient,
  RemotePeer,
  SessionOutcome,
  SignalingPort,
  UiCallbacks,
} from './orchestrator-ports';
import { RelayCredentialClient } from './relay-credentials';
import { normalizePermissions, type HostSession, type HostSessionRequest } from './session-api';

/** The session API operations a session needs. */
export interface SessionApi {
  startHostSession(
    token: string,
    identity: OperatorIdentity,
    request: HostSessionRequest,
  ): Promise<HostSession>;
  getSession(token: string, sessionId: Uint8Array): Promise<Record<string, unknown>>;
  cancelSession(
    token: string,
    sessionId: Uint8Array,
    options?: { keepalive?: boolean },
  ): Promise<unknown>;
  signalingToken(
    token: string,
    identity: OperatorIdentity,
    sessionId: Uint8Array,
  ): Promise<SignalingGrant>;
}

export type SignalingFactory = (options: SignalingClientOptions) => SignalingPort;

export interface StartSessionOptions {
  api: SessionApi;
  /** The current access token, or nothing when signed out. */
  accessToken: () => string | undefined;
  identity: OperatorIdentity;
  directory: KeyDirectory;
  request: HostSessionRequest;
  ui: UiCallbacks;
  peers: PeerKit;
  control: ControlCodec;
  apiOrigin: string;
  /** The configured STUN entry, placed before any relay server. */
  iceServers: RTCIceServer[];
  forceRelay: boolean;
  /** Relay credentials: another client, or null to do without them. */
  relay?: RelayClient | null;
  config?: Partial<OrchestratorConfig>;
  clock?: Clock;
  random?: (n: number) => Uint8Array;
  signaling?: SignalingFactory;
}

export interface StartedSession {
  sessionId: Uint8Array;
  sessionLabel: string;
  session: SessionOrchestrator;
  permissions: string[];
  /** Completes once the session has ended (and, for a local end, its cancellation was tried). */
  done: Promise<SessionOutcome>;
  /**
   * Ends the session as its operator would, all of it started before this
   * returns: for a page that is going away, where nothing asynchronous runs.
   */
  abandon(): void;
}

const newSignalingClient: SignalingFactory = (options) => new SignalingClient(options);

/** The session API's answer to a fresh grant for a session that has ended. */
export const SESSION_OVER = 'sessao_encerrada';

/** Why the service ended the session, as it reports it; none when it cannot be read. */
async function serviceEndReason(
  api: SessionApi,
  token: string,
  sessionId: Uint8Array,
): Promise<EndReason | undefined> {
  try {
    const reason = (await api.getSession(token, sessionId)).end_reason;
    return (END_REASONS as readonly unknown[]).includes(reason) ? (reason as EndReason) : undefined;
  } catch {
    return undefined;
  }
}

/** The peer with every ICE server list it is given placed after the configured STUN entry. */
function stunFirst(peer: RemotePeer, stun: RTCIceServer[]): RemotePeer {
  return {
    createOffer: () => peer.createOffer(),
    localFingerprint: () => peer.localFingerprint(),
    acceptAnswer: (sdp) => peer.acceptAnswer(sdp),
    addRemoteCandidate: (candidate, mid, index) => peer.addRemoteCandidate(candidate, mid, index),
    send: (label, data) => peer.send(label, data),
    stats: () => peer.stats(),
    setIceServers: (servers) => peer.setIceServers([...stun, ...servers]),
    close: () => peer.close(),
    maxMessageSize: () => peer.maxMessageSize?.(),
  };
}

export async function startRemoteSession(o: StartSessionOptions): Promise<StartedSession> {
  const clock = o.clock ?? systemClock;
  const permissions = normalizePermissions(o.request.permissions);
  const token = o.accessToken();
  if (!token) throw new SessionStartError('sem sessão de login');
  const host = await o.api.startHostSession(token, o.identity, { ...o.request, permissions });
  const grant = host.signaling;
  if (!grant) throw new SessionStartError(`sessão já em '${host.state}', sem sinalização`);
  const { sessionId } = host;

  const relay =
    o.relay === null ? undefined : (o.relay ?? new RelayCredentialClient(o.apiOrigin, { clock }));
  const stun = o.iceServers.map((s) => ({ ...s }));
  const session = new SessionOrchestrator({
    identity: o.identity,
    target: {
      sessionId,
      operatorRequestId: host.operatorRequestId,
      deviceId: o.request.deviceId,
      accessMode: o.request.accessMode,
      requestedPermissions: permissions,
    },
    audience: normalizeAudience(grant.url),
    directory: o.directory,
    ...(o.config ? { config: o.config } : {}),
    createPeer: (sink, relayServers) =>
      stunFirst(
        o.peers.create({ iceServers: [...stun, ...relayServers], forceRelay: o.forceRelay }, sink),
        stun,
      ),
    fingerprintOf: (sdp) => o.peers.fingerprint(sdp),
    control: o.control,
    relay,
    ui: o.ui,
    clock,
    ...(o.random ? { random: o.random } : {}),
  });

  const signaling = (o.signaling ?? newSignalingClient)({
    grant,
    auth: { sessionId, operatorId: o.identity.operatorId, key: o.identity.key },
    tokenSource: async () => {
      const current = o.accessToken();
      // Signed out: nothing to reconnect with, so the client gives up at once.
      if (!current) throw new F2Error(401, undefined, 'sem sessão de login');
      try {
        return await o.api.signalingToken(current, o.identity, sessionId);
      } catch (e) {
        if (e instanceof F2Error && e.status === 409 && e.code === SESSION_OVER) {
          // The service ended it meanwhile: the session ends as the service says it did.
          const reason = await serviceEndReason(o.api, current, sessionId);
          if (reason)
            session.onSignal({
              type: 'message',
              message: { type: 'session_end', session_id: base64urlEncode(sessionId), reason },
            });
        }
        throw e;
      }
    },
    clock,
    sink: session.onSignal,
  });

  let cancelled = false;
  const cancelNow = () => {
    const current = o.accessToken();
    if (cancelled || !current) return;
    cancelled = true;
    // The service ends an abandoned session by itself if this does not arrive.
    o.api.cancelSession(current, sessionId, { keepalive: true }).catch(() => undefined);
  };
  const abandon = () => {
    // A session that has ended already was cancelled, or needed no cancelling.
    if (session.endNow()) cancelNow();
  };

  const done = session.run(signaling).then(async (outcome) => {
    const current = o.accessToken();
    if (outcome.reason.kind === 'local' && current && !cancelled) {
      cancelled = true;
      try {
        await o.api.cancelSession(current, sessionId);
      } catch {
        // the service ends an abandoned session by itself
      }
    }
    return outcome;
  });

  return {
    sessionId,
    sessionLabel: base64urlEncode(sessionId),
    session,
    permissions,
    done,
    abandon,
  };
}
