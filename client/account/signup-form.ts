// Pure rules of the sign-up and e-mail verification pages.
import { originsOf } from '../core/environments';
import type { Locale } from '../core/locales';
import { classifyError } from './api/problem';
import { codePoints } from './text';

export const NAME_MAX = 120;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 1024;
export const TERMS_VERSION = '1.0';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface SignupInput {
  name: string;
  email: string;
  password: string;
  confirmation: string;
  accepted: boolean;
}

export type SignupField = 'name' | 'email' | 'password' | 'confirmation' | 'terms';
export type SignupFieldErrors = Partial<Record<SignupField, string>>;

/** Every field is checked, not only up to the first failing one. */
export function validateSignup(input: SignupInput): SignupFieldErrors {
  const errors: SignupFieldErrors = {};
  const name = input.name.trim();
  if (name === '') errors.name = 'signup.err.required';
  else if (codePoints(name) > NAME_MAX) errors.name = 'signup.err.nameLength';
  const email = input.email.trim();
  if (email === '') errors.email = 'signup.err.required';
  else if (!EMAIL.test(email)) errors.email = 'signup.err.email';
  const length = codePoints(input.password);
  if (input.password === '') errors.password = 'signup.err.required';
  else if (length < PASSWORD_MIN) errors.password = 'signup.err.passwordShort';
  else if (length > PASSWORD_MAX) errors.password = 'signup.err.passwordLong';
  if (input.confirmation === '') errors.confirmation = 'signup.err.required';
  else if (input.confirmation !== input.password)
    errors.confirmation = 'signup.err.passwordMismatch';
  if (!input.accepted) errors.terms = 'signup.err.terms';
  return errors;
}

export function registrationRecord(input: SignupInput, locale: Locale) {
  return {
    email: input.email.trim(),
    password: input.password,
    locale,
    nome: input.name.trim(),
    termos_versao: TERMS_VERSION,
  };
}

/** Advisory only: it never blocks the submit. */
export function passwordStrength(password: string): 'weak' | 'fair' | 'strong' {
  const length = codePoints(password);
  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/u].filter((re) =>
    re.test(password),
  ).length;
  if (length >= 14 || (length >= 12 && classes >= 3)) return 'strong';
  if (length >= 8 && classes >= 2) return 'fair';
  return 'weak';
}

/** A refused registration: the password policy at its field, anything else as the form error. */
export function signupFailure(failure: unknown): { field: 'password' | null; key: string } {
  const { status, codes } = classifyError(failure);
  if (codes.includes('politica_senha'))
    return { field: 'password', key: 'signup.err.passwordPolicy' };
  if (status === 429) return { field: null, key: 'signup.err.rateLimited' };
  if (status === 400 || status === 422) return { field: null, key: 'signup.err.invalid' };
  return { field: null, key: 'signup.err.unavailable' };
}

const LANGUAGE_SEGMENT: Readonly<Record<Locale, string>> = { 'pt-BR': 'pt', en: 'en', es: 'es' };

/** The legal documents live on the production site whatever environment is built. */
export function legalLinks(locale: Locale): { terms: string; privacy: string } {
  const base = `${originsOf('producao').site}/${LANGUAGE_SEGMENT[locale]}`;
  return { terms: `${base}/termos/`, privacy: `${base}/privacidade/` };
}

export type VerificationState = 'working' | 'missing' | 'success' | 'invalid' | 'unavailable';

/** The `token` of the fragment read as a query string, trimmed; empty means none. */
export function fragmentToken(hash: string): string | undefined {
  const token = new URLSearchParams(hash.replace(/^#/, '')).get('token')?.trim();
  return token ? token : undefined;
}

export function verificationFailureState(failure: unknown): 'invalid' | 'unavailable' {
  return [400, 404, 410, 422].includes(classifyError(failure).status) ? 'invalid' : 'unavailable';
}
