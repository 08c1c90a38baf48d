// Entry point of remote sessions, created once with the remote-session
// configuration: whether this workstation can take part at all, and starting
// a session. The operator key and the key directory live as long as it does.
import type { RemoteConfig } from '../core/config';
import { documentLocale } from '../core/config';
import {
  AuthzKeyDirectory,
  UnsupportedKeyError,
  fetchSignedKeyList,
  indexedDbKeyStore,
  loadOrCreateOperatorKey,
  probeKeySupport,
  type ListMarkStore,
  type Signer,
  type UnsupportedReason,
} from '../signing';
import { systemClock, type Clock } from './clock';
import { SessionStartError } from './errors';
import type { FetchFn } from './http';
import { readOperatorIdentity } from './identity';
import { localListMarks } from './list-marks';
import type { ControlCodec, PeerKit, UiCallbacks } from './orchestrator-ports';
import {
  startRemoteSession,
  type SignalingFactory,
  type StartedSession,
} from './orchestrator-start';
import { RelayCredentialClient } from './relay-credentials';
import { SessionApiClient, type HostSessionRequest } from './session-api';

export type Support = { ok: true } | { ok: false; reason: UnsupportedReason };

export interface RemoteDeps {
  probe?: () => Promise<Support>;
  loadKey?: () => Promise<Signer>;
  fetch?: FetchFn;
  clock?: Clock;
  random?: (n: number) => Uint8Array;
  /** The web client's current language, sent as Accept-Language. */
  language?: () => string | undefined;
  /** The peer module and the control-message codec the sessions run on. */
  peers?: PeerKit;
  control?: ControlCodec;
  signaling?: SignalingFactory;
  /** Where the newest key list is remembered; the profile's local storage by default. */
  listMarks?: ListMarkStore;
}

export class RemoteServices {
  private keyLoad: Promise<Signer> | undefined;
  private directory: AuthzKeyDirectory | undefined;

  constructor(
    readonly config: RemoteConfig,
    private readonly deps: RemoteDeps = {},
  ) {}

  /** Whether remote sessions can run here, or the reason they cannot. */
  async support(): Promise<Support> {
    if (!this.configured()) return { ok: false, reason: 'config' };
    const probe = await (this.deps.probe ?? probeKeySupport)();
    if (!probe.ok) return probe;
    try {
      await this.operatorKey();
      return { ok: true };
    } catch (e) {
      return { ok: false, reason: e instanceof UnsupportedKeyError ? e.reason : 'no_ed25519' };
    }
  }

  async connect(
    accessToken: () => string | undefined,
    request: HostSessionRequest,
    ui: UiCallbacks,
  ): Promise<StartedSession> {
    const { apiOrigin, authzRoot } = this.config;
    if (apiOrigin === undefined || authzRoot === undefined) throw new SessionStartError('config');
    const { peers, control } = this.deps;
    if (!peers || !control) throw new SessionStartError('conexão par indisponível');
    const token = accessToken();
    if (!token) throw new SessionStartError('sem login');
    const key = await this.operatorKey();
    const { operatorId, tenantId } = readOperatorIdentity(token);
    const clock = this.deps.clock ?? systemClock;
    this.directory ??= new AuthzKeyDirectory(
      authzRoot,
      () => fetchSignedKeyList(apiOrigin, this.deps.fetch),
      () => clock.now(),
      this.deps.listMarks ?? localListMarks(authzRoot),
    );
    const api = new SessionApiClient(apiOrigin, this.deps.language ?? documentLocale, {
      clock,
      ...(this.deps.fetch ? { fetch: this.deps.fetch } : {}),
      ...(this.deps.random ? { random: this.deps.random } : {}),
    });
    return startRemoteSession({
      api,
      accessToken,
      identity: { key, operatorId, tenantId },
      directory: this.directory,
      request,
      ui,
      peers,
      control,
      apiOrigin,
      iceServers: this.config.iceServers,
      forceRelay: this.config.forceRelay,
      clock,
      ...(this.deps.random ? { random: this.deps.random } : {}),
      relay: new RelayCredentialClient(apiOrigin, {
        clock,
        ...(this.deps.fetch ? { fetch: this.deps.fetch } : {}),
      }),
      ...(this.deps.signaling ? { signaling: this.deps.signaling } : {}),
    });
  }

  private configured(): boolean {
    return this.config.apiOrigin !== undefined && this.config.authzRoot !== undefined;
  }

  /** One load shared by every caller and kept; a failed one is forgotten so a later call tries again. */
  private operatorKey(): Promise<Signer> {
    if (!this.keyLoad) {
      const load = (this.deps.loadKey ?? (() => loadOrCreateOperatorKey(indexedDbKeyStore())))();
      this.keyLoad = load;
      // Callers share the failed load until it settles; only then can a new one start.
      load.catch(() => {
        this.keyLoad = undefined;
      });
    }
    return this.keyLoad;
  }
}
