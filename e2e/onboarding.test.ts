// From nothing to working inside a customer account, in Chromium against the
// lab: sign-up, the link from the lab mailbox, sign-in, creation of a PF account,
// a resend after a lost answer, the chooser, and the step-up dialog.
import type { Page, Request } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ORIGIN } from './harness';
import { control, currentCode, useLab } from './lab';
import {
  API,
  expectAccessible,
  labUsers,
  mailbox,
  openPage as open,
  signIn,
  type LabUser,
} from './lab-pages';

const env = useLab();
const openPage = (path: string) => open(env.browser(), path);

async function signUp(page: Page, email: string, password: string) {
  await page.getByLabel(/^Nome/).fill('Técnica Nova');
  await page.getByLabel(/^E-mail/).fill(email);
  await page.getByLabel(/^Senha/).fill(password);
  await page.getByLabel(/^Confirme a senha/).fill(password);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Criar conta' }).click();
  await page.getByRole('heading', { name: 'Verifique seu e-mail' }).waitFor();
}

const creations = (page: Page): Request[] => {
  const seen: Request[] = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url() === `${API}/v1/auth/contratantes`) seen.push(r);
  });
  return seen;
};

describe('onboarding against the lab', () => {
  it('signs up, confirms from the mailbox, signs in, creates a PF account and lands on the devices page', async () => {
    const email = `nova.${Date.now()}@exemplo.com.br`;
    const password = 'uma frase longa e única 42';
    const page = await openPage('/cadastro');
    await expectAccessible(page);
    const terms = page.getByRole('link', { name: /^Termos de Uso/ });
    expect([await terms.getAttribute('target'), await terms.getAttribute('rel')]).toEqual([
      '_blank',
      'noopener noreferrer',
    ]);
    await signUp(page, email, password);
    await expectAccessible(page);

    const mails = await mailbox(email);
    const link = mails.at(-1)?.link;
    expect(link).toMatch(/^http:\/\/vorna-desk\.localhost\/verificar-email#token=/);
    await page.goto(link!);
    await page.getByRole('heading', { name: 'E-mail confirmado' }).waitFor();
    expect(page.url()).toBe(`${ORIGIN}/verificar-email`);
    await expectAccessible(page);

    await page.getByRole('link', { name: 'Entrar' }).click();
    await signIn(page, { email, password, mfa: false });
    await page.getByRole('heading', { name: 'Crie sua conta VORNA DESK' }).waitFor();
    await expectAccessible(page);
    await page.getByLabel(/^Nome completo/).fill('Técnica Nova');
    await page.getByLabel(/^CPF/).fill('529.982.247-25');
    await page.getByRole('button', { name: 'Criar conta' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/dispositivos');
    expect((await labUsers()).find((u) => u.email === email)?.tenants).toBe(1);
    await page.context().close();
  });

  it('resends after a lost answer with the same key and creates one account', async () => {
    const user = (await labUsers()).find((u) => u.tenants === 0)!;
    const page = await openPage('/dispositivos');
    const sent = creations(page);
    // The first creation reaches the lab and is answered; the browser then
    // fails it as a dropped connection, so the page never sees the answer.
    const cdp = await page.context().newCDPSession(page);
    let lose = true;
    cdp.on('Fetch.requestPaused', (paused) => {
      const { requestId, request } = paused;
      if (request.method === 'POST' && lose) {
        lose = false;
        void cdp.send('Fetch.failRequest', { requestId, errorReason: 'ConnectionReset' });
      } else {
        void cdp.send('Fetch.continueRequest', { requestId });
      }
    });
    await cdp.send('Fetch.enable', {
      patterns: [{ urlPattern: `${API}/v1/auth/contratantes`, requestStage: 'Response' }],
    });
    await signIn(page, user);
    await page.getByLabel(/^Nome completo/).fill('Conta Perdida');
    await page.getByLabel(/^CPF/).fill('52998224725');
    await page.getByRole('button', { name: 'Criar conta' }).click();
    await expect
      .poll(() => page.getByRole('alert').textContent())
      .toBe('Serviço indisponível no momento. Tente novamente.');
    const tenants = async () => (await labUsers()).find((u) => u.email === user.email)?.tenants;
    expect(await tenants()).toBe(1);
    await page.getByRole('button', { name: 'Criar conta' }).click();
    await expect.poll(() => new URL(page.url()).pathname).toBe('/dispositivos');
    await page.getByRole('heading', { name: 'Dispositivos' }).waitFor();
    expect(await tenants()).toBe(1);
    const keys = await Promise.all(sent.map((r) => r.headerValue('idempotency-key')));
    expect(keys).toHaveLength(2);
    expect(keys[0]).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(keys[1]).toBe(keys[0]);
    await page.context().close();
  });

  it('lets a user with several accounts choose one; the selection and its token name the account chosen', async () => {
    const user = (await labUsers()).find((u) => u.tenants > 1)!;
    const page = await openPage('/sessoes');
    const listed = page.waitForResponse(
      (r) => r.url() === `${API}/v1/auth/contratantes` && r.request().method() === 'GET',
    );
    await signIn(page, user);
    await page.getByRole('heading', { name: 'Escolha o contratante' }).waitFor();
    await expectAccessible(page);
    // Not the first row: the account selected must be the one chosen.
    const chosen = (
      (await (await listed).json()) as { items: { tenant_id: string; nome: string }[] }
    ).items[1]!;
    const selected = page.waitForResponse(
      (r) => r.url() === `${API}/v1/auth/tokens/renewals` && r.request().method() === 'POST',
    );
    await page.getByRole('button', { name: `Entrar em ${chosen.nome}` }).click();
    const renewal = await selected;
    expect(renewal.request().postDataJSON()).toEqual({ tenant_id: chosen.tenant_id });
    const token = ((await renewal.json()) as { access_token: string }).access_token;
    const claims = JSON.parse(Buffer.from(token.split('.')[1]!, 'base64url').toString('utf8'));
    expect(claims.tenant_id).toBe(chosen.tenant_id);
    await page.getByRole('heading', { name: 'Sessões' }).waitFor();
    expect(await page.locator('.vd-account__tenant').textContent()).toBe('Contratante selecionado');
    await page.context().close();
  });

  // The production site stands in for itself here: the machine has no way out.
  it.each([
    ['Termos de Uso', 'https://vorna.com.br/pt/termos/'],
    ['Política de Privacidade', 'https://vorna.com.br/pt/privacidade/'],
  ])('opens %s at %s in a new page that has no opener and no referrer', async (name, address) => {
    const page = await openPage('/cadastro');
    await page
      .context()
      .route('https://vorna.com.br/**', (route) =>
        route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>site</title>' }),
      );
    const [opened] = await Promise.all([
      page.context().waitForEvent('page'),
      page.getByRole('link', { name: new RegExp(`^${name}`) }).click(),
    ]);
    await opened.waitForLoadState();
    expect(opened.url()).toBe(address);
    expect(await opened.evaluate(() => [window.opener, document.referrer])).toEqual([null, '']);
    expect(page.url()).toBe(`${ORIGIN}/cadastro`);
    await page.context().close();
  });

  // The views that only show on a refusal or a failure, each checked in both themes.
  const refusals: {
    view: string;
    path: string;
    reach: (page: Page, users: LabUser[]) => Promise<void>;
  }[] = [
    {
      view: 'the sign-up form with every field refused',
      path: '/cadastro',
      reach: async (page) => {
        await page.getByLabel(/^E-mail/).fill('sem-arroba');
        await page.getByLabel(/^Senha/).fill('curta');
        await page.getByLabel(/^Confirme a senha/).fill('outra');
        await page.getByRole('button', { name: 'Criar conta' }).click();
        await expect.poll(() => page.locator('[aria-invalid="true"]').count()).toBe(5);
      },
    },
    {
      view: 'the verification page without a token',
      path: '/verificar-email',
      reach: (page) => page.getByText('Link incompleto.', { exact: false }).waitFor(),
    },
    {
      view: 'the verification page with a token the lab does not know',
      path: '/verificar-email#token=desconhecido',
      reach: (page) => page.getByText('Link inválido ou expirado.', { exact: false }).waitFor(),
    },
    {
      view: 'the verification page when the lab cannot be reached',
      path: '/login',
      reach: async (page) => {
        await page.route(`${API}/v1/auth/email-verifications`, (route) =>
          route.abort('connectionreset'),
        );
        await page.goto(`${ORIGIN}/verificar-email#token=qualquer`);
        await page.getByRole('button', { name: 'Tentar de novo' }).waitFor();
      },
    },
    {
      view: 'the creation form with its fields refused',
      path: '/dispositivos',
      reach: async (page, all) => {
        await signIn(
          page,
          all.find((u) => u.tenants === 0)!,
        );
        await page.getByLabel(/^Nome completo/).fill('A');
        await page.getByLabel(/^CPF/).fill('111.111.111-11');
        await page.getByRole('button', { name: 'Criar conta' }).click();
        await page.getByText('CPF inválido. Confira os dígitos.').waitFor();
      },
    },
    {
      view: 'the chooser after a selection that failed',
      path: '/dispositivos',
      reach: async (page, all) => {
        await page.route(`${API}/v1/auth/tokens/renewals`, (route) =>
          route.request().postDataJSON()?.tenant_id
            ? route.abort('connectionreset')
            : route.continue(),
        );
        await signIn(
          page,
          all.find((u) => u.tenants > 1)!,
        );
        await page
          .getByRole('button', { name: /^Entrar em / })
          .first()
          .click();
        await page.getByText('Não foi possível abrir o contratante. Tente de novo.').waitFor();
      },
    },
  ];

  for (const { view, path, reach } of refusals) {
    it(`shows ${view} without axe violations`, async () => {
      const page = await openPage(path);
      await reach(page, await labUsers());
      await expectAccessible(page);
      await page.context().close();
    });
  }

  it('confirms the team request with a fresh code and repeats it once; Escape during the check does nothing', async () => {
    const user = (await labUsers()).find((u) => u.tenants === 1 && u.mfa)!;
    await control('/step-up-required', { ops: ['GET /v1/tenants/{t}/members'] });
    const page = await openPage('/equipe');
    const members: string[] = [];
    page.on('request', (r) => {
      if (/\/v1\/tenants\/[^/]+\/members$/.test(r.url())) members.push(r.url());
    });
    await signIn(page, user);
    const dialog = page.getByRole('dialog', { name: 'Confirme sua identidade' });
    await dialog.waitFor();
    await expectAccessible(page);
    const code = await currentCode(user.email);
    await page.getByLabel(/^Código de 6 dígitos/).fill(code === '000000' ? '111111' : '000000');
    await page.getByRole('button', { name: 'Confirmar' }).click();
    await expect.poll(() => dialog.getByText('Código inválido.').count()).toBe(1);
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    await page.route(`${API}/v1/auth/step-up`, async (route) => {
      await held;
      await route.continue();
    });
    await page.getByLabel(/^Código de 6 dígitos/).fill(await currentCode(user.email));
    await page.getByRole('button', { name: 'Confirmar' }).click();
    await expect
      .poll(() => page.getByRole('button', { name: 'Confirmar' }).getAttribute('aria-busy'))
      .toBe('true');
    await page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(1);
    release();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => members.length).toBe(2);
    await page.context().close();
  });
});
