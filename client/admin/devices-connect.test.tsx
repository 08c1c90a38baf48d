import { act, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ProtocolError, base64urlDecode } from '../signing';
import { F2Error, SessionStartError } from '../remote/errors';
import type { Support } from '../remote/services';
import { FakeSession, fakeServices, startedWith } from '../remote/ui-test-support';
import { DevicesPage } from './devices-page';
import type { Device } from './records';
import { fakeService, ok, renderSignedIn } from './test-support';

const CANONICAL = `${'Q'.repeat(21)}g`;
const DEVICES: Device[] = [
  { device_id: CANONICAL, nome: 'Recepção', presenca: 'online', status: 'ativo' },
  { device_id: 'dev-B', nome: 'Estoque', presenca: 'online', status: 'ativo' },
  { device_id: `${'P'.repeat(21)}A`, nome: 'Novo', presenca: null, status: 'pendente' },
];

beforeEach(() => window.history.replaceState(null, '', '/dispositivos'));
afterEach(() => document.body.replaceChildren());

/** The devices page signed in, with the support check answered by `support` (never, if absent). */
async function devicesPage(support?: Support) {
  const remote = fakeServices();
  const { fetch } = fakeService(() => ok({ items: DEVICES, next_cursor: null }));
  await renderSignedIn(<DevicesPage />, { fetch, remote: remote.services });
  if (support) await act(async () => remote.supports[0]!.resolve(support));
  await waitFor(() => expect(document.querySelectorAll('li[data-device]')).toHaveLength(3));
  return remote;
}

const idField = () => screen.getByLabelText(/^Identificador do dispositivo/) as HTMLInputElement;
const byIdButton = () =>
  within(
    screen.getByRole('heading', { name: 'Conectar por identificador' }).closest('section')!,
  ).getByRole('button', { name: 'Conectar' }) as HTMLButtonElement;
const listActions = () =>
  screen
    .queryAllByRole('button', { name: /^Conectar a / })
    .map((b) => b.getAttribute('aria-label'));
const dialog = () => screen.queryByRole('dialog');
const inDialog = () => within(dialog()!);
const submitDialog = () => fireEvent.click(inDialog().getByRole('button', { name: 'Conectar' }));
const failureLine = () => inDialog().queryByRole('alert')?.textContent;

function connectById(typed: string) {
  fireEvent.input(idField(), { target: { value: typed } });
  fireEvent.click(byIdButton());
}

describe('support notice', () => {
  it.each<{ support?: Support; text: string | null }>([
    { text: 'Verificando o suporte do navegador…' },
    {
      support: { ok: false, reason: 'config' },
      text: 'O acesso remoto não está configurado neste ambiente (API ou raiz de confiança ausente).',
    },
    {
      support: { ok: false, reason: 'no_ed25519' },
      text: 'Este navegador não suporta chaves Ed25519 não exportáveis, exigidas para o acesso remoto. Atualize para Chrome/Edge 137+, Firefox 129+ ou Safari 17+, ou use o aplicativo Desktop.',
    },
    {
      support: { ok: false, reason: 'extractable' },
      text: 'O navegador não protegeu a chave do operador como não exportável; o acesso remoto foi bloqueado por segurança.',
    },
  ])('with $support offers no connect action and says $text', async ({ support, text }) => {
    await devicesPage(support);
    expect(document.querySelector('[data-test="remote-support"]')!.textContent).toBe(text);
    expect(byIdButton().disabled).toBe(true);
    expect(listActions()).toEqual([]);
    connectById(CANONICAL);
    expect(dialog()).toBeNull();
  });

  it('says nothing when sessions can run, and offers connecting active devices', async () => {
    await devicesPage({ ok: true });
    expect(document.querySelector('[data-test="remote-support"]')).toBeNull();
    expect(byIdButton().disabled).toBe(false);
    expect(listActions()).toEqual(['Conectar a Recepção', 'Conectar a Estoque']);
  });
});

describe('connecting by identifier', () => {
  it.each([
    { name: 'ending in a character with spare bits', typed: `${'Q'.repeat(21)}B`, opens: false },
    { name: 'of 21 characters', typed: 'Q'.repeat(21), opens: false },
    { name: 'with a character outside base64url', typed: `${'Q'.repeat(20)}+g`, opens: false },
    { name: 'empty', typed: '   ', opens: false },
    { name: 'canonical, between spaces', typed: `  ${CANONICAL} `, opens: true },
  ])('an identifier $name opens the dialog: $opens', async ({ typed, opens }) => {
    await devicesPage({ ok: true });
    connectById(typed);
    expect(dialog() !== null).toBe(opens);
    const error = screen.queryByText('Identificador inválido.');
    expect(error === null).toBe(opens);
    if (!opens) await waitFor(() => expect(document.activeElement).toBe(idField()));
  });

  it('a device picked from the list fills the field, clears its error and opens the dialog', async () => {
    await devicesPage({ ok: true });
    connectById('curto');
    expect(screen.getByText('Identificador inválido.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Conectar a Recepção' }));
    expect(idField().value).toBe(CANONICAL);
    expect(screen.queryByText('Identificador inválido.')).toBeNull();
    expect(inDialog().getByText(`Dispositivo ${CANONICAL}`)).toBeTruthy();
  });
});

