import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { Invitation, Member } from './records';
import { TeamPage } from './team-page';
import {
  deferred,
  fakeService,
  focusedElement,
  ok,
  pressFocused,
  refusal,
  renderSignedIn,
  requests,
  type Call,
  type Reply,
} from './test-support';

const ANA: Member = {
  member_id: 'm1',
  nome: 'Ana Souza',
  email: 'ana@exemplo.com',
  perfil: 'administrador',
  estado: 'ativo',
  mfa_ativo: true,
};
const BETO: Member = {
  member_id: 'm2',
  nome: null,
  email: 'beto@exemplo.com',
  perfil: 'visualizador',
  estado: 'desligado',
  mfa_ativo: false,
};
const invitation = (
  id: string,
  estado: Invitation['estado'],
  expira_em = '2030-01-02T03:04:05Z',
): Invitation => ({
  invitation_id: id,
  email: `${id}@exemplo.com`,
  perfil: 'tecnico',
  estado,
  expira_em,
});

interface Team {
  members: () => Reply;
  invitations: () => Reply;
  write?: (call: Call) => Reply | Promise<Reply>;
}

function teamService({ members, invitations, write = () => ok() }: Team) {
  return fakeService((call) => {
    if (call.method !== 'GET') return write(call);
    return call.path.endsWith('/members') ? members() : invitations();
  });
}

const standing = (invites: Invitation[] = []) =>
  teamService({
    members: () => ok({ items: [ANA, BETO] }),
    invitations: () => ok({ items: invites }),
  });

const cells = (table: string) =>
  within(screen.getByRole('table', { name: table }))
    .getAllByRole('row')
    .slice(1)
    .map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent));
const emailField = () => screen.getByLabelText(/^E-mail/) as HTMLInputElement;
const roleList = () => screen.getByLabelText('Perfil') as HTMLSelectElement;
const sendButton = () =>
  screen.getByRole('button', { name: 'Enviar convite' }) as HTMLButtonElement;
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

async function invite(address: string, role?: string) {
  fireEvent.input(emailField(), { target: { value: address } });
  if (role) fireEvent.change(roleList(), { target: { value: role } });
  fireEvent.click(sendButton());
}

describe('team page', () => {
  afterEach(() => document.body.replaceChildren());

  it('lists members and invitations with row headers, states and revoke buttons for pending ones only', async () => {
    const { fetch } = standing([
      invitation('p1', 'pendente'),
      invitation('a1', 'aceito'),
      invitation('e1', 'expirado'),
      invitation('r1', 'revogado', 'amanhã'),
    ]);
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(cells('Membros')).toHaveLength(2));
    expect(cells('Membros')).toEqual([
      ['Ana Souza', 'Administrador', 'Ativo', 'Ativo'],
      ['beto@exemplo.com', 'Visualizador', 'Desligado', 'Não'],
    ]);
    expect(
      screen
        .getAllByRole('rowheader')
        .map((h) => h.textContent)
        .slice(0, 2),
    ).toEqual(['Ana Souza', 'beto@exemplo.com']);
    const invites = cells('Convites');
    expect(invites.map((r) => [r[0], r[2], r[4]])).toEqual([
      ['p1@exemplo.com', 'Pendente', 'Revogar convite para p1@exemplo.com'],
      ['a1@exemplo.com', 'Aceito', ''],
      ['e1@exemplo.com', 'Expirado', ''],
      ['r1@exemplo.com', 'Revogado', ''],
    ]);
    expect(invites[0]![3]).toMatch(/2030/);
    expect(invites[3]![3]).toBe('amanhã');
  });

  it('invites the address with the chosen role, then empties the address, keeps the role and loads again', async () => {
    const { fetch, calls } = standing();
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(cells('Membros')).toHaveLength(2));
    expect(roleList().value).toBe('tecnico');
    expect([...roleList().options].map((o) => o.textContent)).toEqual([
      'Administrador',
      'Gestor',
      'Técnico',
      'Visualizador',
    ]);
    await invite('novo@exemplo.com', 'gestor');
    await waitFor(() =>
      expect(screen.getByRole('status').textContent).toBe('Convite enviado para novo@exemplo.com.'),
    );
    expect(calls.find((c) => c.method === 'POST')?.body).toEqual({
      email: 'novo@exemplo.com',
      perfil: 'gestor',
    });
    expect(emailField().value).toBe('');
    expect(roleList().value).toBe('gestor');
    await waitFor(() =>
      expect(requests(calls)).toEqual([
        'GET /members',
        'GET /invitations',
        'POST /invitations',
        'GET /members',
        'GET /invitations',
      ]),
    );
  });

  it('sends an empty address as it is and marks the form busy meanwhile', async () => {
    const answer = deferred<Reply>();
    const { fetch, calls } = teamService({
      members: () => ok({ items: [] }),
      invitations: () => ok({ items: [] }),
      write: () => answer.promise,
    });
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(screen.getByText('Nenhum membro.')).toBeTruthy());
    expect(screen.getByText('Nenhum convite.')).toBeTruthy();
    await invite('   ');
    await waitFor(() => expect(sendButton().getAttribute('aria-busy')).toBe('true'));
    expect(sendButton().disabled).toBe(true);
    expect(calls.find((c) => c.method === 'POST')?.body).toEqual({ email: '', perfil: 'tecnico' });
    answer.resolve(refusal(422, 'email_invalido'));
    await waitFor(() => expect(alertText()).toBe('Não foi possível concluir (email_invalido).'));
    expect(sendButton().disabled).toBe(false);
  });

  it.each([
    { code: 'convite_pendente', text: 'Já existe convite pendente para este e-mail.' },
    { code: 'ja_membro', text: 'Este e-mail já é membro.' },
    { code: 'proibido', text: 'Só administradores gerenciam a equipe.' },
    { code: 'nao_encontrado', text: 'Não foi possível concluir (nao_encontrado).' },
  ])('shows a refused invitation ($code) and keeps the address', async ({ code, text }) => {
    const { fetch } = teamService({
      members: () => ok({ items: [ANA] }),
      invitations: () => ok({ items: [] }),
      write: () => refusal(409, code),
    });
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(cells('Membros')).toHaveLength(1));
    await invite('ana@exemplo.com');
    await waitFor(() => expect(alertText()).toBe(text));
    expect(emailField().value).toBe('ana@exemplo.com');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows nao_encontrado of a load in the generic sentence', async () => {
    const { fetch } = teamService({
      members: () => refusal(404, 'nao_encontrado'),
      invitations: () => ok({ items: [] }),
    });
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(alertText()).toBe('Não foi possível concluir (nao_encontrado).'));
  });

  it('revokes a pending invitation and loads again; a failed load of the invitations leaves both lists', async () => {
    let loads = 0;
    const { fetch, calls } = teamService({
      members: () => ok({ items: ++loads === 1 ? [ANA] : [ANA, BETO] }),
      invitations: () =>
        loads === 1 ? ok({ items: [invitation('p1', 'pendente')] }) : refusal(503, 'indisponivel'),
    });
    await renderSignedIn(<TeamPage />, { fetch });
    const revoke = await screen.findByRole('button', {
      name: 'Revogar convite para p1@exemplo.com',
    });
    fireEvent.click(revoke);
    await waitFor(() => expect(alertText()).toBe('Não foi possível concluir (indisponivel).'));
    expect(requests(calls).slice(2)).toEqual([
      'DELETE /invitations/p1',
      'GET /members',
      'GET /invitations',
    ]);
    expect(cells('Membros')).toEqual([['Ana Souza', 'Administrador', 'Ativo', 'Ativo']]);
    expect(cells('Convites')[0]![0]).toBe('p1@exemplo.com');
  });
});

