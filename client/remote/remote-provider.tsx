// Remote-session state holder: the running session's record (none yet).
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { strictContext } from '../core/strict-context';
import type { RemoteServices } from './services';

export interface RemoteValue {
  services: RemoteServices;
  /** True while a session record is held; the /sessao entry shows only then. */
  active: boolean;
}

const [RemoteContext, useRemoteValue] = strictContext<RemoteValue>('RemoteProvider', 'useRemote');
export const useRemote = useRemoteValue;

export function RemoteProvider({ services, children }: { services: RemoteServices; children: ComponentChildren }) {
  const value = useMemo<RemoteValue>(() => ({ services, active: false }), [services]);
  return <RemoteContext.Provider value={value}>{children}</RemoteContext.Provider>;
}
