import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from './api/problem';
import { SignupPage } from './signup-page';
import { AccountPages, deferred, fakeAccountClient } from './test-support';

function renderPage() {
  const client = fakeAccountClient();
  render(
    <AccountPages client={client}>
      <SignupPage />
    </AccountPages>,
  );
  return client;
}

const field = (label: string) => screen.getByLabelText(new RegExp(`^${label}`)) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.input(field(label), { target: { value } });
const submit = () => fireEvent.click(screen.getByRole('button', { name: /Criar conta|Enviando/ }));
const errorOf = (input: HTMLInputElement) =>
  document.getElementById(input.getAttribute('aria-describedby')?.split(' ').pop() ?? '')
    ?.textContent;

function fillIn() {
  type('Nome', ' Ana Souza ');
  type('E-mail', ' ana@exemplo.com.br ');
  type('Senha', 'abcdefgh');
  type('Confirme a senha', 'abcdefgh');
  fireEvent.click(screen.getByRole('checkbox'));
}

describe('sign-up page', () => {
  beforeEach(() => window.history.replaceState(null, '', '/cadastro'));
  afterEach(() => document.body.replaceChildren());

  it('shows every field error at once and sends nothing', () => {
    const client = renderPage();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
    submit();
    const inputs = [
      field('Nome'),
      field('E-mail'),
      field('Senha'),
      field('Confirme a senha'),
      screen.getByRole('checkbox') as HTMLInputElement,
    ];
    expect(inputs.map((i) => i.getAttribute('aria-invalid'))).toEqual([
      'true',
      'true',
      'true',
      'true',
      'true',
    ]);
    expect(errorOf(inputs[4]!)).toBe(
      'Para criar a conta, aceite os Termos de Uso e a Política de Privacidade.',
    );
    expect(client.register).not.toHaveBeenCalled();
  });

  it('announces the strength politely and links the legal texts in a new window', () => {
    renderPage();
    const line = () => document.querySelector('.vd-strength')!;
    expect(line().getAttribute('aria-live')).toBe('polite');
    expect(line().textContent).toBe('');
    type('Senha', 'abcdefgh');
    expect(line().textContent).toBe('Força da senha: fraca');
    type('Senha', 'abcdefghijklmn');
    expect(line().textContent).toBe('Força da senha: forte');
    const terms = screen.getByRole('link', { name: 'Termos de Uso (abre em nova aba)' });
    expect([
      terms.getAttribute('href'),
      terms.getAttribute('target'),
      terms.getAttribute('rel'),
    ]).toEqual(['https://vorna.com.br/pt/termos/', '_blank', 'noopener noreferrer']);
    expect(
      screen
        .getByRole('link', { name: 'Política de Privacidade (abre em nova aba)' })
        .getAttribute('href'),
    ).toBe('https://vorna.com.br/pt/privacidade/');
    expect(screen.getByRole('checkbox').getAttribute('aria-required')).toBe('true');
  });

  it('sends the record while busy, then shows the done view with the focus on its heading', async () => {
    const client = renderPage();
    const answer = deferred<void>();
    client.register.mockReturnValue(answer.promise);
    fillIn();
    submit();
    await waitFor(() =>
      expect(
        (screen.getByRole('button', { name: 'Enviando…' }) as HTMLButtonElement).disabled,
      ).toBe(true),
    );
    expect(client.register).toHaveBeenCalledWith({
      email: 'ana@exemplo.com.br',
      password: 'abcdefgh',
      locale: 'pt-BR',
      nome: 'Ana Souza',
      termos_versao: '1.0',
    });
    answer.resolve();
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Verifique seu e-mail'));
    expect(screen.getByRole('status').textContent).toMatch(/^Se o endereço puder ser usado/);
    expect(screen.queryByLabelText(/^Senha/)).toBeNull();
    expect(screen.getByRole('link', { name: 'Entrar' }).getAttribute('href')).toBe('/login');
  });

  it.each([
    {
      name: 'the password policy at the password field',
      failure: new ApiError(422, { code: 'politica_senha', status: 422, title: 't' }),
      at: 'Senha',
      text: 'A senha não atende à política de senhas. Use pelo menos 8 caracteres.',
    },
    {
      name: 'a 422 otherwise as the form error',
      failure: new ApiError(422),
      at: null,
      text: 'Revise os dados informados.',
    },
  ])('shows $name', async ({ failure, at, text }) => {
    const client = renderPage();
    client.register.mockRejectedValue(failure);
    fillIn();
    // The refused field takes the focus back, and is heard with its error.
    const heard: (string | null | undefined)[] = [];
    field('Senha').addEventListener('focus', (e) =>
      heard.push(errorOf(e.target as HTMLInputElement)),
    );
    submit();
    if (at) await waitFor(() => expect(errorOf(field(at))).toBe(text));
    else await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(text));
    expect(field('Senha').value).toBe('abcdefgh');
    expect(heard).toEqual(at ? [text] : []);
    if (at) expect(document.activeElement).toBe(field(at));
  });

  it('refuses a name beyond 120 code points in the input itself', () => {
    renderPage();
    type('Nome', '😀'.repeat(121));
    expect(Array.from(field('Nome').value)).toHaveLength(120);
  });
});
