// The web client's remote-session state, framework-free: the workstation's
// support answer, the record of the current (or last) session and the one
// running session. `RemoteProvider` drives it from the sign-in state.
import type {
  ClipboardResult,
  ControlMessage,
  SessionStats,
  UiCallbacks,
  UiState,
} from './orchestrator-ports';
import type { StartedSession } from './orchestrator-start';
import type { HostSessionRequest } from './session-api';
import type { RemoteServices, Support } from './services';
import { SessionStartError } from './errors';

/** What the screen may do with a session. */
export interface SessionHandle {
  input(message: ControlMessage): void;
  /** Completes with whether the text went out. */
  clipboard(text: string): Promise<ClipboardResult>;
  end(): void;
  stats(): Promise<SessionStats | undefined>;
}

export interface ActiveSession {
  /** The session id in base64url. */
  label: string;
  /** The device identifier as the operator gave it. */
  deviceLabel: string;
  /** The requested permissions, normalized. */
  requested: readonly string[];
  state: UiState;
  stream: MediaStream | null;
  /** Permission names reported as blocked, in the order reported. */
  blocked: readonly string[];
  session: SessionHandle;
  /** The failed check behind the end, once ended; never shown on the screen. */
  diagnostic?: string;
}

export type SessionServices = Pick<RemoteServices, 'support' | 'connect'>;

type Progress = Pick<ActiveSession, 'state' | 'stream' | 'blocked'>;

/** Why a start that completed too late was ended at once. */
export const START_OVERTAKEN = 'início substituído';

export class RemoteSessionStore {
  private supportNow: Support | null = null;
  private activeNow: ActiveSession | null = null;
  private running: StartedSession | undefined;
  /** Bumped by every sign-in, sign-out and take-down: a later support answer or start is stale. */
  private generation = 0;
  /** Bumped by every start, sign-out, change of account and take-down: only the latest start publishes. */
  private attempt = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly services: SessionServices,
    /** Always the latest access token of the sign-in. */
    private readonly accessToken: () => string | undefined,
  ) {}

  get support(): Support | null {
    return this.supportNow;
  }

  get active(): ActiveSession | null {
    return this.activeNow;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** A sign-in became authenticated: ask whether sessions can run here, once. */
  signedIn(): void {
    const generation = ++this.generation;
    this.supportNow = null;
    this.changed();
    this.services.support().then(
      (answer) => this.settleSupport(generation, answer),
      // `support` answers its own failures; anything else means the key cannot be used.
      () => this.settleSupport(generation, { ok: false, reason: 'no_ed25519' }),
    );
  }

  /**
   * The sign-in ended: the running session ends, and its record goes too, so
   * the next sign-in on this page never sees the previous one's session.
   */
  signedOut(): void {
    this.generation++;
    this.attempt++;
    this.endRunning();
    if (this.supportNow === null && this.activeNow === null) return;
    this.supportNow = null;
    this.activeNow = null;
    this.changed();
  }

  /**
   * The sign-in now works in another customer account: the session started
   * for the previous one ends and its record goes; the support answer stays.
   */
  accountChanged(): void {
    this.attempt++;
    this.endRunning();
    if (this.activeNow === null) return;
    this.activeNow = null;
    this.changed();
  }

  /** The provider is taken down: end the running session, drop every late answer. */
  dispose(): void {
    this.generation++;
    this.attempt++;
    this.abandonRunning();
    this.listeners.clear();
  }

  /**
   * The page is going away (window closed, reloaded, navigated off): the
   * running session ends at once, since nothing queued runs after unload.
   */
  pageHidden(): void {
    this.attempt++;
    this.abandonRunning();
  }

  /** Starts a session for `deviceLabel`; fails with the error of the services' `connect`. */
  connect = async (deviceLabel: string, request: HostSessionRequest): Promise<void> => {
    const attempt = ++this.attempt;
    this.endRunning();
    let progress: Progress = {
      state: { kind: 'awaiting_authorization' },
      stream: null,
      blocked: [],
    };
    let published: ActiveSession | undefined;
    const update = (change: Partial<Progress>) => {
      progress = { ...progress, ...change };
      // Only while this session is still the one shown.
      if (published && this.activeNow === published) {
        published = { ...published, ...progress };
        this.activeNow = published;
        this.changed();
      }
    };
    const ui: UiCallbacks = {
      state: (state) => update({ state }),
      video: (stream) => update({ stream }),
      inputBlocked: (permission) => update({ blocked: [...progress.blocked, permission] }),
    };
    const started = await this.services.connect(this.accessToken, request, ui);
    if (attempt !== this.attempt) {
      // Signed out, taken down or overtaken by another start meanwhile: nobody waits for it,
      // and the page may be going away.
      started.abandon();
      throw new SessionStartError(START_OVERTAKEN);
    }
    published = {
      ...progress,
      label: started.sessionLabel,
      deviceLabel,
      requested: started.permissions,
      session: started.session,
    };
    this.activeNow = published;
    this.running = started;
    const over = () => {
      if (this.running === started) this.running = undefined;
    };
    started.done.then((outcome) => {
      over();
      // Which check ended it stays with the record, for diagnosis; the screen shows only the reason.
      if (outcome.diagnostic !== undefined && published && this.activeNow === published) {
        published = { ...published, diagnostic: outcome.diagnostic };
        this.activeNow = published;
        this.changed();
      }
    }, over);
    this.changed();
  };

  private settleSupport(generation: number, answer: Support): void {
    if (generation !== this.generation) return;
    this.supportNow = answer;
    this.changed();
  }

  private endRunning(): void {
    const running = this.running;
    this.running = undefined;
    running?.session.end();
  }

  private abandonRunning(): void {
    const running = this.running;
    this.running = undefined;
    running?.abandon();
  }

  private changed(): void {
    this.listeners.forEach((listener) => listener());
  }
}
