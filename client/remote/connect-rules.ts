// Rules of the connect flow, without a screen: the device identifier's form,
// the request it becomes, and the code a failed start is shown with.
import { base64urlDecodeExact } from '../signing';
import type { AccessMode, HostSessionRequest } from './session-api';
import { PERMISSIONS, type Permission } from './session-view';

/** 16 bytes in unpadded base64url: the last character carries two bits only. */
export const DEVICE_ID_PATTERN = /^[A-Za-z0-9_-]{21}[AQgw]$/;

export const ACCESS_MODES: readonly AccessMode[] = ['supervised', 'unattended'];

/** The trimmed identifier when it has the form of a device id, else null. */
export function deviceIdText(typed: string): string | null {
  const text = typed.trim();
  return DEVICE_ID_PATTERN.test(text) ? text : null;
}

/** The start request; fails with the decoding error (code `base64url`) on a non-canonical id. */
export function sessionRequest(
  deviceLabel: string,
  selected: ReadonlySet<Permission>,
  accessMode: AccessMode,
): HostSessionRequest {
  return {
    deviceId: base64urlDecodeExact(deviceLabel, 16),
    permissions: PERMISSIONS.filter((p) => selected.has(p)),
    accessMode,
  };
}

/** A failure's `code` when it is a text, else its message, else "erro". */
export function failureCode(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null) {
    const code = (failure as { code?: unknown }).code;
    if (typeof code === 'string' && code !== '') return code;
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return 'erro';
}
