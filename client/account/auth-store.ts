// The authentication session as a small store: states, transitions, the renewal
// timer. Framework-free so it can be driven with a fake clock.
import { tryParseDateTime } from '../core/datetime';
import type { AuthClient } from './clients';
import type { AuthSession, MfaChallenge } from './api/records';

export type AuthState =
  | { status: 'anonymous'; reason?: 'expired' | 'logout' }
  | { status: 'mfa'; challenge: MfaChallenge }
  | { status: 'authenticated'; session: AuthSession; email?: string };

export const MAX_TIMER_MS = 2147483647;
/** Renewals after the first of a sign-in are at least this far apart. */
export const RENEWAL_SPACING_MS = 10_000;
/** A renewed token must live longer than this past its arrival to count as usable. */
export const USABLE_LIFETIME_MS = 10_000;
/** Renewals in a row without a usable lifetime after which the session ends as expired. */
export const MAX_UNUSABLE_RENEWALS = 3;

export interface AuthStoreOptions {
  renewSkewMs?: number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/** How long to wait before renewing a session that expires at `expiresAt`. */
export function renewalDelay(expiresAt: string, now: number, skewMs: number): number {
  const at = tryParseDateTime(expiresAt);
  if (at === undefined) return 0;
  return Math.min(MAX_TIMER_MS, Math.max(0, at - now - skewMs));
}

type AuthClientLike = Pick<AuthClient, 'login' | 'verifyMfa' | 'renew' | 'revoke'>;

export class AuthStore {
  private state: AuthState = { status: 'anonymous' };
  private email: string | undefined;
  private listeners = new Set<() => void>();
  private timer: unknown;
  // Of the current sign-in: when the last renewal was sent, and how many
  // renewals in a row brought no usable lifetime.
  private lastRenewalAt: number | undefined;
  private unusableRenewals = 0;
  private disposed = false;
  // Bumped whenever the signed-in session ends or starts anew: answers to
  // requests of an earlier sign-in are dropped.
  private generation = 0;
  private readonly skew: number;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(
    private readonly client: AuthClientLike,
    options: AuthStoreOptions = {},
  ) {
    this.skew = options.renewSkewMs ?? 60000;
    this.now = options.now ?? Date.now;
    this.setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  getState = (): AuthState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  accessToken = (): string | undefined =>
    this.state.status === 'authenticated' ? this.state.session.access_token : undefined;

  async login(email: string, password: string): Promise<'authenticated' | 'mfa'> {
    const generation = this.generation;
    const answer = await this.client.login({ email, password });
    if (generation !== this.generation) {
      if (answer.status !== 'mfa_required') this.discard(answer);
      throw new Error('sessão substituída');
    }
    const trimmed = email.trim();
    this.email = trimmed === '' ? undefined : trimmed;
    if (answer.status === 'mfa_required') {
      this.set({ status: 'mfa', challenge: answer });
      return 'mfa';
    }
    this.signedIn(answer);
    return 'authenticated';
  }

  async verifyMfa(code: string): Promise<void> {
    const from = this.state;
    if (from.status !== 'mfa') throw new Error('nenhum desafio de segundo fator ativo');
    const session = await this.client.verifyMfa({
      mfa_challenge_id: from.challenge.mfa_challenge_id,
      method: from.challenge.methods[0] ?? 'totp',
      proof: code,
    });
    if (this.state !== from) {
      this.discard(session); // the user went back meanwhile: that sign-in is not kept, so it ends
      return;
    }
    this.signedIn(session);
  }

  private discard(session: AuthSession): void {
    this.client.revoke(session.access_token, session.refresh_token).catch(() => {});
  }

  cancelMfa(): void {
    this.generation++;
    this.set({ status: 'anonymous' });
  }

  logout(): void {
    const before = this.state;
    this.email = undefined;
    this.generation++;
    this.cancelTimer();
    this.set({ status: 'anonymous', reason: 'logout' });
    if (before.status === 'authenticated') {
      this.client.revoke(before.session.access_token, before.session.refresh_token).catch(() => {});
    }
  }

  async selectTenant(tenantId: string): Promise<void> {
    const from = this.state;
    if (from.status !== 'authenticated') throw new Error('sem sessão autenticada');
    const generation = this.generation;
    this.lastRenewalAt = this.now();
    const session = await this.client.renew(from.session.refresh_token, { tenant_id: tenantId });
    if (generation !== this.generation || this.state.status !== 'authenticated') return;
    this.enter(session);
  }

  /** For good: no renewal is scheduled or taken up afterwards, not even one in flight. */
  dispose(): void {
    this.disposed = true;
    this.cancelTimer();
    this.listeners.clear();
  }

  private signedIn(session: AuthSession): void {
    this.lastRenewalAt = undefined;
    this.unusableRenewals = 0;
    this.enter(session);
  }

  private enter(session: AuthSession): void {
    this.set({ status: 'authenticated', session, ...(this.email === undefined ? {} : { email: this.email }) });
    this.schedule(session);
  }

  private schedule(session: AuthSession): void {
    this.cancelTimer();
    if (this.disposed) return;
    const now = this.now();
    let delay = renewalDelay(session.expires_at, now, this.skew);
    // A token already due on arrival would otherwise be renewed again at once, without end.
    if (this.lastRenewalAt !== undefined) delay = Math.max(delay, this.lastRenewalAt + RENEWAL_SPACING_MS - now);
    this.timer = this.setTimer(() => void this.renewNow(session), Math.min(delay, MAX_TIMER_MS));
  }

  private async renewNow(session: AuthSession): Promise<void> {
    this.timer = undefined;
    if (this.disposed) return;
    const current = () => !this.disposed && this.state.status === 'authenticated' && this.state.session === session;
    this.lastRenewalAt = this.now();
    let next: AuthSession;
    try {
      next = await this.client.renew(session.refresh_token, {});
    } catch {
      if (current()) this.expire();
      return;
    }
    if (!current()) return;
    const expiresAt = tryParseDateTime(next.expires_at);
    if (expiresAt !== undefined && expiresAt > this.now() + USABLE_LIFETIME_MS) {
      this.unusableRenewals = 0;
    } else if (++this.unusableRenewals >= MAX_UNUSABLE_RENEWALS) {
      this.expire();
      return;
    }
    this.enter(next);
  }

  private expire(): void {
    this.generation++;
    this.set({ status: 'anonymous', reason: 'expired' });
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = undefined;
  }

  private set(state: AuthState): void {
    if (state.status !== 'authenticated') this.cancelTimer();
    this.state = state;
    this.listeners.forEach((l) => l());
  }
}
