// Builders shared by the account pages' component tests.
import { act, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { vi } from 'vitest';
import { CATALOGS, I18nProvider } from '../core/i18n';
import { RouterProvider } from '../core/router';
import { AccountClientProvider } from './account-client';
import type { AuthSession } from './api/records';
import { AuthProvider, useAuth, type AuthValue } from './auth';
import type { AccountApi, AuthClient } from './clients';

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

export const TENANT_A = `${'a'.repeat(21)}A`;
export const TENANT_B = `${'b'.repeat(21)}Q`;

let issued = 0;
/** A fresh session whose access token carries `claims`. */
export function sessionWith(claims: Record<string, unknown> = {}): AuthSession {
  issued++;
  return {
    status: 'authenticated',
    access_token: tokenWith({ sub: 'u1', n: issued, ...claims }),
    refresh_token: `refresh-${issued}`,
    expires_at: '2099-01-01T00:00:00Z',
    refresh_expires_at: '2099-01-01T00:00:00Z',
  };
}

export function fakeAuthClient() {
  return {
    login: vi.fn(),
    verifyMfa: vi.fn(),
    renew: vi.fn(),
    revoke: vi.fn(() => Promise.resolve()),
  };
}

/** The account pages inside a real AuthProvider; `auth()` reads the latest session value. */
export function signedInPages(
  children: ComponentChildren,
  account: ReturnType<typeof fakeAccountClient> = fakeAccountClient(),
) {
  const authClient = fakeAuthClient();
  let latest: AuthValue | undefined;
  const Capture = () => {
    latest = useAuth();
    return null;
  };
  const view = render(
    <I18nProvider catalogs={CATALOGS} locale="pt-BR">
      <AuthProvider client={authClient as unknown as AuthClient}>
        <AccountClientProvider client={account as unknown as AccountApi}>
          <RouterProvider>
            <Capture />
            {children}
          </RouterProvider>
        </AccountClientProvider>
      </AuthProvider>
    </I18nProvider>,
  );
  const auth = () => latest!;
  const signIn = async (session: AuthSession) => {
    authClient.login.mockResolvedValueOnce(session);
    await act(async () => void (await auth().login('ana@exemplo.com.br', 'segredo')));
  };
  return { authClient, account, auth, signIn, view };
}
