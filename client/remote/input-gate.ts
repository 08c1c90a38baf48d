// Whether an input message may go to the agent, decided when it is sent: the
// session is live and not suspended, the input deadline has not passed, and
// the message's class is granted both by the agent's context and by the
// authorization in force. A release of something held always passes, since it
// can only let go; what is held is tracked here so a closing gate can release
// it first. A key-up or button-up of something this side never sent down is
// input like any other: the agent holds nothing this side did not send (it
// lets go of everything when its peer connection closes, and the tracking is
// made afresh with each one), so such a release would release nothing.
import type { ControlMessage, PermissionClass } from './orchestrator-ports';

/** Clock slack the agent allows past an authorization's `exp` before it counts as lapsed. */
export const LAPSE_SLACK_S = 60;

export interface AuthzTimes {
  iat: number;
  exp: number;
  renewBy: number;
}

/**
 * The monotonic time after which no input may go under an authorization
 * received at `receivedAt`: its renewal deadline, but never past the moment it
 * lapses by its `exp` (the agent's `exp` + 60 s, counted from receipt here, so
 * a far `renew_by` cannot stretch it).
 */
export function inputDeadline(receivedAt: number, a: AuthzTimes): number {
  const renew = Math.max(a.renewBy - a.iat, 0);
  const lapse = Math.max(a.exp - a.iat, 0) + LAPSE_SLACK_S;
  return receivedAt + Math.min(renew, lapse) * 1000;
}

/** The permissions granted by both the agent's context and the authorization in force. */
export function grantedBoth(
  context: readonly string[],
  authorization: readonly string[],
): string[] {
  return context.filter((p) => authorization.includes(p));
}

/** Keys and buttons sent down and not released since. */
export class HeldInput {
  private readonly keys = new Set<string>();
  private readonly buttons = new Set<number>();

  /** Whether `message` releases something held (release-all always counts). */
  releases(message: ControlMessage): boolean {
    switch (message.t) {
      case 'r':
        return true;
      case 'k':
        return !message.down && this.keys.has(message.code);
      case 'b':
        return !message.down && this.buttons.has(message.b);
      default:
        return false;
    }
  }

  /** Whether anything of `cls` is held. */
  holds(cls: PermissionClass): boolean {
    return cls === 'keyboard' ? this.keys.size > 0 : this.buttons.size > 0;
  }

  /** Records a message that went out. */
  sent(message: ControlMessage): void {
    switch (message.t) {
      case 'r':
        this.keys.clear();
        this.buttons.clear();
        return;
      case 'k':
        if (message.down) this.keys.add(message.code);
        else this.keys.delete(message.code);
        return;
      case 'b':
        if (message.down) this.buttons.add(message.b);
        else this.buttons.delete(message.b);
        return;
      default:
        return;
    }
  }
}

export interface GateState {
  live: boolean;
  suspended: boolean;
  /** The input deadline has passed. */
  pastDeadline: boolean;
  /** Granted by both the context and the authorization. */
  granted: readonly string[];
  held: HeldInput;
}

export type Verdict = { send: true } | { send: false; blocked?: PermissionClass };

const SEND: Verdict = { send: true };
const DROP: Verdict = { send: false };

/** The one rule for an input message, given its permission class (none for release-all). */
export function gate(
  message: ControlMessage,
  cls: PermissionClass | undefined,
  s: GateState,
): Verdict {
  if (s.held.releases(message)) return SEND;
  if (!s.live || s.suspended || s.pastDeadline) return DROP;
  if (cls !== undefined && !s.granted.includes(cls)) return { send: false, blocked: cls };
  return SEND;
}
