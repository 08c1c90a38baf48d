// Relay credentials of one session: every accepted authorization buys a new
// grant; only the latest request may replace the kept grant, and a peer
// connection about to be created waits a bounded time for it.
import type { Clock } from './clock';
import type { RelayClient, RelayServer } from './orchestrator-ports';
import type { RelayGrant } from './relay-credentials';

export class RelayCredentials {
  private gen = 0;
  private grant: RelayGrant | undefined;
  private pending: Promise<void> | undefined;

  constructor(
    private readonly client: RelayClient | undefined,
    private readonly sessionId: Uint8Array,
    private readonly clock: Clock,
    /** Hands a later grant to the peer connection, if there is one (none after the end). */
    private readonly onGrant: (servers: RelayServer[]) => void,
  ) {}

  /** Starts a request with this authorization's text; a failure is ignored. */
  request(authzText: string): void {
    if (!this.client) return;
    const gen = ++this.gen;
    this.pending = this.client
      .credentials(this.sessionId, authzText)
      .then((grant) => {
        if (gen !== this.gen) return;
        this.grant = grant;
        this.onGrant(grant.iceServers);
      })
      .catch(() => {
        // A failed request, or a peer connection refusing the servers: the
        // configured STUN entry serves until a later grant arrives.
      });
  }

  /** Waits at most `waitMs` for the pending request, then the kept grant's servers while it is unexpired. */
  async servers(waitMs: number): Promise<RelayServer[]> {
    if (this.pending) {
      let cancel = () => {};
      const late = new Promise<void>((resolve) => {
        cancel = this.clock.after(waitMs, resolve);
      });
      await Promise.race([this.pending, late]);
      cancel();
    }
    const grant = this.grant;
    return grant && grant.expiresAtMs > this.clock.unixSeconds() * 1000 ? grant.iceServers : [];
  }
}