describe('connect dialog', () => {
  const box = (label: string) =>
    inDialog().getByRole('checkbox', { name: label }) as HTMLInputElement;
  const radio = (label: RegExp) =>
    inDialog().getByRole('radio', { name: label }) as HTMLInputElement;

  async function open() {
    const remote = await devicesPage({ ok: true });
    connectById(CANONICAL);
    return remote;
  }

  it('asks for all four permissions, supervised, at first', async () => {
    await open();
    expect(inDialog().getByRole('heading').textContent).toBe('Conectar ao dispositivo');
    expect(
      inDialog()
        .getAllByRole('checkbox')
        .map((b) => [(b as HTMLInputElement).value, (b as HTMLInputElement).checked]),
    ).toEqual([
      ['view', true],
      ['keyboard', true],
      ['mouse', true],
      ['clipboard', true],
    ]);
    expect(radio(/^Supervisionado/).checked).toBe(true);
    expect(document.activeElement).toBe(box('Ver a tela'));
  });

  it('refuses to start without any permission and asks nothing', async () => {
    const { starts } = await open();
    for (const label of ['Ver a tela', 'Teclado', 'Mouse', 'Área de transferência'])
      fireEvent.click(box(label));
    submitDialog();
    expect(failureLine()).toBe('Escolha ao menos uma permissão.');
    expect(starts).toHaveLength(0);
  });

  it('starts with the chosen permissions and access type, then moves to the session page', async () => {
    const { starts } = await open();
    fireEvent.click(box('Teclado'));
    fireEvent.click(radio(/^Não supervisionado/));
    submitDialog();
    await waitFor(() => expect(starts).toHaveLength(1));
    expect(starts[0]!.request).toEqual({
      deviceId: base64urlDecode(CANONICAL),
      permissions: ['view', 'mouse', 'clipboard'],
      accessMode: 'unattended',
    });
    await act(async () => starts[0]!.resolve(startedWith(new FakeSession())));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(window.location.pathname).toBe('/sessao');
  });

  it('cannot be closed in any way while the start is in progress', async () => {
    const { starts } = await open();
    submitDialog();
    await waitFor(() => expect(starts).toHaveLength(1));
    const cancel = inDialog().getByRole('button', { name: 'Cancelar' }) as HTMLButtonElement;
    const submit = inDialog().getByRole('button', { name: 'Conectar' });
    expect([cancel.disabled, submit.getAttribute('aria-busy')]).toEqual([true, 'true']);
    fireEvent.click(cancel);
    fireEvent.keyDown(document, { key: 'Escape' });
    submitDialog();
    expect(dialog()).not.toBeNull();
    expect(starts).toHaveLength(1);
    await act(async () => starts[0]!.reject(new SessionStartError('sem login')));
    await waitFor(() =>
      expect(failureLine()).toBe('Não foi possível iniciar a sessão (sem login).'),
    );
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(dialog()).toBeNull();
  });

  it.each([
    {
      name: 'a service code',
      failure: new F2Error(409, 'requisicao_em_andamento'),
      code: 'requisicao_em_andamento',
    },
    { name: 'a status without code', failure: new F2Error(503), code: 'http_503' },
    { name: 'a start error', failure: new SessionStartError('sem login'), code: 'sem login' },
    { name: 'a decoding error', failure: new ProtocolError('base64url', 'x'), code: 'base64url' },
    { name: 'something that is no error', failure: 'falhou', code: 'erro' },
  ])('shows $name as its code, stays open and gives the focus back', async ({ failure, code }) => {
    const { starts } = await open();
    submitDialog();
    await waitFor(() => expect(starts).toHaveLength(1));
    await act(async () => starts[0]!.reject(failure));
    await waitFor(() => expect(failureLine()).toBe(`Não foi possível iniciar a sessão (${code}).`));
    expect(window.location.pathname).toBe('/dispositivos');
    await waitFor(() =>
      expect(document.activeElement).toBe(inDialog().getByRole('button', { name: 'Conectar' })),
    );
  });

  it('reports a listed device whose identifier is not canonical without asking anything', async () => {
    const { starts } = await devicesPage({ ok: true });
    fireEvent.click(screen.getByRole('button', { name: 'Conectar a Estoque' }));
    submitDialog();
    await waitFor(() =>
      expect(failureLine()).toBe('Não foi possível iniciar a sessão (base64url).'),
    );
    expect(starts).toHaveLength(0);
  });
});
