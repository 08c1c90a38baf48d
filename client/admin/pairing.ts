// The pairing form's own rules, before anything is sent.
import type { PairingRecord } from './records';

export const PAIRING_CODE_MIN = 4;
export const PAIRING_CODE_MAX = 64;
export const DEVICE_NAME_MAX = 100;

/** The trimmed code when it is long enough to send, else null. */
export function codeToSend(typed: string): string | null {
  const code = typed.trim();
  return [...code].length >= PAIRING_CODE_MIN ? code : null;
}

/** The code as typed but trimmed (case and hyphens kept); the name only when not blank. */
export function pairingRecord(typedCode: string, kid: string, typedName: string): PairingRecord {
  const nome = typedName.trim();
  return { code: typedCode.trim(), kid, ...(nome === '' ? {} : { nome }) };
}
