// The device list's rules: the search fold and filter, the highlighted row and
// the detail line.
import type { Device } from './records';
import type { Translate } from './screen-rules';

const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Canonical decomposition without its combining marks, lower-cased: "Écran" → "ecran". */
export function fold(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase();
}

const SEARCHED = ['nome', 'so_versao', 'device_id', 'fingerprint'] as const;

/** The devices, in their order, whose searched members hold the trimmed search text. */
export function filterDevices(devices: readonly Device[], search: string): Device[] {
  const wanted = fold(search.trim());
  if (wanted === '') return [...devices];
  return devices.filter((device) =>
    SEARCHED.some((member) => {
      const value = device[member];
      return value != null && fold(String(value)).includes(wanted);
    }),
  );
}

/** The focused device while it is visible, otherwise the first visible one. */
export function highlightOf(visible: readonly Device[], focused: string | null): string | null {
  if (focused !== null && visible.some((device) => device.device_id === focused)) return focused;
  return visible[0]?.device_id ?? null;
}

const present = (value: unknown): value is string | number =>
  value !== null && value !== undefined && String(value) !== '';

export function shownName(t: Translate, device: Device): string {
  return present(device.nome) ? String(device.nome) : t('tenant.devices.unnamed');
}

const PRESENCES: readonly unknown[] = ['online', 'offline', 'unknown'];
const STATUSES: readonly unknown[] = ['ativo', 'pendente', 'revogado'];

/**
 * The status part: a known status by its message, one this client does not
 * know as the service wrote it (there is no message for it), none for `ativo`.
 */
function statusPart(t: Translate, status: unknown): string | null {
  if (status === 'ativo') return null;
  if (STATUSES.includes(status)) return t(`tenant.devices.status.${String(status)}`);
  return typeof status === 'string' && status !== '' ? status : null;
}

/** System · presence · status unless active · agent version, for the parts present. */
export function detailLine(t: Translate, device: Device): string {
  const parts: string[] = [];
  if (present(device.so_versao)) parts.push(String(device.so_versao));
  const presence = PRESENCES.includes(device.presenca) ? device.presenca : 'unknown';
  parts.push(t(`tenant.devices.presence.${String(presence)}`));
  const status = statusPart(t, device.status);
  if (status !== null) parts.push(status);
  if (present(device.agente_versao))
    parts.push(t('remote.devices.agent', { version: String(device.agente_versao) }));
  return parts.join(' · ');
}
