// Builders for the administration pages' component tests: the real providers
// and TenantApi over a fake service that records every request.
import { act, fireEvent, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { vi } from 'vitest';
import { AuthProvider, useAuth, type AuthValue } from '../account/auth';
import type { AuthClient } from '../account/clients';
import { TenantProvider } from '../account/tenant';
import { fakeAuthClient, sessionWith, TENANT_A } from '../account/test-support';
import { CATALOGS, I18nProvider } from '../core/i18n';
import type { Locale } from '../core/locales';
import { RouterProvider } from '../core/router';
import { RemoteProvider } from '../remote/remote-provider';
import type { SessionServices } from '../remote/session-store';
import { TenantApi } from './tenant-api';

export { deferred, TENANT_A } from '../account/test-support';

export const ORIGIN = 'https://api.lab.localhost';

export interface Call {
  method: string;
  /** Path and query, without the origin. */
  path: string;
  bearer: string;
  body?: unknown;
}

export interface Reply {
  status: number;
  body?: unknown;
}

export const ok = (body?: unknown): Reply => ({ status: body === undefined ? 204 : 200, body });
export const refusal = (status: number, code: string): Reply => ({
  status,
  body: { code, status, title: 't' },
});

/** A service answering each request through `answer`, which may wait on a deferred reply. */
export function fakeService(answer: (call: Call) => Reply | Promise<Reply>) {
  const calls: Call[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    const headers = init?.headers as Record<string, string>;
    const call: Call = {
      method: init?.method ?? 'GET',
      path: String(url).slice(ORIGIN.length),
      bearer: headers.Authorization!.replace('Bearer ', ''),
      ...(init?.body === undefined ? {} : { body: JSON.parse(String(init.body)) }),
    };
    calls.push(call);
    const reply = await answer(call);
    if (reply.status === 204) return new Response(null, { status: 204 });
    return new Response(JSON.stringify(reply.body), { status: reply.status });
  });
  return { fetch, calls };
}

interface Options {
  fetch: ReturnType<typeof fakeService>['fetch'];
  /** False: a TenantApi without an API origin. */
  available?: boolean;
  /** The access token names the customer account (true by default). */
  withTenant?: boolean;
  locale?: Locale;
  /** The remote-session services; by default support is still being checked. */
  remote?: SessionServices;
}

/** Remote services whose support check never answers and that start nothing. */
export const pendingRemote = (): SessionServices => ({
  support: () => new Promise(() => {}),
  connect: () => Promise.reject(new Error('sem sessão')),
});

/** Renders `page` inside the real state holders and signs in. */
export async function renderSignedIn(page: ComponentChildren, options: Options) {
  const {
    fetch,
    available = true,
    withTenant = true,
    locale = 'pt-BR',
    remote = pendingRemote(),
  } = options;
  const authClient = fakeAuthClient();
  let auth!: AuthValue;
  const Capture = () => {
    auth = useAuth();
    return null;
  };
  const api = new TenantApi(available ? ORIGIN : undefined, () => locale, fetch);
  const view = render(
    <I18nProvider catalogs={CATALOGS} locale={locale}>
      <AuthProvider client={authClient as unknown as AuthClient}>
        <TenantProvider api={api}>
          <RemoteProvider services={remote}>
            <RouterProvider>
              <Capture />
              {page}
            </RouterProvider>
          </RemoteProvider>
        </TenantProvider>
      </AuthProvider>
    </I18nProvider>,
  );
  const session = sessionWith(withTenant ? { tenant_id: TENANT_A } : {});
  authClient.login.mockResolvedValueOnce(session);
  await act(async () => void (await auth.login('ana@exemplo.com.br', 'segredo')));
  return { view, token: session.access_token, auth: () => auth };
}

/** The requests to the account's own endpoints, as "METHOD path-below-the-account". */
export const requests = (calls: readonly Call[]) =>
  calls.map((c) => `${c.method} ${c.path.replace(`/v1/tenants/${TENANT_A}`, '')}`);

/**
 * Clicks a button as a keyboard user does, with the focus on it. Chromium
 * drops the focus to the document once a focused button is disabled (busy);
 * the test DOM keeps it there and will not blur a disabled button, so the
 * focus is dropped through a stand-in that takes it and goes.
 */
export function pressFocused(button: HTMLButtonElement) {
  button.focus();
  fireEvent.click(button);
  if (!button.disabled) return;
  const standIn = document.body.appendChild(document.createElement('input'));
  standIn.focus();
  standIn.remove();
}

/**
 * The focused element: its tag, its text, its tabindex attribute (the test DOM
 * focuses elements that a browser would not without one) and the data cells
 * of its table row when it is in one.
 */
export function focusedElement() {
  const active = document.activeElement as HTMLElement | null;
  return {
    tag: active?.tagName.toLowerCase(),
    text: active?.textContent,
    tabindex: active?.getAttribute('tabindex'),
    row: [...(active?.closest('tr')?.querySelectorAll('td') ?? [])].map((c) => c.textContent),
  };
}