describe('team page focus', () => {
  afterEach(() => document.body.replaceChildren());

  const P1 = invitation('p1', 'pendente');
  const revokeP1 = () =>
    screen.findByRole<HTMLButtonElement>('button', { name: 'Revogar convite para p1@exemplo.com' });

  it.each([
    {
      name: 'a revocation to the invitation, listed as revoked',
      after: [invitation('p1', 'revogado')],
      write: () => ok(),
      focused: { tag: 'th', text: 'p1@exemplo.com', tabindex: '-1' },
    },
    {
      name: 'a revocation to the table when the invitation is no longer listed',
      after: [],
      write: () => ok(),
      focused: { tag: 'table', tabindex: '-1' },
    },
    {
      name: 'a refused revocation back to its button',
      after: [P1],
      write: () => refusal(403, 'proibido'),
      focused: { tag: 'button', text: 'Revogar convite para p1@exemplo.com' },
    },
  ])('moves $name', async ({ after, write, focused }) => {
    let revoked = false;
    const { fetch } = teamService({
      members: () => ok({ items: [ANA] }),
      invitations: () => ok({ items: revoked ? after : [P1] }),
      write: () => {
        revoked = true;
        return write();
      },
    });
    await renderSignedIn(<TeamPage />, { fetch });
    pressFocused(await revokeP1());
    await waitFor(() => expect(focusedElement()).toMatchObject(focused));
  });

  it.each([
    {
      name: 'a sent invitation to the notice',
      write: () => ok(),
      focused: { tag: 'p', text: 'Convite enviado para novo@exemplo.com.', tabindex: '-1' },
    },
    {
      name: 'a refused invitation back to the send button',
      write: () => refusal(409, 'convite_pendente'),
      focused: { tag: 'button', text: 'Enviar convite' },
    },
  ])('moves $name', async ({ write, focused }) => {
    const { fetch } = teamService({
      members: () => ok({ items: [ANA] }),
      invitations: () => ok({ items: [] }),
      write,
    });
    await renderSignedIn(<TeamPage />, { fetch });
    await waitFor(() => expect(cells('Membros')).toHaveLength(1));
    fireEvent.input(emailField(), { target: { value: 'novo@exemplo.com' } });
    pressFocused(sendButton());
    await waitFor(() => expect(focusedElement()).toMatchObject(focused));
  });
});
