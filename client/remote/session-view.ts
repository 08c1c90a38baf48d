// What the session page shows for a session record: pure functions from the
// orchestrator's states to message keys, so the rules are tested without a DOM.
import type { SessionEndReason } from './errors';
import type { SessionStats, UiState } from './orchestrator-ports';

export type Translate = (key: string, params?: Record<string, string | number>) => string;

export const PERMISSIONS = ['view', 'keyboard', 'mouse', 'clipboard'] as const;
export type Permission = (typeof PERMISSIONS)[number];

/** The label key of a permission; a name outside the four reads as `view`. */
export function permissionKey(name: string): string {
  return `remote.perm.${(PERMISSIONS as readonly string[]).includes(name) ? name : 'view'}`;
}

export function endReasonKey(reason: SessionEndReason): string {
  return reason.kind === 'local' || reason.kind === 'remote'
    ? `remote.end.${reason.reason}`
    : `remote.end.${reason.kind}`;
}

export type StatusTone = 'neutral' | 'success' | 'danger';

export function statusText(t: Translate, state: UiState): { text: string; tone: StatusTone } {
  switch (state.kind) {
    case 'active':
      return { text: t('remote.state.active'), tone: 'success' };
    case 'ended':
      return {
        text: t('remote.state.ended', { reason: t(endReasonKey(state.reason)) }),
        tone: 'danger',
      };
    case 'renewing':
      return {
        text: t(state.inputSuspended ? 'remote.state.renewingSuspended' : 'remote.state.renewing'),
        tone: 'neutral',
      };
    default:
      return { text: t(`remote.state.${state.kind}`), tone: 'neutral' };
  }
}

/** The granted permissions while active, the requested ones in every other state. */
export function shownPermissions(state: UiState, requested: readonly string[]): readonly string[] {
  return state.kind === 'active' ? state.permissions : requested;
}

/** Input capture and statistics run in these states. */
export const isInteractive = (state: UiState) =>
  state.kind === 'active' || state.kind === 'renewing';

/** Whether the active state granted `permission` (the lock and clipboard buttons). */
export const grantedNow = (state: UiState, permission: Permission) =>
  state.kind === 'active' && state.permissions.includes(permission);

/** Each permission once, in the order of its first report. */
export const distinctBlocked = (blocked: readonly string[]) => [...new Set(blocked)];

const whole = (value: number | undefined) =>
  value !== undefined && Number.isFinite(value) ? Math.round(value) : 0;

/** The statistics line; "none yet" until both a codec and a frame width are known. */
export function statsText(t: Translate, stats: SessionStats | undefined): string {
  if (!stats?.codec || !stats.frameWidth) return t('remote.session.statsNone');
  return t('remote.session.stats', {
    codec: stats.codec.replace(/^video\//i, ''),
    width: whole(stats.frameWidth),
    height: whole(stats.frameHeight),
    fps: whole(stats.framesPerSecond),
    rtt: whole(stats.rttMs),
  });
}
