// Pure rules of customer-account onboarding: the creation form's checks, the
// failure mapping and the idempotency key kept with the body it was made for.
import { classifyError, invalidFieldNames } from './api/problem';
import { digitsOnly, isValidDocument, type TenantKind } from './documents';
import { codePoints } from './text';

export const TENANT_NAME_MIN = 2;
export const TENANT_NAME_MAX = 120;

export interface TenantCreation {
  tipo: TenantKind;
  nome: string;
  documento: string;
}

export type TenantFieldErrors = Partial<Record<'name' | 'document', string>>;

/** The record to send, and every field error at once. */
export function checkTenantForm(
  kind: TenantKind,
  name: string,
  document: string,
): { record: TenantCreation; errors: TenantFieldErrors } {
  const nome = name.trim();
  const documento = digitsOnly(document);
  const errors: TenantFieldErrors = {};
  const length = codePoints(nome);
  if (nome === '') errors.name = 'onb.err.required';
  else if (length < TENANT_NAME_MIN || length > TENANT_NAME_MAX) errors.name = 'onb.err.nameLength';
  if (documento === '') errors.document = 'onb.err.required';
  else if (!isValidDocument(kind, documento))
    errors.document = kind === 'PF' ? 'onb.err.cpf' : 'onb.err.cnpj';
  return { record: { tipo: kind, nome, documento }, errors };
}

/** Message key for a failure of listing, creating or selecting after creation. */
export function onboardingFailureKey(failure: unknown): string {
  const { status, codes } = classifyError(failure);
  if (codes.includes('email_nao_verificado')) return 'onb.err.email_nao_verificado';
  if (codes.includes('idempotencia_conflito')) return 'onb.err.idempotencia_conflito';
  if (status === 422) return 'onb.err.documento';
  if (status === 429) return 'onb.err.rateLimited';
  return 'onb.err.unavailable';
}

/**
 * Where a creation failure shows (under the document field, or as the form
 * error), and whether the idempotency key must be renewed. The renewal follows
 * the mapped failure, not the message shown: a conflict that also names
 * `documento` shows at the field yet would conflict again with the old key.
 */
export function creationFailure(failure: unknown): {
  key: string;
  atDocument: boolean;
  renewKey: boolean;
} {
  const mapped = onboardingFailureKey(failure);
  const atDocument =
    mapped === 'onb.err.documento' || invalidFieldNames(failure).includes('documento');
  return {
    key: atDocument ? 'onb.err.documento' : mapped,
    atDocument,
    renewKey: mapped === 'onb.err.idempotencia_conflito',
  };
}

/** 16 random bytes as unpadded base64url: 22 characters. */
export function newIdempotencyKey(
  random: (bytes: Uint8Array<ArrayBuffer>) => void = (b) => crypto.getRandomValues(b),
): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
}

/**
 * One key, kept with the exact JSON text it was made for: resending the same
 * text after a failure or a lost answer carries the same key, so the service
 * creates one account; any other text gets a fresh key.
 */
export class IdempotencyKeys {
  private stored: { key: string; body: string } | undefined;

  constructor(private readonly make: () => string = () => newIdempotencyKey()) {}

  keyFor(body: string): string {
    if (this.stored?.body !== body) this.stored = { key: this.make(), body };
    return this.stored.key;
  }

  forget(): void {
    this.stored = undefined;
  }
}
