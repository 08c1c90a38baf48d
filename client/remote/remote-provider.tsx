// Remote-session state holder for every page: the support answer, the current
// session's record and the start of a session, following the sign-in.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useAuth } from '../account/auth';
import { subjectOfToken, tenantIdOfToken } from '../account/session';
import { strictContext } from '../core/strict-context';
import type { HostSessionRequest } from './session-api';
import type { Support } from './services';
import { RemoteSessionStore, type ActiveSession, type SessionServices } from './session-store';

export type { ActiveSession, SessionHandle } from './session-store';

export interface RemoteValue {
  /** Whether sessions can run here; null while it is being checked. */
  support: Support | null;
  /** The current or last session's record; null before the first. */
  active: ActiveSession | null;
  /** Completes once the session has started; fails with the start's error. */
  connect: (deviceLabel: string, request: HostSessionRequest) => Promise<void>;
}

const [RemoteContext, useRemoteValue] = strictContext<RemoteValue>('RemoteProvider', 'useRemote');
export const useRemote = useRemoteValue;

export function RemoteProvider({
  services,
  children,
}: {
  services: SessionServices;
  children: ComponentChildren;
}) {
  const auth = useAuth();
  const tokenSource = useRef(auth.accessToken);
  tokenSource.current = auth.accessToken;
  const store = useMemo(
    () => new RemoteSessionStore(services, () => tokenSource.current()),
    [services],
  );
  const [snapshot, setSnapshot] = useState({ support: store.support, active: store.active });
  const signedIn = auth.status === 'authenticated';

  useEffect(() => {
    const stop = store.subscribe(() =>
      setSnapshot({ support: store.support, active: store.active }),
    );
    return () => {
      stop();
      store.dispose();
    };
  }, [store]);

  // Closing the window, reloading or leaving the page ends the running session
  // there and then: otherwise the remote computer would show a session with
  // nobody on this end until its reconnection window ran out.
  useEffect(() => {
    const hidden = () => store.pageHidden();
    window.addEventListener('pagehide', hidden);
    return () => window.removeEventListener('pagehide', hidden);
  }, [store]);

  useEffect(() => {
    if (signedIn) store.signedIn();
    else store.signedOut();
  }, [store, signedIn]);

  // A session belongs to the account (and subject) it was started in.
  const token = auth.session?.access_token;
  const account = signedIn ? `${subjectOfToken(token)}/${tenantIdOfToken(token)}` : null;
  const lastAccount = useRef(account);
  useEffect(() => {
    const before = lastAccount.current;
    lastAccount.current = account;
    if (before !== null && account !== null && before !== account) store.accountChanged();
  }, [store, account]);

  const value = useMemo<RemoteValue>(
    () => ({ ...snapshot, connect: store.connect }),
    [snapshot, store],
  );
  return <RemoteContext.Provider value={value}>{children}</RemoteContext.Provider>;
}
