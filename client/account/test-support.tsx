// Builders shared by the account pages' component tests.
import type { ComponentChildren } from 'preact';
import { vi } from 'vitest';
import { CATALOGS, I18nProvider } from '../core/i18n';
import { RouterProvider } from '../core/router';
import { AccountClientProvider } from './account-client';
import type { AccountApi } from './clients';

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

export function fakeAccountClient() {
  return {
    register: vi.fn(),
    verifyEmail: vi.fn(),
    listTenants: vi.fn(),
    createTenant: vi.fn(),
    startTotpEnrollment: vi.fn(),
    confirmTotpEnrollment: vi.fn(),
  };
}

export function AccountPages({
  client,
  children,
}: {
  client: ReturnType<typeof fakeAccountClient>;
  children: ComponentChildren;
}) {
  return (
    <I18nProvider catalogs={CATALOGS} locale="pt-BR">
      <AccountClientProvider client={client as unknown as AccountApi}>
        <RouterProvider>{children}</RouterProvider>
      </AccountClientProvider>
    </I18nProvider>
  );
}

/** An unsigned token carrying `claims`, as the client reads them. */
export function tokenWith(claims: Record<string, unknown>): string {
  const part = (v: unknown) =>
    btoa(JSON.stringify(v)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${part({ alg: 'none' })}.${part(claims)}.x`;
}
