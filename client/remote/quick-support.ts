// The Quick Support path: the customer's ID and one-time access code as the
// operator types them, and the probe of the module that would verify the code.
// That module is not part of this application, so the probe always fails.

export const ID_GROUPS: readonly number[] = [3, 3, 3];
export const CODE_GROUPS: readonly number[] = [4, 4, 2];

/** The digits of `typed`, cut to the groups' total and written in groups separated by one space. */
export function groupDigits(typed: string, groups: readonly number[]): string {
  const total = groups.reduce((sum, n) => sum + n, 0);
  const digits = typed.replace(/[^0-9]/g, '').slice(0, total);
  const parts: string[] = [];
  let at = 0;
  for (const size of groups) {
    if (at >= digits.length) break;
    parts.push(digits.slice(at, at + size));
    at += size;
  }
  return parts.join(' ');
}

/** Whether `shown` holds every digit the groups ask for. */
export const complete = (shown: string, groups: readonly number[]) =>
  shown.replace(/[^0-9]/g, '').length === groups.reduce((sum, n) => sum + n, 0);

export class QuickSupportUnavailable extends Error {
  constructor() {
    super('Quick Support no navegador ainda não disponível (aguarda o PAKE WASM, trilha Q1)');
    this.name = 'QuickSupportUnavailable';
  }
}

/** Whether the code-verification module can be used here; fails with QuickSupportUnavailable. */
export type QuickSupportProbe = () => Promise<void>;

export const probeQuickSupport: QuickSupportProbe = () =>
  Promise.reject(new QuickSupportUnavailable());
