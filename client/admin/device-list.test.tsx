import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeviceList } from './device-list';
import { DevicesPage } from './devices-page';
import type { Device } from './records';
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

const A: Device = {
  device_id: 'dev-A',
  nome: 'Recepção São João',
  so_versao: 'Windows 11',
  presenca: 'online',
  status: 'ativo',
  agente_versao: '2.4.1',
  fingerprint: 'SHA256:aa',
};
const B: Device = {
  device_id: 'dev-B',
  nome: null,
  so_versao: 'Ubuntu 24.04',
  presenca: null,
  status: 'pendente',
  agente_versao: null,
  fingerprint: null,
};
const C: Device = {
  device_id: 'dev-C',
  nome: 'ÉCRAN Financeiro',
  so_versao: null,
  presenca: 'offline',
  status: 'ativo',
  agente_versao: null,
  fingerprint: 'SHA256:cc',
};
const D: Device = {
  device_id: 'dev-D',
  nome: 'Terceiro andar',
  presenca: 'online',
  status: 'ativo',
};

/** Two pages: A, B, C then D. */
const twoPages = (
  second: () => Reply | Promise<Reply> = () => ok({ items: [D], next_cursor: null }),
) =>
  fakeService((call: Call) =>
    call.path.endsWith('?cursor=c2') ? second() : ok({ items: [A, B, C], next_cursor: 'c2' }),
  );

const names = () => [...document.querySelectorAll('.vd-device__name')].map((n) => n.textContent);
/** A row by the device's name; anything else by its text. */
const name = (element: Element) =>
  (element.querySelector('.vd-device__name') ?? element).textContent;
const row = (name: string) => screen.getByText(name).closest('li')!;
const search = (text: string) =>
  fireEvent.input(screen.getByRole('searchbox', { name: 'Buscar dispositivo' }), {
    target: { value: text },
  });
const more = () => screen.getByRole('button', { name: 'Carregar mais' }) as HTMLButtonElement;
/** The list's own status line (the page has the support check's too). */
const status = () =>
  within(document.querySelector<HTMLElement>('.vd-device-list')!).getByRole('status').textContent;

