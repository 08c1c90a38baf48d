// Authentication session state holder. Sign-in fills it; until then the session
// is anonymous.
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { strictContext } from '../core/strict-context';
import type { AuthClient } from './clients';

export type AuthStatus = 'anonymous' | 'mfa' | 'authenticated';

export interface AuthSession {
  access_token: string;
  refresh_token: string;
  expires_at: string;
  refresh_expires_at: string;
}

export interface AuthValue {
  status: AuthStatus;
  session: AuthSession | null;
  /** The signed-in e-mail, when the session knows it. */
  email: string | null;
  signOut: () => void;
}

const [AuthContext, useAuthValue] = strictContext<AuthValue>('AuthProvider', 'useAuth');
export const useAuth = useAuthValue;

export function AuthProvider({ client, children }: { client: AuthClient; children: ComponentChildren }) {
  const value = useMemo<AuthValue>(
    () => ({ status: 'anonymous', session: null, email: null, signOut: () => {} }),
    [client],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
