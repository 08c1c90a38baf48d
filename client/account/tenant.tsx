// Customer-account state holder: the selected customer account (none yet).
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import type { TenantApi } from '../admin/tenant-api';
import { strictContext } from '../core/strict-context';

export interface TenantValue {
  api: TenantApi;
  tenantId: string | null;
}

const [TenantContext, useTenantValue] = strictContext<TenantValue>('TenantProvider', 'useTenant');
export const useTenant = useTenantValue;

export function TenantProvider({ api, children }: { api: TenantApi; children: ComponentChildren }) {
  const value = useMemo<TenantValue>(() => ({ api, tenantId: null }), [api]);
  return <TenantContext.Provider value={value}>{children}</TenantContext.Provider>;
}
