import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { SessionRecord } from './records';
import { SessionsPage } from './sessions-page';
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

const session = (id: string, extra: Partial<SessionRecord> = {}): SessionRecord => ({
  session_id: id,
  iniciada_em: '2030-01-02T03:04:05Z',
  encerrada_em: null,
  operador: { member_id: `m-${id}`, nome: null },
  modalidade: 'host',
  device_id: `dev-${id}`,
  estado: 'em_andamento',
  duracao_s: null,
  ...extra,
});

const RUNNING = session('s1', { operador: { member_id: 'm1', nome: 'Ana' } });
const ENDED = session('s2', {
  encerrada_em: '2030-01-02T04:00:00Z',
  estado: 'encerrada',
  duracao_s: 90,
});
const QUICK = session('s3', {
  modalidade: 'quick_support',
  estado: 'encerrada',
  encerrada_em: '2030-01-02T04:00:00Z',
  duracao_s: 29,
});
const ODD = session('s4', {
  estado: 'encerrada',
  iniciada_em: 'ontem',
  device_id: null,
  encerrada_em: '2030-01-02T04:00:00Z',
  duracao_s: 30,
});

const table = () => screen.getByRole('table', { name: 'Histórico de sessões' });
const rows = () =>
  within(table())
    .getAllByRole('row')
    .slice(1)
    .map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent));
const firstCells = () => rows().map((r) => r[1]);
const onlyRunning = () => screen.getByRole('checkbox', { name: 'Somente em andamento' });

