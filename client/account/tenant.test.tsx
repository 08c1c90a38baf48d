import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TenantApi } from '../admin/tenant-api';
import { CATALOGS, I18nProvider } from '../core/i18n';
import { AuthProvider, useAuth, type AuthValue } from './auth';
import type { AuthClient } from './clients';
import { TenantProvider, useTenant } from './tenant';
import { deferred, fakeAuthClient, sessionWith, TENANT_A, TENANT_B } from './test-support';

const MEMBERS = `/v1/tenants/${TENANT_A}/members`;
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

/** A service whose members list needs an elevated bearer, and whose step-up answers are queued by the test. */
function service() {
  const stepUps: Promise<Response>[] = [];
  const calls: { path: string; bearer: string; body?: unknown }[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    const path = String(url).replace('https://api.lab.localhost', '');
    const bearer = (init?.headers as Record<string, string>).Authorization!.replace('Bearer ', '');
    calls.push({ path, bearer, ...(init?.body ? { body: JSON.parse(String(init.body)) } : {}) });
    if (path === '/v1/auth/step-up') return stepUps.shift()!;
    return bearer.startsWith('elevated')
      ? json(200, { items: [{ member_id: 'm1' }] })
      : json(403, { code: 'step_up_obrigatorio', status: 403, title: 't' });
  });
  return { fetch, calls, stepUps };
}

function renderScreen(fetch: ReturnType<typeof service>['fetch']) {
  const authClient = fakeAuthClient();
  let auth!: AuthValue;
  function Team() {
    auth = useAuth();
    const { api, run } = useTenant();
    const [shown, setShown] = useState('');
    const load = () =>
      run((token, t) => api.listMembers(token, t)).then(
        (answer) => setShown(`ok ${JSON.stringify(answer)}`),
        (failure: { code: string }) => setShown(`falhou ${failure.code}`),
      );
    return (
      <>
        <button onClick={load}>equipe</button>
        <p role="status">{shown}</p>
      </>
    );
  }
  render(
    <I18nProvider catalogs={CATALOGS} locale="pt-BR">
      <AuthProvider client={authClient as unknown as AuthClient}>
        <TenantProvider api={new TenantApi('https://api.lab.localhost', () => 'pt-BR', fetch)}>
          <Team />
        </TenantProvider>
      </AuthProvider>
    </I18nProvider>,
  );
  const signIn = async () => {
    const session = sessionWith({ tenant_id: TENANT_A });
    authClient.login.mockResolvedValueOnce(session);
    await act(async () => void (await auth.login('ana@exemplo.com.br', 'segredo')));
    return session.access_token;
  };
  return { signIn, signOut: () => act(() => auth.logout()), auth: () => auth, authClient };
}

const shown = () => screen.getByRole('status').textContent;
const describedBy = (element: HTMLElement) =>
  document.getElementById(element.getAttribute('aria-describedby') ?? '')?.textContent;
const codeField = () => screen.getByLabelText(/^Código de 6 dígitos/) as HTMLInputElement;
const confirmCode = (code: string) => {
  fireEvent.input(codeField(), { target: { value: code } });
  fireEvent.click(screen.getByRole('button', { name: 'Confirmar' }));
};

describe('step-up confirmation through TenantApi', () => {
  afterEach(() => document.body.replaceChildren());

  it('opens the dialog on a refusal, refuses a wrong code, then repeats the request once', async () => {
    const { fetch, calls, stepUps } = service();
    const { signIn } = renderScreen(fetch);
    const regular = await signIn();
    const opener = screen.getByRole('button', { name: 'equipe' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole('dialog', { name: 'Confirme sua identidade' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    await waitFor(() => expect(document.activeElement).toBe(codeField()));
    // What a screen reader hears when the field takes the focus back: its error.
    const heard: (string | null | undefined)[] = [];
    codeField().addEventListener('focus', (e) => heard.push(describedBy(e.target as HTMLElement)));
    stepUps.push(Promise.resolve(json(401, { code: 'codigo_invalido', status: 401, title: 't' })));
    screen.getByRole('button', { name: 'Confirmar' }).focus();
    confirmCode('000000');
    await waitFor(() => expect(document.activeElement).toBe(codeField()));
    expect(heard).toEqual(['Código inválido.']);
    expect(codeField().getAttribute('aria-invalid')).toBe('true');
    stepUps.push(Promise.resolve(json(200, { access_token: 'elevated-1' })));
    confirmCode(' 123456 ');
    await waitFor(() => expect(shown()).toBe('ok {"items":[{"member_id":"m1"}]}'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(calls).toEqual([
      { path: MEMBERS, bearer: regular },
      { path: '/v1/auth/step-up', bearer: regular, body: { method: 'totp', proof: '000000' } },
      { path: '/v1/auth/step-up', bearer: regular, body: { method: 'totp', proof: '123456' } },
      { path: MEMBERS, bearer: 'elevated-1' },
    ]);
  });

  it('ignores Escape while the code is checked; Escape afterwards cancels with step_up_obrigatorio', async () => {
    const { fetch, stepUps } = service();
    const { signIn } = renderScreen(fetch);
    await signIn();
    fireEvent.click(screen.getByRole('button', { name: 'equipe' }));
    await screen.findByRole('dialog');
    const answer = deferred<Response>();
    stepUps.push(answer.promise);
    confirmCode('123456');
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Confirmar' }).getAttribute('aria-busy')).toBe(
        'true',
      ),
    );
    expect((screen.getByRole('button', { name: 'Cancelar' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    answer.resolve(json(503, {}));
    await waitFor(() => expect(screen.getByText('Código inválido.')).toBeTruthy());
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(shown()).toBe('falhou step_up_obrigatorio'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    {
      name: 'another account is selected',
      change: async (r: ReturnType<typeof renderScreen>) => {
        r.authClient.renew.mockResolvedValueOnce(sessionWith({ tenant_id: TENANT_B }));
        await act(() => r.auth().selectTenant(TENANT_B));
      },
    },
    {
      name: 'another user signs in over the session',
      change: async (r: ReturnType<typeof renderScreen>) => {
        r.authClient.login.mockResolvedValueOnce(sessionWith({ sub: 'u2', tenant_id: TENANT_A }));
        await act(async () => void (await r.auth().login('bia@exemplo.com.br', 'outro')));
      },
    },
  ])('closes the dialog and ends the waiting request when $name', async ({ change }) => {
    const { fetch, calls } = service();
    const screenOf = renderScreen(fetch);
    await screenOf.signIn();
    fireEvent.click(screen.getByRole('button', { name: 'equipe' }));
    await screen.findByRole('dialog');
    await change(screenOf);
    await waitFor(() => expect(shown()).toBe('falhou step_up_obrigatorio'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls.map((c) => c.path)).toEqual([MEMBERS]);
  });

  it('uses the new regular token after sign-out and a new sign-in within the window', async () => {
    const { fetch, calls, stepUps } = service();
    const { signIn, signOut } = renderScreen(fetch);
    await signIn();
    fireEvent.click(screen.getByRole('button', { name: 'equipe' }));
    await screen.findByRole('dialog');
    stepUps.push(Promise.resolve(json(200, { access_token: 'elevated-1' })));
    confirmCode('123456');
    await waitFor(() => expect(shown()).toMatch(/^ok/));
    await signOut();
    const second = await signIn();
    calls.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'equipe' }));
    await screen.findByRole('dialog');
    expect(calls).toEqual([{ path: MEMBERS, bearer: second }]);
  });
});
