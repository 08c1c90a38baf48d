// The runner of customer-account operations and its step-up confirmation:
// a refusal with `step_up_obrigatorio` asks for a second-factor code, which
// buys an elevated token used for the next 270 s. Framework-free so the clock
// and the service can be faked.
import { TenantApiError } from '../admin/tenant-transport';
import { subjectOfToken, tenantIdOfToken } from './session';

export const ELEVATED_WINDOW_MS = 270_000;
const SIX_DIGITS = /^[0-9]{6}$/;

export type TenantOperation<T> = (accessToken: string, tenantId: string) => Promise<T>;

export interface StepUpDialog {
  open: boolean;
  code: string;
  /** A message key, shown under the code field. */
  error: string | null;
  busy: boolean;
}

const CLOSED: StepUpDialog = { open: false, code: '', error: null, busy: false };

export interface StepUpOptions {
  /** The current regular access token, read at the moment of use. */
  accessToken: () => string | undefined;
  stepUp: (accessToken: string, code: string) => Promise<string>;
  /** Monotonic milliseconds. */
  now?: () => number;
}

interface Waiter {
  resolve: (elevated: string) => void;
  reject: (failure: unknown) => void;
}

const refusal = () => new TenantApiError(403, 'step_up_obrigatorio');

/** Whose token it is: the sign-in's subject and the account it names. */
interface Owner {
  sub: string | undefined;
  tenantId: string;
}

function ownerOf(accessToken: string | undefined): Owner | undefined {
  const tenantId = tenantIdOfToken(accessToken);
  return tenantId ? { sub: subjectOfToken(accessToken), tenantId } : undefined;
}

const sameOwner = (a: Owner | undefined, b: Owner | undefined) =>
  a !== undefined && b !== undefined && a.sub === b.sub && a.tenantId === b.tenantId;

export class StepUpRunner {
  private elevated: { token: string; until: number; owner: Owner } | undefined;
  // Every operation refused while a confirmation is pending waits for the same
  // one: a single code serves them all, and a cancellation ends them all.
  private waiters: Waiter[] = [];
  private dialog: StepUpDialog = CLOSED;
  private listeners = new Set<() => void>();
  // Bumped when the session, its subject or its account changes: a step-up
  // answer or a refusal that arrives afterwards asks nothing.
  private epoch = 0;
  private seen: { signedIn: boolean; tenantId: string | undefined; sub: string | undefined } = {
    signedIn: false,
    tenantId: undefined,
    sub: undefined,
  };
  private readonly now: () => number;

  constructor(private readonly options: StepUpOptions) {
    this.now = options.now ?? (() => performance.now());
  }

  getDialog = (): StepUpDialog => this.dialog;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  run = async <T>(operation: TenantOperation<T>): Promise<T> => {
    const regular = this.options.accessToken();
    const owner = ownerOf(regular);
    if (!regular || !owner) throw new TenantApiError(404, 'nao_encontrado');
    const epoch = this.epoch;
    const first = this.usableElevated(owner) ?? regular;
    try {
      return await operation(first, owner.tenantId);
    } catch (failure) {
      if (!(failure instanceof TenantApiError) || failure.code !== 'step_up_obrigatorio')
        throw failure;
      // Refused after a sign-out or a change of sign-in or account: a code now
      // would be exchanged with another sign-in's token and the retry sent for
      // the old account, so the refusal stands as it is.
      if (epoch !== this.epoch || !sameOwner(owner, ownerOf(this.options.accessToken())))
        throw failure;
    }
    // Another operation may have been confirmed meanwhile: its token serves as this one's retry.
    const meanwhile = first === regular ? this.usableElevated(owner) : undefined;
    const elevated = meanwhile ?? (await this.confirm());
    return operation(elevated, owner.tenantId);
  };

  setCode(code: string): void {
    if (this.dialog.open) this.setDialog({ ...this.dialog, code });
  }

  async submit(): Promise<void> {
    if (!this.dialog.open || this.dialog.busy || this.waiters.length === 0) return;
    const code = this.dialog.code.trim();
    const regular = this.options.accessToken();
    const owner = ownerOf(regular);
    if (!SIX_DIGITS.test(code) || !regular || !owner) {
      this.setDialog({ ...this.dialog, error: 'stepup.failed' });
      return;
    }
    const epoch = this.epoch;
    this.setDialog({ ...this.dialog, busy: true });
    let elevated: string;
    try {
      elevated = await this.options.stepUp(regular, code);
    } catch {
      if (epoch === this.epoch)
        this.setDialog({ ...this.dialog, busy: false, error: 'stepup.failed' });
      return;
    }
    if (epoch !== this.epoch) return;
    this.elevated = { token: elevated, until: this.now() + ELEVATED_WINDOW_MS, owner };
    const waiters = this.waiters;
    this.waiters = [];
    this.setDialog(CLOSED);
    for (const waiter of waiters) waiter.resolve(elevated);
  }

  /** Cancel or Escape; ignored while the code is being checked. */
  cancel(): void {
    if (this.dialog.busy) return;
    this.failWaiters();
  }

  /**
   * The elevated token belongs to one sign-in and one account: leaving
   * `authenticated`, or another account or subject in the token, drops it and
   * ends any operation still waiting for a code.
   */
  observe(signedIn: boolean, tenantId: string | undefined, sub?: string): void {
    const before = this.seen;
    this.seen = { signedIn, tenantId, sub };
    if (signedIn && before.signedIn && tenantId === before.tenantId && sub === before.sub) return;
    if (!signedIn || before.signedIn) this.reset();
  }

  dispose(): void {
    this.reset();
    this.listeners.clear();
  }

  private reset(): void {
    this.epoch++;
    this.elevated = undefined;
    this.failWaiters();
  }

  private usableElevated(owner: Owner): string | undefined {
    const e = this.elevated;
    return e && sameOwner(e.owner, owner) && this.now() < e.until ? e.token : undefined;
  }

  private confirm(): Promise<string> {
    return new Promise<string>((resolve, reject) => {
      this.waiters.push({ resolve, reject });
      if (!this.dialog.open) this.setDialog({ open: true, code: '', error: null, busy: false });
    });
  }

  private failWaiters(): void {
    const waiters = this.waiters;
    this.waiters = [];
    if (this.dialog.open) this.setDialog(CLOSED);
    for (const waiter of waiters) waiter.reject(refusal());
  }

  private setDialog(dialog: StepUpDialog): void {
    this.dialog = dialog;
    this.listeners.forEach((l) => l());
  }
}
