import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { PairingPage } from './pairing-page';
import {
  deferred,
  fakeService,
  ok,
  refusal,
  renderSignedIn,
  requests,
  type Reply,
} from './test-support';

const LOOKUP = { kid: 'kid-1', fingerprint: 'SHA256:AbCd 1234' };
const DONE = { device_id: 'dev-9', aceite_ate: '2030-01-02T03:04:05Z' };

/** A service that accepts every code; `confirmation` answers the confirmation. */
function pairingService(confirmation: Reply | Promise<Reply> = ok(DONE)) {
  return fakeService((call) =>
    call.path.endsWith('/pairing-lookups') ? ok(LOOKUP) : confirmation,
  );
}

const codeField = () => screen.getByLabelText(/^Código de pareamento/) as HTMLInputElement;
const nameField = () => screen.getByLabelText('Nome do computador (opcional)') as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const typeIn = (field: HTMLInputElement, value: string) =>
  fireEvent.input(field, { target: { value } });
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

async function lookUp(code: string) {
  typeIn(codeField(), code);
  fireEvent.click(button('Verificar código'));
  await screen.findByRole('heading', { level: 2, name: 'Compare a impressão digital' });
}

describe('pairing page', () => {
  afterEach(() => document.body.replaceChildren());

  it.each([
    { name: 'three characters', typed: 'ab1' },
    { name: 'three characters with blanks around', typed: '  ab1  ' },
    { name: 'nothing', typed: '' },
  ])('refuses $name without a request', async ({ typed }) => {
    const { fetch, calls } = pairingService();
    await renderSignedIn(<PairingPage />, { fetch });
    typeIn(codeField(), typed);
    fireEvent.click(button('Verificar código'));
    expect(alertText()).toBe('Código desconhecido, expirado ou já usado.');
    expect(calls).toEqual([]);
  });

  it.each([
    { name: 'four characters', typed: 'ab1c', sent: 'ab1c' },
    { name: 'lower case and hyphens, only trimmed', typed: '  ab-cd-ef12 ', sent: 'ab-cd-ef12' },
  ])('sends $name', async ({ typed, sent }) => {
    const { fetch, calls } = pairingService();
    await renderSignedIn(<PairingPage />, { fetch });
    await lookUp(typed);
    expect(calls.map((c) => [requests([c])[0], c.body])).toEqual([
      ['POST /pairing-lookups', { code: sent }],
    ]);
  });

  it.each([
    { name: 'an empty name is left out', typed: '', record: { code: 'ab-cd', kid: 'kid-1' } },
    { name: 'a name of blanks is left out', typed: '   ', record: { code: 'ab-cd', kid: 'kid-1' } },
    {
      name: 'a name is trimmed',
      typed: ' PC Recepção ',
      record: { code: 'ab-cd', kid: 'kid-1', nome: 'PC Recepção' },
    },
  ])('confirms: $name', async ({ typed, record }) => {
    const { fetch, calls } = pairingService();
    await renderSignedIn(<PairingPage />, { fetch });
    await lookUp(' ab-cd ');
    expect(screen.getByText('SHA256:AbCd 1234').tagName).toBe('STRONG');
    typeIn(nameField(), typed);
    fireEvent.click(button('As impressões são iguais — confirmar'));
    await screen.findByRole('status');
    expect(calls[1]?.body).toEqual(record);
    expect(requests(calls)[1]).toBe('POST /pairing-confirmations');
  });

  it('walks the three steps, moving the focus into each, and starts over', async () => {
    const { fetch } = pairingService();
    await renderSignedIn(<PairingPage />, { fetch });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Parear computador');
    expect(codeField().getAttribute('aria-required')).toBe('true');
    expect(codeField().maxLength).toBe(64);
    expect(codeField().getAttribute('autocomplete')).toBe('off');
    await lookUp('ab-cd');
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole('heading', { level: 2 })),
    );
    expect(nameField().maxLength).toBe(100);
    fireEvent.click(button('As impressões são iguais — confirmar'));
    const done = await screen.findByRole('status');
    expect(done.textContent).toMatch(
      /^Pareamento confirmado\. Aceite no computador até .*2030.* para concluir \(identificador dev-9\)\.$/,
    );
    expect(done.textContent).not.toContain(DONE.aceite_ate);
    await waitFor(() => expect(document.activeElement).toBe(done));
    fireEvent.click(button('Parear outro'));
    expect(codeField().value).toBe('');
    await waitFor(() => expect(document.activeElement).toBe(codeField()));
  });

  it('returns to the code step with the code kept as typed when the confirmation fails', async () => {
    const { fetch } = pairingService(refusal(409, 'impressao_digital_divergente'));
    await renderSignedIn(<PairingPage />, { fetch });
    await lookUp(' Ab-Cd ');
    typeIn(nameField(), 'PC');
    fireEvent.click(button('As impressões são iguais — confirmar'));
    await waitFor(() =>
      expect(alertText()).toBe(
        'A impressão digital mudou. O código foi fechado: reinicie o pareamento no computador.',
      ),
    );
    expect(codeField().value).toBe(' Ab-Cd ');
    await waitFor(() => expect(document.activeElement).toBe(codeField()));
    expect(screen.queryByRole('heading', { level: 2 })).toBeNull();
  });

  it('cancels the comparison back to an empty code step', async () => {
    const { fetch } = pairingService();
    await renderSignedIn(<PairingPage />, { fetch });
    await lookUp('ab-cd');
    fireEvent.click(button('São diferentes — cancelar'));
    expect(codeField().value).toBe('');
    expect(alertText()).toBeNull();
  });

  it.each([
    {
      name: 'a pairing code with its own message',
      reply: refusal(429, 'limite_excedido'),
      text: 'Muitas tentativas. Aguarde e tente de novo.',
    },
    {
      name: 'any other code in the generic sentence',
      reply: refusal(404, 'nao_encontrado'),
      text: 'Não foi possível concluir (nao_encontrado).',
    },
    {
      name: 'an answer without the fingerprint',
      reply: ok({ kid: 'k' }),
      text: 'Não foi possível concluir (erro).',
    },
  ])('shows $name under the code, which stays', async ({ reply, text }) => {
    const { fetch } = fakeService(() => reply);
    await renderSignedIn(<PairingPage />, { fetch });
    typeIn(codeField(), 'ab-cd');
    fireEvent.click(button('Verificar código'));
    await waitFor(() => expect(alertText()).toBe(text));
    expect(codeField().value).toBe('ab-cd');
  });

  it('marks the lookup busy and sends it once', async () => {
    const answer = deferred<Reply>();
    const { fetch, calls } = fakeService(() => answer.promise);
    await renderSignedIn(<PairingPage />, { fetch });
    typeIn(codeField(), 'ab-cd');
    fireEvent.click(button('Verificar código'));
    await waitFor(() => expect(button('Verificar código').getAttribute('aria-busy')).toBe('true'));
    expect(button('Verificar código').disabled).toBe(true);
    fireEvent.submit(codeField().form!);
    answer.resolve(ok(LOOKUP));
    await screen.findByRole('heading', { level: 2 });
    expect(calls).toHaveLength(1);
  });

  it.each([
    {
      name: 'a deadline it cannot read as received',
      answer: { device_id: 'dev-9', aceite_ate: 'amanhã cedo' },
      done: 'Pareamento confirmado. Aceite no computador até amanhã cedo para concluir (identificador dev-9).',
    },
    {
      name: 'an answer without its members as done, with dashes',
      answer: {},
      done: 'Pareamento confirmado. Aceite no computador até — para concluir (identificador —).',
    },
  ])('shows $name', async ({ answer, done }) => {
    const { fetch } = pairingService(ok(answer));
    await renderSignedIn(<PairingPage />, { fetch });
    await lookUp('ab-cd');
    fireEvent.click(button('As impressões são iguais — confirmar'));
    expect((await screen.findByRole('status')).textContent).toBe(done);
    expect(alertText()).toBeNull();
  });
});
