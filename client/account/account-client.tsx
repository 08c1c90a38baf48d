// Holder of the account client; `enabled` is false only for the unavailable one.
import type { ComponentChildren } from 'preact';
import { strictContext } from '../core/strict-context';
import type { AccountClient } from './clients';

export interface AccountClientValue {
  client: AccountClient;
  enabled: boolean;
}

const [AccountClientContext, useAccountClientValue] = strictContext<AccountClientValue>(
  'AccountClientProvider',
  'useAccountClient',
);
export const useAccountClient = useAccountClientValue;

export function AccountClientProvider({ client, children }: { client: AccountClient; children: ComponentChildren }) {
  return <AccountClientContext.Provider value={{ client, enabled: true }}>{children}</AccountClientContext.Provider>;
}
