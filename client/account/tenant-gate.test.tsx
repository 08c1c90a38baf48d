import { act, fireEvent, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from './api/problem';
import type { TenantMembership } from './api/records';
import { UnavailableAccountClient } from './clients';
import { TenantGate } from './tenant-gate';
import { fakeAccountClient, sessionWith, signedInPages, TENANT_A, TENANT_B } from './test-support';

const entry = (
  tenant_id: string,
  nome: string,
  more: Partial<TenantMembership> = {},
): TenantMembership => ({
  tenant_id,
  vinculo_id: `v-${tenant_id}`,
  tipo: 'PF',
  nome,
  perfil: 'tecnico',
  estado: 'ativo',
  ...more,
});

function setup(account = fakeAccountClient()) {
  const harness = signedInPages(
    <TenantGate>
      <p>página protegida</p>
    </TenantGate>,
    account,
  );
  return { ...harness, account };
}

const page = () => screen.queryByText('página protegida');
const heading = () => screen.getByRole('heading', { level: 1 });

describe('customer-account gate', () => {
  beforeEach(() => window.history.replaceState(null, '', '/dispositivos'));
  afterEach(() => document.body.replaceChildren());

  it.each([
    {
      name: 'the token names an account',
      claims: { tenant_id: TENANT_A },
      account: fakeAccountClient(),
    },
    {
      name: 'the account client is the unavailable one',
      claims: {},
      account: new UnavailableAccountClient(),
    },
  ])('shows the page at once when $name', async ({ claims, account }) => {
    const { signIn } = setup(account as ReturnType<typeof fakeAccountClient>);
    await signIn(sessionWith(claims));
    expect(page()).not.toBeNull();
    if ('listTenants' in account && 'mock' in account.listTenants)
      expect(account.listTenants).not.toHaveBeenCalled();
  });

  it('selects a single account at once, even a suspended one', async () => {
    const { signIn, account, authClient } = setup();
    account.listTenants.mockResolvedValue([entry(TENANT_A, 'Ana', { estado: 'suspenso' })]);
    authClient.renew.mockResolvedValue(sessionWith({ tenant_id: TENANT_A }));
    const first = sessionWith();
    await signIn(first);
    await waitFor(() => expect(page()).not.toBeNull());
    expect(account.listTenants).toHaveBeenCalledWith(first.access_token);
    expect(authClient.renew).toHaveBeenCalledWith(first.refresh_token, { tenant_id: TENANT_A });
  });

  it('lets the user choose among several, with the detail line', async () => {
    const { signIn, account, authClient } = setup();
    account.listTenants.mockResolvedValue([
      entry(TENANT_A, 'Ana', { estado: 'suspenso' }),
      entry(TENANT_B, 'Oficina', { tipo: 'PJ', perfil: 'administrador' }),
    ]);
    await signIn(sessionWith());
    await waitFor(() => expect(heading().textContent).toBe('Escolha o contratante'));
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    expect(screen.getByText('Técnico · Pessoa física · Suspenso')).toBeTruthy();
    expect(screen.getByText('Administrador · Pessoa jurídica')).toBeTruthy();
    authClient.renew
      .mockRejectedValueOnce(new ApiError(503))
      .mockResolvedValueOnce(sessionWith({ tenant_id: TENANT_B }));
    fireEvent.click(screen.getByRole('button', { name: 'Entrar em Oficina' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'Não foi possível abrir o contratante. Tente de novo.',
      ),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Entrar em Oficina' }));
    await waitFor(() => expect(page()).not.toBeNull());
    expect(authClient.renew.mock.calls.map((c) => c[1])).toEqual([
      { tenant_id: TENANT_B },
      { tenant_id: TENANT_B },
    ]);
  });

  it.each([
    {
      name: 'a malformed list',
      failure: new ApiError(502),
      text: 'Serviço indisponível no momento. Tente novamente.',
    },
    {
      name: 'an unverified e-mail',
      failure: new ApiError(403, { code: 'email_nao_verificado', status: 403, title: 't' }),
      text: 'Confirme seu e-mail antes de criar o contratante. Abra o link que enviamos no cadastro.',
    },
  ])('shows the list error for $name and retries', async ({ failure, text }) => {
    const { signIn, account } = setup();
    account.listTenants.mockRejectedValueOnce(failure).mockResolvedValueOnce([]);
    await signIn(sessionWith());
    await waitFor(() =>
      expect(heading().textContent).toBe('Não foi possível carregar seus contratantes.'),
    );
    expect(screen.getByRole('alert').textContent).toBe(text);
    fireEvent.click(screen.getByRole('button', { name: 'Tentar de novo' }));
    await waitFor(() => expect(heading().textContent).toBe('Crie sua conta VORNA DESK'));
    await waitFor(() => expect(document.activeElement).toBe(heading()));
  });

  it('stops selecting by itself after a selection answered with a token that names no account', async () => {
    const { signIn, account, authClient } = setup();
    account.listTenants.mockResolvedValue([entry(TENANT_A, 'Ana')]);
    authClient.renew.mockImplementation(async () => sessionWith());
    await signIn(sessionWith());
    await waitFor(() => expect(heading().textContent).toBe('Escolha o contratante'));
    await new Promise((ok) => setTimeout(ok, 20));
    expect(authClient.renew).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toBe(
      'Não foi possível abrir o contratante. Tente de novo.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Entrar em Ana' }));
    await waitFor(() => expect(authClient.renew).toHaveBeenCalledTimes(2));
    await new Promise((ok) => setTimeout(ok, 20));
    expect(authClient.renew).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('alert').textContent).toBe(
      'Não foi possível abrir o contratante. Tente de novo.',
    );
  });

  it('restarts on a new access token and drops the answer of the earlier start', async () => {
    const { signIn, account, auth, authClient } = setup();
    let answer!: (items: TenantMembership[]) => void;
    account.listTenants
      .mockImplementationOnce(() => new Promise((ok) => (answer = ok)))
      .mockResolvedValueOnce([]);
    await signIn(sessionWith());
    authClient.renew.mockResolvedValueOnce(sessionWith());
    // A selection of another account that names none restarts the chooser like a renewal.
    await act(async () => void (await auth().selectTenant(TENANT_B)));
    await waitFor(() => expect(heading().textContent).toBe('Crie sua conta VORNA DESK'));
    answer([entry(TENANT_A, 'Ana'), entry(TENANT_B, 'Oficina')]);
    await new Promise((ok) => setTimeout(ok, 20));
    expect(heading().textContent).toBe('Crie sua conta VORNA DESK');
    expect(account.listTenants).toHaveBeenCalledTimes(2);
  });
});
