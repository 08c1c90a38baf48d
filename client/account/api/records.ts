// Shapes of the service's answers that the account clients accept.

export interface AuthSession {
  status: 'authenticated';
  access_token: string;
  refresh_token: string;
  expires_at: string;
  refresh_expires_at: string;
  [other: string]: unknown;
}

export interface MfaChallenge {
  status: 'mfa_required';
  mfa_challenge_id: string;
  methods: string[];
  [other: string]: unknown;
}

export interface TenantMembership {
  tenant_id: string;
  vinculo_id: string;
  tipo: 'PF' | 'PJ';
  nome: string;
  perfil: string;
  estado: string;
}

export interface TotpEnrollment {
  enrollment_id: string;
  secret: string;
  otpauth_uri: string;
  expires_at: string;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const strings = (v: Json, names: readonly string[]) => names.every((n) => typeof v[n] === 'string');

export function isAuthSession(v: unknown): v is AuthSession {
  return (
    isObject(v) &&
    v.status === 'authenticated' &&
    strings(v, ['access_token', 'refresh_token', 'expires_at', 'refresh_expires_at'])
  );
}

export function isMfaChallenge(v: unknown): v is MfaChallenge {
  return (
    isObject(v) &&
    v.status === 'mfa_required' &&
    typeof v.mfa_challenge_id === 'string' &&
    Array.isArray(v.methods) &&
    v.methods.every((m) => typeof m === 'string')
  );
}

export function isTenantMembership(v: unknown): v is TenantMembership {
  return (
    isObject(v) &&
    strings(v, ['tenant_id', 'vinculo_id', 'tipo', 'nome', 'perfil', 'estado']) &&
    (v.tipo === 'PF' || v.tipo === 'PJ')
  );
}

export function isTotpEnrollment(v: unknown): v is TotpEnrollment {
  return (
    isObject(v) &&
    strings(v, ['enrollment_id', 'secret', 'otpauth_uri', 'expires_at']) &&
    (v.otpauth_uri as string).startsWith('otpauth://totp/')
  );
}
