// Sign-in, second factor, renewal, expiry and sign-out in Chromium against the lab.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ORIGIN, newContext } from './harness';
import { control, currentCode, useLab, users, type SeededUser } from './lab';

const env = useLab();

async function openPage(path: string): Promise<{ page: Page; console: string[] }> {
  const context = await newContext(env.browser());
  const page = await context.newPage();
  const console: string[] = [];
  page.on('console', (m) => console.push(m.text()));
  await page.goto(ORIGIN + path);
  return { page, console };
}

const withMfa = async () => (await users()).find((u) => u.mfa)!;
const withoutMfa = async () => (await users()).find((u) => !u.mfa)!;

async function submitPassword(page: Page, user: Pick<SeededUser, 'email' | 'password'>) {
  await page.getByLabel('E-mail').fill(user.email);
  await page.getByLabel('Senha').fill(user.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
}

async function signIn(page: Page, user: SeededUser) {
  await submitPassword(page, user);
  if (user.mfa) {
    await page.getByLabel('Código de verificação').fill(await currentCode(user.email));
    await page.getByRole('button', { name: 'Verificar' }).click();
  }
  await page.getByRole('button', { name: 'Sair' }).waitFor();
}

const alert = (page: Page) => page.getByRole('alert').textContent();
const log = async () => (await control('/log')) as { method: string; path: string; origin: string }[];
const renewals = async () =>
  (await log()).filter((l) => l.method === 'POST' && l.path === '/v1/auth/tokens/renewals').length;
const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

describe('sign-in against the lab', () => {
  it('signs in with password and code and comes back to the guarded page with its query', async () => {
    const { page } = await openPage('/equipe?aba=convites');
    await expect.poll(() => new URL(page.url()).search).toBe('?next=%2Fequipe%3Faba%3Dconvites');
    const user = await withMfa();
    await signIn(page, user);
    await expect.poll(() => new URL(page.url()).pathname + new URL(page.url()).search).toBe('/equipe?aba=convites');
    expect(await page.locator('.vd-account__name').textContent()).toBe(user.email);
    expect((await log()).filter((l) => l.method === 'POST').every((l) => l.origin === ORIGIN)).toBe(true);
    await page.context().close();
  });

  it.each([
    { name: 'a wrong password', act: 'password', message: 'Não foi possível entrar. Verifique e-mail e senha.' },
    { name: 'a wrong code', act: 'code', message: 'Código inválido ou expirado.' },
    { name: 'too many attempts', act: 'limit', message: 'Muitas tentativas. Aguarde um pouco e tente de novo.' },
  ])('shows the message for $name', async ({ act, message }) => {
    const { page } = await openPage('/login');
    const user = await withMfa();
    if (act === 'password' || act === 'limit') {
      for (let i = 0; i < (act === 'limit' ? 6 : 1); i++) {
        await submitPassword(page, { email: user.email, password: 'errada' });
        await expect.poll(() => alert(page)).toBeTruthy();
      }
    } else {
      await submitPassword(page, user);
      const code = await currentCode(user.email);
      await page.getByLabel('Código de verificação').fill(code === '000000' ? '111111' : '000000');
      await page.getByRole('button', { name: 'Verificar' }).click();
    }
    await expect.poll(() => alert(page)).toBe(message);
    await page.context().close();
  });

  it('says the service is unavailable while the lab is stopped', async () => {
    const { page } = await openPage('/login');
    const user = await withoutMfa();
    await env.lab().stop();
    try {
      await submitPassword(page, user);
      await expect.poll(() => alert(page)).toBe('Serviço indisponível no momento. Tente novamente.');
    } finally {
      await env.restartLab();
      await page.context().close();
    }
  });

  it('renews the session on time, and shows the expiry notice when renewal is refused', async () => {
    await control('/token-lifetime', { seconds: 75 });
    const { page } = await openPage('/configuracoes');
    await signIn(page, await withoutMfa());
    const signedInAt = Date.now();
    // The first renewal selects the user's one customer account at once; the
    // second is the one the schedule asks for.
    await expect.poll(renewals, { timeout: 30_000, interval: 500 }).toBeGreaterThanOrEqual(2);
    const waited = Date.now() - signedInAt;
    expect(waited).toBeGreaterThan(12_000);
    expect(waited).toBeLessThan(25_000);
    expect(await page.getByRole('button', { name: 'Sair' }).count()).toBe(1);

    await control('/token-lifetime', { seconds: 61 });
    await control('/fail-next-renewal', {});
    // The next renewal is due 15 s after the last; its refusal ends the session.
    await page.getByText('Sua sessão expirou. Entre novamente.').waitFor({ timeout: 30_000 });
    expect(new URL(page.url()).search).toBe('?next=%2Fconfiguracoes');
    await page.context().close();
  });

  it('renews tokens that are due on arrival about every 10 s and keeps the session', async () => {
    await control('/token-lifetime', { seconds: 30 });
    const { page } = await openPage('/configuracoes');
    await signIn(page, await withoutMfa());
    await sleep(15_000);
    // The account selection, then at once (30 s is less than a minute ahead), then 10 s later.
    expect(await renewals()).toBeGreaterThanOrEqual(3);
    expect(await renewals()).toBeLessThanOrEqual(4);
    expect(await page.getByRole('button', { name: 'Sair' }).count()).toBe(1);
    await page.context().close();
  });

  it('ends the session after three renewals that bring no usable lifetime', async () => {
    await control('/token-lifetime', { seconds: 0 });
    const { page } = await openPage('/configuracoes');
    await signIn(page, await withoutMfa());
    const signedInAt = Date.now();
    await page.getByText('Sua sessão expirou. Entre novamente.').waitFor({ timeout: 40_000 });
    expect(Date.now() - signedInAt).toBeGreaterThan(15_000);
    await sleep(1_000);
    // Three renewals without a usable lifetime, beside the account selection
    // (a renewal request too, which may overtake the first): bounded, no loop.
    expect(await renewals()).toBeGreaterThanOrEqual(3);
    expect(await renewals()).toBeLessThanOrEqual(5);
    await page.context().close();
  });

  it('signs out with one revocation and leaves no secret in storage, cookies or the console', async () => {
    const { page, console } = await openPage('/login');
    const user = await withMfa();
    await submitPassword(page, user);
    const code = await currentCode(user.email);
    await page.getByLabel('Código de verificação').fill(code);
    await page.getByRole('button', { name: 'Verificar' }).click();
    await page.getByRole('button', { name: 'Sair' }).waitFor();

    const stored = await page.evaluate(async () => {
      const local = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
      const session = Object.keys(sessionStorage).map((k) => `${k}=${sessionStorage.getItem(k)}`);
      const databases = (await indexedDB.databases()).map((d) => d.name ?? '');
      return [...local, ...session, ...databases, document.cookie].join('\n');
    });
    const cookies = JSON.stringify(await page.context().cookies());
    for (const text of [stored, cookies, console.join('\n')]) {
      expect(text).not.toContain(user.password);
      expect(text).not.toContain(code);
      expect(text).not.toMatch(/eyJ[\w-]+\.[\w-]+\./); // no JWS
    }

    await page.getByRole('button', { name: 'Sair' }).click();
    await page.getByRole('heading', { name: 'Entrar' }).waitFor();
    await expect.poll(async () => ((await control('/revocations')) as unknown[]).length).toBe(1);
    await page.context().close();
  });
});