describe('devices page', () => {
  afterEach(() => document.body.replaceChildren());

  it('offers the search field and the pairing link', async () => {
    await renderSignedIn(<DevicesPage />, { fetch: twoPages().fetch });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Dispositivos');
    const field = screen.getByRole('searchbox', { name: 'Buscar dispositivo' });
    expect(field.getAttribute('placeholder')).toBe('Nome, sistema ou identificador');
    expect(screen.getByRole('link', { name: 'Adicionar dispositivo' }).getAttribute('href')).toBe(
      '/dispositivos/parear',
    );
  });

  it('appends the next page with its cursor and stops after the last', async () => {
    const { fetch, calls } = twoPages();
    await renderSignedIn(<DevicesPage />, { fetch });
    await waitFor(() =>
      expect(names()).toEqual(['Recepção São João', 'Sem nome', 'ÉCRAN Financeiro']),
    );
    expect(screen.getByRole('list', { name: 'Dispositivos do contratante' })).toBeTruthy();
    fireEvent.click(more());
    await waitFor(() =>
      expect(names()).toEqual([
        'Recepção São João',
        'Sem nome',
        'ÉCRAN Financeiro',
        'Terceiro andar',
      ]),
    );
    expect(screen.queryByRole('button', { name: 'Carregar mais' })).toBeNull();
    expect(requests(calls)).toEqual(['GET /devices', 'GET /devices?cursor=c2']);
  });

  it('marks the next page busy while it loads and keeps the list when it fails', async () => {
    const second = deferred<Reply>();
    await renderSignedIn(<DevicesPage />, { fetch: twoPages(() => second.promise).fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    fireEvent.click(more());
    await waitFor(() => expect(more().getAttribute('aria-busy')).toBe('true'));
    expect(more().disabled).toBe(true);
    second.resolve(refusal(400, 'cursor_invalido'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'Não foi possível concluir (cursor_invalido).',
      ),
    );
    expect(names()).toHaveLength(3);
    expect(more().disabled).toBe(false);
  });

  it.each([
    { name: 'without accents, a name with them', text: 'sao joao', shown: ['Recepção São João'] },
    { name: 'upper case, a name in mixed case', text: 'ECRAN FIN', shown: ['ÉCRAN Financeiro'] },
    { name: 'accents, a name in capitals', text: 'écran', shown: ['ÉCRAN Financeiro'] },
    { name: 'the system', text: 'ubuntu', shown: ['Sem nome'] },
    { name: 'the identifier', text: 'DEV-C', shown: ['ÉCRAN Financeiro'] },
    {
      name: 'blanks only',
      text: '   ',
      shown: ['Recepção São João', 'Sem nome', 'ÉCRAN Financeiro'],
    },
  ])('searches $name', async ({ text, shown }) => {
    await renderSignedIn(<DevicesPage />, { fetch: twoPages().fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    search(text);
    expect(names()).toEqual(shown);
  });

  it('searches a later page only once it is loaded', async () => {
    await renderSignedIn(<DevicesPage />, { fetch: twoPages().fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    search('terceiro');
    expect(status()).toBe('Nenhum dispositivo corresponde à busca.');
    fireEvent.click(more());
    await waitFor(() => expect(names()).toEqual(['Terceiro andar']));
  });

  it('says it is loading, then that there are no devices', async () => {
    const first = deferred<Reply>();
    await renderSignedIn(<DevicesPage />, { fetch: fakeService(() => first.promise).fetch });
    await waitFor(() => expect(status()).toBe('Carregando…'));
    first.resolve(ok({ items: [], next_cursor: null }));
    await waitFor(() => expect(status()).toBe('Nenhum dispositivo listado ainda.'));
  });

  it.each([
    {
      name: 'a service code',
      reply: () => refusal(403, 'proibido'),
      text: 'Não foi possível concluir (proibido).',
    },
    {
      name: 'an answer without items',
      reply: () => ok({ next_cursor: null }),
      text: 'Não foi possível concluir (erro).',
    },
  ])('shows $name as an alert', async ({ reply, text }) => {
    await renderSignedIn(<DevicesPage />, { fetch: fakeService(reply).fetch });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(text));
  });

  it.each([
    { name: 'the first new row', text: '', focused: { tag: 'li', text: 'Terceiro andar' } },
    {
      name: 'the last row shown when the search hides the new ones',
      text: 'ecran',
      focused: { tag: 'li', text: 'ÉCRAN Financeiro' },
    },
    {
      name: 'the line saying none matches when no row is shown',
      text: 'zzz',
      focused: { tag: 'p', text: 'Nenhum dispositivo corresponde à busca.' },
    },
  ])('moves the focus after the last page to $name', async ({ text, focused }) => {
    await renderSignedIn(<DevicesPage />, { fetch: twoPages().fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    search(text);
    pressFocused(more());
    await waitFor(() =>
      expect({ ...focusedElement(), text: name(document.activeElement!) }).toMatchObject({
        ...focused,
        tabindex: '-1',
      }),
    );
  });

  it('gives the focus back to the button when the next page fails', async () => {
    await renderSignedIn(<DevicesPage />, {
      fetch: twoPages(() => refusal(400, 'cursor_invalido')).fetch,
    });
    await waitFor(() => expect(names()).toHaveLength(3));
    pressFocused(more());
    await waitFor(() => expect(document.activeElement).toBe(more()));
  });

  it('shows presence, details and fingerprint of each row', async () => {
    await renderSignedIn(<DevicesPage />, { fetch: twoPages().fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    const detail = (name: string) => row(name).querySelector('.vd-device__detail')!.textContent;
    const mark = (name: string) => row(name).querySelector('.vd-presence')!;
    expect(detail('Recepção São João')).toBe('Windows 11 · Online · Agente 2.4.1');
    expect(detail('Sem nome')).toBe(
      'Ubuntu 24.04 · Desconhecida · Aguardando aceite no computador',
    );
    expect(detail('ÉCRAN Financeiro')).toBe('Offline');
    expect(mark('Recepção São João').classList.contains('vd-presence--online')).toBe(true);
    expect(mark('ÉCRAN Financeiro').classList.contains('vd-presence--online')).toBe(false);
    expect(mark('Sem nome').getAttribute('aria-hidden')).toBe('true');
    expect(row('Recepção São João').querySelector('code')!.textContent).toBe('SHA256:aa');
    expect(row('Sem nome').querySelector('code')!.textContent).toBe('—');
    const list = screen.getByRole('list', { name: 'Dispositivos do contratante' });
    expect(within(list).queryAllByRole('button', { name: /^Conectar/ })).toEqual([]);
  });
});

describe('device list with a connect action', () => {
  afterEach(() => document.body.replaceChildren());

  const connectButtons = () =>
    screen.getAllByRole('button', { name: /^Conectar a / }) as HTMLButtonElement[];
  const primary = () =>
    connectButtons()
      .filter((b) => b.classList.contains('vd-button--primary'))
      .map((b) => b.getAttribute('aria-label'));

  /** The list with a connect action, under a search field of the test's own. */
  function Harness({ onConnect }: { onConnect: (device: Device) => void }) {
    const [text, setText] = useState('');
    return (
      <>
        <input type="search" aria-label="busca" onInput={(e) => setText(e.currentTarget.value)} />
        <DeviceList search={text} onConnect={onConnect} />
      </>
    );
  }

  async function renderList() {
    const onConnect = vi.fn();
    await renderSignedIn(<Harness onConnect={onConnect} />, { fetch: twoPages().fetch });
    await waitFor(() => expect(names()).toHaveLength(3));
    return onConnect;
  }

  it('offers it on active devices only, named after the device', async () => {
    const onConnect = await renderList();
    expect(connectButtons().map((b) => [b.getAttribute('aria-label'), b.textContent])).toEqual([
      ['Conectar a Recepção São João', 'Conectar'],
      ['Conectar a ÉCRAN Financeiro', 'Conectar'],
    ]);
    expect(within(row('Sem nome')).queryByRole('button')).toBeNull();
    fireEvent.click(connectButtons()[1]!);
    expect(onConnect).toHaveBeenCalledWith(C);
  });

  it('highlights the first visible device, then the focused one', async () => {
    await renderList();
    expect(primary()).toEqual(['Conectar a Recepção São João']);
    expect(row('Recepção São João').classList.contains('vd-device--current')).toBe(true);
    connectButtons()[1]!.focus();
    await waitFor(() => expect(primary()).toEqual(['Conectar a ÉCRAN Financeiro']));
    expect(row('Recepção São João').classList.contains('vd-device--current')).toBe(false);
    row('Sem nome').focus();
    await waitFor(() =>
      expect(row('Sem nome').classList.contains('vd-device--current')).toBe(true),
    );
    expect(primary()).toEqual([]);
  });

  it('gives the highlight to the first visible device when the focused one is filtered out', async () => {
    await renderList();
    connectButtons()[1]!.focus();
    await waitFor(() => expect(primary()).toEqual(['Conectar a ÉCRAN Financeiro']));
    fireEvent.input(screen.getByRole('searchbox', { name: 'busca' }), {
      target: { value: 'joao' },
    });
    expect(names()).toEqual(['Recepção São João']);
    expect(primary()).toEqual(['Conectar a Recepção São João']);
  });
});

describe('the highlight in the style sheet', () => {
  const sheet = readFileSync(
    resolve(import.meta.dirname, '../../assets/style.css'),
    'utf8',
  ).replace(/\/\*[\s\S]*?\*\//g, '');
  /** The declarations of the top-level rule with exactly this selector. */
  const rule = (selector: string) =>
    [...sheet.matchAll(/(?:^|\n)([^{}\n][^{}]*)\{([^{}]*)\}/g)].find(
      (m) => m[1]!.trim() === selector,
    )?.[2] ?? '';

  it('puts the accent bar on the leading edge, whatever the writing direction', () => {
    expect(rule('.vd-device--current')).toMatch(
      /border-inline-start-color:\s*var\(--vd-color-accent\)/,
    );
    expect(rule('.vd-device')).toMatch(/border-inline-start:\s*3px solid transparent/);
    for (const selector of ['.vd-device', '.vd-device--current'])
      expect(rule(selector)).not.toMatch(/(left|right)/);
  });
});