describe('sessions page', () => {
  afterEach(() => document.body.replaceChildren());

  it('shows each session with its worked-out cells', async () => {
    const { fetch } = fakeService(() => ok({ items: [RUNNING, ENDED, QUICK, ODD] }));
    await renderSignedIn(<SessionsPage />, { fetch });
    await waitFor(() => expect(rows()).toHaveLength(4));
    expect(rows().map((r) => r.slice(1))).toEqual([
      ['Ana', 'dev-s1', 'em_andamento', '—', 'Encerrar sessão de Ana'],
      ['m-s2', 'dev-s2', 'encerrada', '2 min', ''],
      ['m-s3', 'Suporte rápido', 'encerrada', '0 min', ''],
      ['m-s4', '—', 'encerrada', '1 min', ''],
    ]);
    const headers = within(table())
      .getAllByRole('rowheader')
      .map((h) => h.textContent);
    expect(headers[0]).toMatch(/2030/);
    expect(headers[3]).toBe('ontem');
  });

  it('names the operator by member identifier on the end button when it has no name', async () => {
    const { fetch } = fakeService(() => ok({ items: [session('s9')] }));
    await renderSignedIn(<SessionsPage />, { fetch });
    expect(await screen.findByRole('button', { name: 'Encerrar sessão de m-s9' })).toBeTruthy();
  });

  it('asks again with and without ativas as the switch changes, replacing the list', async () => {
    const { fetch, calls } = fakeService((call) =>
      ok({ items: call.path.includes('ativas=true') ? [RUNNING] : [RUNNING, ENDED] }),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    await waitFor(() => expect(firstCells()).toEqual(['Ana', 'm-s2']));
    fireEvent.click(onlyRunning());
    await waitFor(() => expect(firstCells()).toEqual(['Ana']));
    fireEvent.click(onlyRunning());
    await waitFor(() => expect(firstCells()).toEqual(['Ana', 'm-s2']));
    expect(requests(calls)).toEqual([
      'GET /sessions',
      'GET /sessions?ativas=true',
      'GET /sessions',
    ]);
  });

  it('appends the next page, asked with the switch and the cursor', async () => {
    const { fetch, calls } = fakeService((call) =>
      call.path.includes('cursor=c2')
        ? ok({ items: [session('s5')] })
        : ok({ items: [RUNNING], next_cursor: 'c2' }),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    fireEvent.click(onlyRunning());
    fireEvent.click(await screen.findByRole('button', { name: 'Carregar mais' }));
    await waitFor(() => expect(firstCells()).toEqual(['Ana', 'm-s5']));
    expect(requests(calls).slice(1)).toEqual([
      'GET /sessions?ativas=true',
      'GET /sessions?ativas=true&cursor=c2',
    ]);
  });

  it("never sends the cursor of the list shown with the other switch's query", async () => {
    const { fetch, calls } = fakeService((call) =>
      call.path.includes('ativas=true')
        ? refusal(503, 'indisponivel')
        : ok({ items: [RUNNING, ENDED], next_cursor: 'c2' }),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    await screen.findByRole('button', { name: 'Carregar mais' });
    fireEvent.click(onlyRunning());
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'Não foi possível concluir (indisponivel).',
      ),
    );
    expect(firstCells()).toEqual(['Ana', 'm-s2']);
    expect(screen.queryByRole('button', { name: 'Carregar mais' })).toBeNull();
    expect(requests(calls)).toEqual(['GET /sessions', 'GET /sessions?ativas=true']);
  });

  it('drops the answer of a load that a switch change superseded', async () => {
    const late = deferred<Reply>();
    let first = true;
    const { fetch } = fakeService(() => {
      if (!first) return ok({ items: [RUNNING] });
      first = false;
      return late.promise;
    });
    await renderSignedIn(<SessionsPage />, { fetch });
    fireEvent.click(onlyRunning());
    await waitFor(() => expect(firstCells()).toEqual(['Ana']));
    late.resolve(ok({ items: [ENDED] }));
    await late.promise;
    await new Promise((settle) => setTimeout(settle, 0));
    expect(firstCells()).toEqual(['Ana']);
  });

  it('ends a running session without a question, then shows the notice and the first page again', async () => {
    let ended = false;
    const { fetch, calls } = fakeService((call) => {
      if (call.method === 'POST') {
        ended = true;
        return ok();
      }
      return ok({
        items: ended ? [{ ...RUNNING, encerrada_em: '2030-01-02T04:00:00Z' }] : [RUNNING],
        next_cursor: 'c2',
      });
    });
    await renderSignedIn(<SessionsPage />, { fetch });
    fireEvent.click(onlyRunning());
    fireEvent.click(await screen.findByRole('button', { name: 'Encerrar sessão de Ana' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Sessão encerrada.'));
    await waitFor(() => expect(screen.queryByRole('button', { name: /^Encerrar/ })).toBeNull());
    expect(calls.find((c) => c.method === 'POST')?.body).toEqual({});
    expect(requests(calls).slice(2)).toEqual([
      'POST /sessions/s1/termination',
      'GET /sessions?ativas=true',
    ]);
  });

  it('shows a refused end in the generic sentence and keeps the list', async () => {
    const { fetch } = fakeService((call) =>
      call.method === 'POST' ? refusal(403, 'proibido') : ok({ items: [RUNNING, ENDED] }),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    fireEvent.click(await screen.findByRole('button', { name: 'Encerrar sessão de Ana' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('Não foi possível concluir (proibido).'),
    );
    expect(firstCells()).toEqual(['Ana', 'm-s2']);
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('sessions page focus', () => {
  afterEach(() => document.body.replaceChildren());

  const endButton = () =>
    screen.findByRole<HTMLButtonElement>('button', { name: 'Encerrar sessão de Ana' });
  const moreButton = () =>
    screen.findByRole<HTMLButtonElement>('button', { name: 'Carregar mais' });

  it.each([
    {
      name: 'an end to the notice, as the button goes with the reload',
      answer: () => ok(),
      press: endButton,
      focused: { tag: 'p', text: 'Sessão encerrada.', tabindex: '-1' },
    },
    {
      name: 'a refused end back to its button',
      answer: () => refusal(403, 'proibido'),
      press: endButton,
      focused: { tag: 'button', text: 'Encerrar sessão de Ana' },
    },
    {
      name: 'the last page to its first row, as the button goes',
      answer: () => ok({ items: [session('s5'), session('s6')] }),
      press: moreButton,
      focused: {
        tag: 'th',
        tabindex: '-1',
        row: ['m-s5', 'dev-s5', 'em_andamento', '—', 'Encerrar sessão de m-s5'],
      },
    },
    {
      name: 'an empty last page to the last row',
      answer: () => ok({ items: [] }),
      press: moreButton,
      focused: { tag: 'th', tabindex: '-1', row: ['m-s2', 'dev-s2', 'encerrada', '2 min', ''] },
    },
    {
      name: 'a failed page back to its button',
      answer: () => refusal(400, 'cursor_invalido'),
      press: moreButton,
      focused: { tag: 'button', text: 'Carregar mais' },
    },
  ])('moves $name', async ({ answer, press, focused }) => {
    const { fetch } = fakeService((call: Call) =>
      call.method === 'GET' && !call.path.includes('cursor=')
        ? ok({ items: [RUNNING, ENDED], next_cursor: 'c2' })
        : answer(),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    pressFocused(await press());
    await waitFor(() => expect(focusedElement()).toMatchObject(focused));
  });

  it('leaves the focus where the user moved it meanwhile', async () => {
    const answer = deferred<Reply>();
    const { fetch } = fakeService((call) =>
      call.method === 'POST' ? answer.promise : ok({ items: [RUNNING] }),
    );
    await renderSignedIn(<SessionsPage />, { fetch });
    pressFocused(await endButton());
    onlyRunning().focus();
    answer.resolve(ok());
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Sessão encerrada.'));
    await new Promise((settle) => setTimeout(settle, 50));
    expect(document.activeElement).toBe(onlyRunning());
  });
});
