import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from './api/problem';
import { AccountPages, deferred, fakeAccountClient } from './test-support';
import { VerifyEmailPage } from './verify-email-page';

function open(address: string) {
  window.history.replaceState({ kept: 1 }, '', address);
  const client = fakeAccountClient();
  return {
    client,
    mount: () =>
      render(
        <AccountPages client={client}>
          <VerifyEmailPage />
        </AccountPages>,
      ),
  };
}

const links = () => screen.queryAllByRole('link').map((a) => a.getAttribute('href'));
const heading = () => screen.getByRole('heading', { level: 1 });

describe('e-mail verification page', () => {
  afterEach(() => document.body.replaceChildren());

  it.each([
    {
      name: 'success',
      answer: () => Promise.resolve(),
      title: 'E-mail confirmado',
      status: 'Seu e-mail foi confirmado. Entre para criar o contratante e começar.',
      links: ['/login'],
      retry: false,
    },
    {
      name: '410 invalid',
      answer: () => Promise.reject(new ApiError(410)),
      title: 'Confirmação de e-mail',
      status: '',
      links: ['/cadastro', '/login'],
      retry: false,
    },
    {
      name: '503 unavailable',
      answer: () => Promise.reject(new ApiError(503)),
      title: 'Confirmação de e-mail',
      status: '',
      links: [],
      retry: true,
    },
  ])('$name', async ({ answer, title, status, links: expected, retry }) => {
    const page = open('/verificar-email?x=1#token=%20tok-1%20');
    const pending = deferred<void>();
    page.client.verifyEmail.mockReturnValue(pending.promise);
    page.mount();
    expect(window.location.href).toBe('http://vorna-desk.localhost/verificar-email?x=1');
    expect(window.history.state).toEqual({ kept: 1 });
    expect(screen.getByRole('status').textContent).toBe('Confirmando seu e-mail…');
    expect(page.client.verifyEmail).toHaveBeenCalledWith('tok-1');
    answer().then(pending.resolve, pending.reject);
    await waitFor(() => expect(heading().textContent).toBe(title));
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    expect(screen.getByRole('status').textContent).toBe(status);
    expect(links()).toEqual(expected);
    expect(screen.queryByRole('button', { name: 'Tentar de novo' }) !== null).toBe(retry);
  });

  it('retries with the same token', async () => {
    const page = open('/verificar-email#token=tok-2');
    page.client.verifyEmail
      .mockRejectedValueOnce(new TypeError('Failed to fetch'))
      .mockResolvedValueOnce(undefined);
    page.mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Tentar de novo' }));
    await waitFor(() => expect(heading().textContent).toBe('E-mail confirmado'));
    expect(page.client.verifyEmail.mock.calls).toEqual([['tok-2'], ['tok-2']]);
  });

  it.each(['#token=%20%20', '#outro=1', ''])(
    'shows the incomplete link for %j and sends nothing',
    async (fragment) => {
      const page = open(`/verificar-email${fragment}`);
      page.mount();
      expect(screen.getByRole('note').textContent).toBe(
        'Link incompleto. Abra o link exatamente como recebido no e-mail.',
      );
      await waitFor(() => expect(document.activeElement).toBe(heading()));
      expect(window.location.href).toBe('http://vorna-desk.localhost/verificar-email');
      expect(links()).toEqual(['/cadastro', '/login']);
      expect(page.client.verifyEmail).not.toHaveBeenCalled();
    },
  );
});
