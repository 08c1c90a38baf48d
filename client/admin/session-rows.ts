// The cells of the session history that are worked out rather than shown as sent.
import type { SessionRecord } from './records';

/** Whole minutes, halves rounded up; null when there is no duration. */
export function durationMinutes(seconds: unknown): number | null {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return null;
  // Math.round takes halves up (towards +∞); "+ 0" turns a -0 into 0.
  return Math.round(seconds / 60) + 0;
}

export const isRunning = (session: SessionRecord): boolean => session.encerrada_em == null;

/** The operator's name, or its member identifier when it has none. */
export function operatorLabel(session: SessionRecord): string {
  const operator = session.operador;
  return operator?.nome ?? operator?.member_id ?? '—';
}

/** A message key for a quick-support session, else the device shown as sent. */
export function deviceCell(session: SessionRecord): { key: string } | { text: string } {
  if (session.modalidade === 'quick_support') return { key: 'sessions.qs' };
  return { text: session.device_id ?? '—' };
}
