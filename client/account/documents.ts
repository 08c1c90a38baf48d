// Brazilian taxpayer numbers of customer accounts: the CPF of an individual and
// the (numeric) CNPJ of a company. The form formats as the user types and checks
// the digits only at submit; the service checks them again.

export type TenantKind = 'PF' | 'PJ';

export const DOCUMENT_DIGITS: Readonly<Record<TenantKind, number>> = { PF: 11, PJ: 14 };

export const digitsOnly = (text: string): string => text.replace(/\D/g, '');

const allSame = (digits: string) => /^(\d)\1*$/.test(digits);

function weightedSum(digits: string, weights: readonly number[]): number {
  return weights.reduce((sum, weight, i) => sum + Number(digits[i]) * weight, 0);
}

export function isValidCpf(digits: string): boolean {
  if (!/^\d{11}$/.test(digits) || allSame(digits)) return false;
  for (const k of [9, 10]) {
    const weights = Array.from({ length: k }, (_, i) => k + 1 - i);
    if (((weightedSum(digits, weights) * 10) % 11) % 10 !== Number(digits[k])) return false;
  }
  return true;
}

const CNPJ_WEIGHTS = [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2];

export function isValidCnpj(digits: string): boolean {
  if (!/^\d{14}$/.test(digits) || allSame(digits)) return false;
  for (const k of [12, 13]) {
    const r = weightedSum(digits, CNPJ_WEIGHTS.slice(13 - k)) % 11;
    if ((r < 2 ? 0 : 11 - r) !== Number(digits[k])) return false;
  }
  return true;
}

export function isValidDocument(kind: TenantKind, digits: string): boolean {
  return kind === 'PF' ? isValidCpf(digits) : isValidCnpj(digits);
}

// Punctuation inserted before the digit at each position: 000.000.000-00 and 00.000.000/0000-00.
const SEPARATORS: Readonly<Record<TenantKind, Readonly<Record<number, string>>>> = {
  PF: { 3: '.', 6: '.', 9: '-' },
  PJ: { 2: '.', 5: '.', 8: '/', 12: '-' },
};

/** What the document field shows for any typed or pasted text. */
export function maskDocument(kind: TenantKind, text: string): string {
  const digits = digitsOnly(text).slice(0, DOCUMENT_DIGITS[kind]);
  let shown = '';
  for (let i = 0; i < digits.length; i++) shown += (SEPARATORS[kind][i] ?? '') + digits[i];
  return shown;
}

/**
 * Where the caret goes once `text`, with the caret at `caret`, is masked: after
 * the same number of digits it followed, so an edit in the middle of the field
 * stays where it was made instead of jumping to the end.
 */
export function maskedCaret(kind: TenantKind, text: string, caret: number): number {
  const masked = maskDocument(kind, text);
  let digits = digitsOnly(text.slice(0, caret)).length;
  if (digits === 0) return 0;
  for (let i = 0; i < masked.length; i++) {
    if (/\d/.test(masked[i]!) && --digits === 0) return i + 1;
  }
  return masked.length; // more digits before the caret than the mask keeps
}
