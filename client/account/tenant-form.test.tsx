import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from './api/problem';
import type { TenantMembership } from './api/records';
import { TenantGate } from './tenant-gate';
import { sessionWith, signedInPages, TENANT_A } from './test-support';

const CREATED: TenantMembership = {
  tenant_id: TENANT_A,
  vinculo_id: 'v1',
  tipo: 'PF',
  nome: 'Ana Souza',
  perfil: 'administrador',
  estado: 'ativo',
};

async function openForm() {
  const harness = signedInPages(
    <TenantGate>
      <p>página protegida</p>
    </TenantGate>,
  );
  const account = harness.account;
  account.listTenants.mockResolvedValue([]);
  const first = sessionWith();
  await harness.signIn(first);
  await screen.findByRole('heading', { name: 'Crie sua conta VORNA DESK' });
  return { ...harness, token: first.access_token };
}

const field = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: RegExp, value: string) => fireEvent.input(field(label), { target: { value } });
const submit = () => fireEvent.click(screen.getByRole('button', { name: /^Criar/ }));
const errorOf = (input: HTMLInputElement) =>
  document.getElementById(input.getAttribute('aria-describedby')?.split(' ').pop() ?? '')
    ?.textContent;
const keysSent = (calls: unknown[][]) => calls.map((c) => c[2]);

