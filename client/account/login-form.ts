// Pure rules of the sign-in page: validation and the failure mapping.
import { normalizePath, safeInternalPath } from '../core/paths';
import { ApiError } from './api/problem';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export type LoginFieldErrors = Partial<Record<'email' | 'password' | 'code', string>>;

export function validateLogin(email: string, password: string): LoginFieldErrors {
  const errors: LoginFieldErrors = {};
  const trimmed = email.trim();
  if (trimmed === '') errors.email = 'auth.error.required';
  else if (!EMAIL.test(trimmed)) errors.email = 'auth.error.email';
  if (password === '') errors.password = 'auth.error.required';
  return errors;
}

export function loginFailureKey(failure: unknown, view: 'login' | 'mfa'): string {
  if (failure instanceof ApiError) {
    if (failure.status === 400 || failure.status === 401 || failure.status === 422) {
      return view === 'login' ? 'auth.error.invalidCredentials' : 'auth.error.invalidCode';
    }
    if (failure.status === 429) return 'auth.error.rateLimited';
  }
  return 'auth.error.unavailable';
}

/** Where to go after sign-in: a safe `next`, never the sign-in page itself. */
export function nextTarget(search: string): string {
  const target = safeInternalPath(new URLSearchParams(search).get('next'));
  const { pathname } = new URL(target, 'http://vorna-desk.localhost');
  return normalizePath(pathname) === '/login' ? '/' : target;
}
