import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CATALOGS, I18nProvider } from '../core/i18n';
import { RouterProvider } from '../core/router';
import { ApiError } from './api/problem';
import type { AuthSession, MfaChallenge } from './api/records';
import { AuthProvider } from './auth';
import type { AuthClient } from './clients';
import { LoginPage } from './login-page';

const SESSION: AuthSession = {
  status: 'authenticated',
  access_token: 'a',
  refresh_token: 'r',
  expires_at: '2099-01-01T00:00:00Z',
  refresh_expires_at: '2099-01-01T00:00:00Z',
};
const CHALLENGE: MfaChallenge = { status: 'mfa_required', mfa_challenge_id: 'c1', methods: ['totp'] };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

function renderPage() {
  const client = { login: vi.fn(), verifyMfa: vi.fn(), renew: vi.fn(), revoke: vi.fn() };
  render(
    <I18nProvider catalogs={CATALOGS} locale="pt-BR">
      <AuthProvider client={client as unknown as AuthClient}>
        <RouterProvider>
          <LoginPage />
        </RouterProvider>
      </AuthProvider>
    </I18nProvider>,
  );
  return client;
}

const field = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.input(field(label), { target: { value } });
const heading = () => screen.getByRole('heading', { level: 1 });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

async function reachCodeView(client: ReturnType<typeof renderPage>) {
  client.login.mockResolvedValue(CHALLENGE);
  type('E-mail', ' ana@exemplo.com.br ');
  type('Senha', 'segredo');
  fireEvent.click(button('Entrar'));
  await waitFor(() => expect(heading().textContent).toBe('Verificação em duas etapas'));
}

describe('sign-in page', () => {
  beforeEach(() => window.history.replaceState(null, '', '/login?next=%2Fequipe'));
  afterEach(() => document.body.replaceChildren());

  it('checks the fields before sending anything', () => {
    const client = renderPage();
    expect(heading().textContent).toBe('Entrar');
    fireEvent.click(button('Entrar'));
    expect(field('E-mail').getAttribute('aria-invalid')).toBe('true');
    expect(field('Senha').getAttribute('aria-invalid')).toBe('true');
    expect(screen.getAllByText('Preencha este campo.')).toHaveLength(2);
    expect(client.login).not.toHaveBeenCalled();
  });

  it('is busy while signing in and keeps the password after a refusal', async () => {
    const client = renderPage();
    const answer = deferred<AuthSession>();
    client.login.mockReturnValue(answer.promise);
    type('E-mail', 'ana@exemplo.com.br');
    type('Senha', ' ');
    fireEvent.click(button('Entrar'));
    await waitFor(() => expect(button('Entrando…').disabled).toBe(true));
    expect(button('Entrando…').getAttribute('aria-busy')).toBe('true');
    expect(client.login).toHaveBeenCalledWith({ email: 'ana@exemplo.com.br', password: ' ' });
    answer.reject(new ApiError(401));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Não foi possível entrar. Verifique e-mail e senha.'));
    expect(button('Entrar').disabled).toBe(false);
    expect(field('Senha').value).toBe(' ');
  });

  it('asks for the code with the password emptied, busy without a new label, Back usable', async () => {
    const client = renderPage();
    await reachCodeView(client);
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    const verification = deferred<AuthSession>();
    client.verifyMfa.mockReturnValue(verification.promise);
    fireEvent.click(button('Verificar'));
    expect(screen.getByText('Preencha este campo.')).toBeTruthy();
    expect(client.verifyMfa).not.toHaveBeenCalled();
    type('Código de verificação', ' 123456 ');
    fireEvent.click(button('Verificar'));
    await waitFor(() => expect(button('Verificar').disabled).toBe(true));
    expect(button('Verificar').getAttribute('aria-busy')).toBe('true');
    expect(button('Voltar').disabled).toBe(false);
    expect(client.verifyMfa).toHaveBeenCalledWith({ mfa_challenge_id: 'c1', method: 'totp', proof: '123456' });
    verification.resolve(SESSION);
    await waitFor(() => expect(window.location.pathname).toBe('/equipe'));
  });

  it.each([
    { name: 'refused', settle: (d: ReturnType<typeof deferred<AuthSession>>) => d.reject(new ApiError(401)) },
    { name: 'failing', settle: (d: ReturnType<typeof deferred<AuthSession>>) => d.reject(new TypeError('Failed to fetch')) },
    { name: 'accepted', settle: (d: ReturnType<typeof deferred<AuthSession>>) => d.resolve(SESSION) },
  ])('goes Back at once from a pending code, never showing its $name answer', async ({ settle }) => {
    const client = renderPage();
    await reachCodeView(client);
    const verification = deferred<AuthSession>();
    client.verifyMfa.mockReturnValue(verification.promise);
    type('Código de verificação', '123456');
    fireEvent.click(button('Verificar'));
    await waitFor(() => expect(button('Verificar').disabled).toBe(true));

    fireEvent.click(button('Voltar'));
    await waitFor(() => expect(heading().textContent).toBe('Entrar'));
    expect(button('Entrar').disabled).toBe(false);
    expect(button('Entrar').getAttribute('aria-busy')).toBeNull();
    expect(field('E-mail').value).toBe('ana@exemplo.com.br');
    expect(field('Senha').value).toBe('');

    settle(verification);
    await verification.promise.catch(() => {});
    await new Promise((ok) => setTimeout(ok, 10));
    expect(heading().textContent).toBe('Entrar');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Entrar').disabled).toBe(false);
    expect(window.location.pathname).toBe('/login');
  });
});