describe('customer-account creation form', () => {
  beforeEach(() => window.history.replaceState(null, '', '/equipe'));
  afterEach(() => document.body.replaceChildren());

  it('masks the document, sends its digits and goes to the devices page once selected', async () => {
    const { account, authClient, token } = await openForm();
    await waitFor(() =>
      expect(document.activeElement?.textContent).toBe('Crie sua conta VORNA DESK'),
    );
    expect(
      (screen.getByRole('radio', { name: 'Pessoa física (CPF)' }) as HTMLInputElement).checked,
    ).toBe(true);
    type(/^Nome completo/, ' Ana Souza ');
    type(/^CPF/, ' 529 982 247 25 ');
    expect(field(/^CPF/).value).toBe('529.982.247-25');
    account.createTenant.mockResolvedValue(CREATED);
    authClient.renew.mockResolvedValue(sessionWith({ tenant_id: TENANT_A }));
    submit();
    await waitFor(() => expect(screen.queryByText('página protegida')).not.toBeNull());
    const [sentToken, body, key] = account.createTenant.mock.calls[0]!;
    expect([sentToken, body]).toEqual([
      token,
      { tipo: 'PF', nome: 'Ana Souza', documento: '52998224725' },
    ]);
    expect(key).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(authClient.renew.mock.calls[0]![1]).toEqual({ tenant_id: TENANT_A });
    expect(window.location.pathname).toBe('/dispositivos');
  });

  it('resends unchanged data with the same key, changed data with a new one, and a new one after a conflict', async () => {
    const { account } = await openForm();
    type(/^Nome completo/, 'Ana Souza');
    type(/^CPF/, '52998224725');
    const conflict = new ApiError(409, { code: 'idempotencia_conflito', status: 409, title: 't' });
    account.createTenant
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockRejectedValueOnce(new ApiError(503))
      .mockRejectedValueOnce(conflict)
      .mockRejectedValue(new ApiError(503));
    const send = async (n: number) => {
      submit();
      await waitFor(() => expect(account.createTenant).toHaveBeenCalledTimes(n));
      await waitFor(() => expect(screen.getByRole('button', { name: 'Criar conta' })).toBeTruthy());
    };
    await send(1);
    expect(screen.getByRole('alert').textContent).toBe(
      'Serviço indisponível no momento. Tente novamente.',
    );
    await send(2);
    type(/^Nome completo/, 'Ana Souza Lima');
    await send(3);
    expect(screen.getByRole('alert').textContent).toBe(
      'Os dados mudaram durante o envio. Envie de novo.',
    );
    await send(4);
    const [k1, k2, k3, k4] = keysSent(account.createTenant.mock.calls);
    expect(k1).toBe(k2);
    expect(new Set([k1, k3, k4]).size).toBe(3);
  });

  it('renews the key after a conflict that also names documento', async () => {
    const { account } = await openForm();
    type(/^Nome completo/, 'Ana Souza');
    type(/^CPF/, '52998224725');
    account.createTenant
      .mockRejectedValueOnce(
        new ApiError(409, {
          code: 'idempotencia_conflito',
          status: 409,
          title: 't',
          invalid_params: [{ name: 'documento', code: 'x' }],
        }),
      )
      .mockRejectedValue(new ApiError(503));
    submit();
    await waitFor(() =>
      expect(errorOf(field(/^CPF/))).toBe('O documento foi recusado. Confira os dígitos.'),
    );
    await waitFor(() => expect(screen.getByRole('button', { name: 'Criar conta' })).toBeTruthy());
    submit();
    await waitFor(() => expect(account.createTenant).toHaveBeenCalledTimes(2));
    const [k1, k2] = keysSent(account.createTenant.mock.calls);
    expect(k2).not.toBe(k1);
  });

  it.each([
    { name: 'a 422', failure: new ApiError(422) },
    {
      name: 'a 400 naming documento',
      failure: new ApiError(400, {
        code: 'invalido',
        status: 400,
        title: 't',
        invalid_params: [{ name: 'documento', code: 'x' }],
      }),
    },
  ])('shows $name under the document field', async ({ failure }) => {
    const { account } = await openForm();
    account.createTenant.mockRejectedValue(failure);
    type(/^Nome completo/, 'Ana Souza');
    type(/^CPF/, '52998224725');
    // The refused field takes the focus back, and is heard with its error.
    const heard: (string | null | undefined)[] = [];
    field(/^CPF/).addEventListener('focus', (e) =>
      heard.push(errorOf(e.target as HTMLInputElement)),
    );
    submit();
    await waitFor(() =>
      expect(errorOf(field(/^CPF/))).toBe('O documento foi recusado. Confira os dígitos.'),
    );
    expect(screen.queryByRole('alert')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(field(/^CPF/)));
    expect(heard).toEqual(['O documento foi recusado. Confira os dígitos.']);
  });

  it.each([
    {
      edit: 'a digit typed after "529"',
      typed: '5290.982.247',
      at: 4,
      shows: '529.098.224-7',
      caret: 5,
    },
    {
      edit: 'a letter typed after "529.9"',
      typed: '529.9x82.247',
      at: 6,
      shows: '529.982.247',
      caret: 5,
    },
  ])(
    'keeps the caret after the same digits when $edit is reformatted',
    async ({ typed, at, shows, caret }) => {
      await openForm();
      type(/^CPF/, '529982247');
      const input = field(/^CPF/);
      input.value = typed;
      input.setSelectionRange(at, at);
      fireEvent.input(input);
      expect(input.value).toBe(shows);
      await waitFor(() =>
        expect([input.selectionStart, input.selectionEnd]).toEqual([caret, caret]),
      );
    },
  );

  it('checks every field at once, and switching to PJ empties the document and its error', async () => {
    const { account } = await openForm();
    type(/^Nome completo/, 'A');
    type(/^CPF/, '111.111.111-11');
    submit();
    expect(errorOf(field(/^Nome completo/))).toBe('Use entre 2 e 120 caracteres.');
    expect(errorOf(field(/^CPF/))).toBe('CPF inválido. Confira os dígitos.');
    fireEvent.click(screen.getByRole('radio', { name: 'Pessoa jurídica (CNPJ)' }));
    expect(field(/^CNPJ/).value).toBe('');
    expect(field(/^CNPJ/).getAttribute('aria-invalid')).toBeNull();
    expect(field(/^Razão social/).value).toBe('A');
    type(/^CNPJ/, '112223330001819999');
    expect(field(/^CNPJ/).value).toBe('11.222.333/0001-81');
    expect(account.createTenant).not.toHaveBeenCalled();
  });
});
