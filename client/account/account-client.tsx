// Holder of the account client; `enabled` is false only for the unavailable one.
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { strictContext } from '../core/strict-context';
import { UnavailableAccountClient, type AccountApi } from './clients';

export interface AccountClientValue {
  client: AccountApi;
  enabled: boolean;
}

const [AccountClientContext, useAccountClientValue] = strictContext<AccountClientValue>(
  'AccountClientProvider',
  'useAccountClient',
);
export const useAccountClient = useAccountClientValue;

export function AccountClientProvider({
  client,
  children,
}: {
  client: AccountApi;
  children: ComponentChildren;
}) {
  const value = useMemo(
    () => ({ client, enabled: !(client instanceof UnavailableAccountClient) }),
    [client],
  );
  return <AccountClientContext.Provider value={value}>{children}</AccountClientContext.Provider>;
}
