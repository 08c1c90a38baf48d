// Authentication session state holder: one AuthStore for the page's life.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { strictContext } from '../core/strict-context';
import type { AuthSession } from './api/records';
import { AuthStore, type AuthState, type AuthStoreOptions } from './auth-store';
import type { AuthClient } from './clients';

export type AuthStatus = AuthState['status'];
export type { AuthSession, AuthState };

export interface AuthValue {
  state: AuthState;
  status: AuthStatus;
  session: AuthSession | null;
  /** The e-mail typed at sign-in, while signed in. */
  email: string | null;
  login: (email: string, password: string) => Promise<'authenticated' | 'mfa'>;
  verifyMfa: (code: string) => Promise<void>;
  cancelMfa: () => void;
  logout: () => void;
  selectTenant: (tenantId: string) => Promise<void>;
  /** The latest access token, read at the moment of each request. */
  accessToken: () => string | undefined;
}

const [AuthContext, useAuthValue] = strictContext<AuthValue>('AuthProvider', 'useAuth');
export const useAuth = useAuthValue;

interface Props extends AuthStoreOptions {
  client: AuthClient;
  children: ComponentChildren;
}

export function AuthProvider({ client, renewSkewMs, now, children }: Props) {
  const store = useMemo(
    () => new AuthStore(client, { ...(renewSkewMs === undefined ? {} : { renewSkewMs }), ...(now ? { now } : {}) }),
    [client],
  );
  const [state, setState] = useState(store.getState());
  useEffect(() => {
    setState(store.getState());
    const stop = store.subscribe(() => setState(store.getState()));
    return () => {
      stop();
      store.dispose();
    };
  }, [store]);

  const value = useMemo<AuthValue>(
    () => ({
      state,
      status: state.status,
      session: state.status === 'authenticated' ? state.session : null,
      email: state.status === 'authenticated' ? (state.email ?? null) : null,
      login: (email, password) => store.login(email, password),
      verifyMfa: (code) => store.verifyMfa(code),
      cancelMfa: () => store.cancelMfa(),
      logout: () => store.logout(),
      selectTenant: (id) => store.selectTenant(id),
      accessToken: store.accessToken,
    }),
    [state, store],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
