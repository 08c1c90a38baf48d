// Customer administration in Chromium against the lab: the device list with
// its pages and search, pairing through its three steps, the team and its
// invitations, the session history, a role the service refuses, and a step-up.
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ROOT } from './harness';
import { control, currentCode, useLab } from './lab';
import { expectAccessible, labUser, mailbox, openPage as open, signIn } from './lab-pages';

const env = useLab();
const openPage = (path: string) => open(env.browser(), path);

const ADMIN = 'tecnica@lab.vorna.test';
const VIEWER = 'visualizador@lab.vorna.test';

type PairingCode = { code: string; fingerprint: string; kid: string };
const newPairingCode = async () => (await control('/pairing-codes', {})) as PairingCode;

async function signedIn(path: string, email = ADMIN): Promise<Page> {
  const page = await openPage(path);
  await signIn(page, await labUser(email));
  return page;
}

const deviceRows = (page: Page) =>
  page.getByRole('list', { name: 'Dispositivos do contratante' }).getByRole('listitem');
const deviceNames = (page: Page) => page.locator('.vd-device__name').allTextContents();

/** In-app navigation: the sign-in lives in the page's memory only. */
async function go(page: Page, path: string) {
  await page.locator(`nav a[href="${path}"]`).click();
  await expect.poll(() => new URL(page.url()).pathname).toBe(path);
}

async function setPreference(page: Page, key: string, value: string) {
  await page.evaluate(
    ([k, v]) => {
      localStorage.setItem(k!, v!);
      window.dispatchEvent(new CustomEvent('vd-preference', { detail: k }));
    },
    [key, value],
  );
}

async function lookUp(page: Page, typed: string) {
  await page.getByLabel(/^Código de pareamento/).fill(typed);
  await page.getByRole('button', { name: 'Verificar código' }).click();
}

describe('customer administration against the lab', () => {
  it('pages through the devices and searches the loaded ones without regard to accents or case', async () => {
    const page = await signedIn('/dispositivos');
    await expect.poll(() => deviceRows(page).count()).toBe(10);
    await expectAccessible(page);
    const more = page.getByRole('button', { name: 'Carregar mais' });
    await more.click();
    await expect.poll(() => deviceRows(page).count()).toBe(20);
    await more.click();
    await expect.poll(() => deviceRows(page).count()).toBe(24);
    expect(await more.count()).toBe(0);
    // The page scrolls inside the frame; nothing stretches the document itself.
    expect(
      await page.evaluate(() => document.documentElement.scrollHeight - document.documentElement.clientHeight),
    ).toBe(0);
    // Every device once, in the order the lab sent them.
    expect(new Set(await deviceNames(page)).size).toBe(24);
    expect(await page.getByText('Sem nome', { exact: true }).count()).toBe(1);

    const search = page.getByLabel(/^Buscar dispositivo/);
    for (const [typed, expected] of [
      ['sao joao', ['Estação São João']],
      ['RECEPÇÃO', ['Recepção']],
      ['  acougue ', ['Estoque Açougue']],
    ] as const) {
      await search.fill(typed);
      await expect.poll(() => deviceNames(page)).toEqual(expected);
    }
    await search.fill('nada parecido');
    await page.getByText('Nenhum dispositivo corresponde à busca.').waitFor();
    await expectAccessible(page);
    await search.fill('   ');
    await expect.poll(() => deviceRows(page).count()).toBe(24);
    await page.context().close();
  });

  it('pairs a computer from a code typed in lower case without its hyphen; the device is listed once accepted', async () => {
    const pairing = await newPairingCode();
    const page = await signedIn('/dispositivos/parear');
    await page.getByRole('heading', { name: 'Parear computador' }).waitFor();
    await expectAccessible(page);
    const lookups: unknown[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/pairing-lookups')) lookups.push(r.postDataJSON());
    });
    const typed = pairing.code.replaceAll('-', '').toLowerCase();
    await lookUp(page, ` ${typed} `);
    await page.getByRole('heading', { name: 'Compare a impressão digital' }).waitFor();
    expect(lookups).toEqual([{ code: typed }]);
    await page.getByText(pairing.fingerprint, { exact: true }).waitFor();
    await expectAccessible(page);
    await page.getByLabel(/^Nome do computador/).fill('  Sala Nova  ');
    const confirmed = page.waitForRequest((r) => r.url().endsWith('/pairing-confirmations'));
    await page.getByRole('button', { name: 'As impressões são iguais — confirmar' }).click();
    expect((await confirmed).postDataJSON()).toEqual({ code: typed, kid: pairing.kid, nome: 'Sala Nova' });
    const done = page.getByRole('status').filter({ hasText: 'Pareamento confirmado.' });
    await done.waitFor();
    expect(await done.textContent()).toMatch(/Aceite no computador até .+ \(identificador [A-Za-z0-9_-]{22}\)\.$/);
    await expectAccessible(page);

    // A confirmed code is closed.
    await page.getByRole('button', { name: 'Parear outro' }).click();
    await lookUp(page, pairing.code);
    await page.getByText('Código desconhecido, expirado ou já usado.').waitFor();

    await control(`/pairing-codes/${encodeURIComponent(pairing.code)}/accept`, {});
    await go(page, '/dispositivos');
    // The new device may be on any page: load every page first.
    const more = page.getByRole('button', { name: 'Carregar mais' });
    for (let shown = 10; shown < 25; shown += 10) {
      await expect.poll(() => deviceRows(page).count()).toBe(shown);
      await more.click();
    }
    await expect.poll(() => deviceRows(page).count()).toBe(25);
    await page.getByLabel(/^Buscar dispositivo/).fill('sala nova');
    await expect.poll(() => deviceNames(page)).toEqual(['Sala Nova']);
    expect(await page.locator('.vd-device__detail').textContent()).not.toMatch(/Aguardando aceite/);
    await page.context().close();
  });

  it.each([
    ['contest', 'Mais de um computador usou este código. Por segurança ele foi fechado: reinicie o pareamento no computador.'],
    ['rekey', 'A impressão digital mudou. O código foi fechado: reinicie o pareamento no computador.'],
  ])('refuses a confirmation after the computer side says %s, back at the code step', async (fault, message) => {
    const pairing = await newPairingCode();
    const page = await signedIn('/dispositivos/parear');
    await lookUp(page, pairing.code);
    await page.getByRole('heading', { name: 'Compare a impressão digital' }).waitFor();
    await control(`/pairing-codes/${encodeURIComponent(pairing.code)}/${fault}`, {});
    await page.getByRole('button', { name: 'As impressões são iguais — confirmar' }).click();
    await page.getByRole('alert').filter({ hasText: message }).waitFor();
    expect(await page.getByLabel(/^Código de pareamento/).inputValue()).toBe(pairing.code);
    await expectAccessible(page);
    await page.context().close();
  });

  it('invites someone, refuses a second pending invitation for the address, and revokes it', async () => {
    const page = await signedIn('/equipe');
    const invitations = page.getByRole('table', { name: 'Convites' });
    await invitations.getByRole('rowheader', { name: 'convidado@exemplo.com.br' }).waitFor();
    await expectAccessible(page);
    const email = 'pessoa.nova@exemplo.com.br';
    await page.getByLabel(/^E-mail/).fill(email);
    await page.getByLabel(/^Perfil/).selectOption('gestor');
    await page.getByRole('button', { name: 'Enviar convite' }).click();
    await page.getByRole('status').filter({ hasText: `Convite enviado para ${email}.` }).waitFor();
    const row = invitations.getByRole('row').filter({ hasText: email });
    await expect.poll(() => row.textContent()).toMatch(/GestorPendente/);
    expect((await mailbox(email)).length).toBe(1);

    await page.getByLabel(/^E-mail/).fill(email.toUpperCase());
    await page.getByRole('button', { name: 'Enviar convite' }).click();
    await page.getByRole('alert').filter({ hasText: 'Já existe convite pendente para este e-mail.' }).waitFor();
    await expectAccessible(page);

    await page.getByRole('button', { name: `Revogar convite para ${email}` }).click();
    await expect.poll(() => row.textContent()).toMatch(/Revogado/);
    expect(await page.getByRole('button', { name: `Revogar convite para ${email}` }).count()).toBe(0);
    await page.context().close();
  });

  it('narrows the history to running sessions and ends one', async () => {
    const page = await signedIn('/sessoes');
    const table = page.getByRole('table', { name: 'Histórico de sessões' });
    const ends = table.getByRole('button', { name: /^Encerrar sessão de / });
    await expect.poll(() => table.getByRole('row').count()).toBeGreaterThan(10);
    await expectAccessible(page);
    const asked: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/sessions')) asked.push(new URL(r.url()).search);
    });
    await page.getByLabel('Somente em andamento').check();
    await expect.poll(() => asked).toEqual(['?ativas=true']);
    const running = async () => table.getByRole('row').count();
    // Only running sessions: every body row has its end button.
    await expect.poll(async () => (await running()) - 1).toBe(await ends.count());
    const before = await ends.count();
    expect(before).toBeGreaterThan(0);
    await page.getByText('Suporte rápido').first().waitFor();
    await ends.first().click();
    await page.getByRole('status').filter({ hasText: 'Sessão encerrada.' }).waitFor();
    await expect.poll(() => ends.count()).toBe(before - 1);
    expect(asked.at(-1)).toBe('?ativas=true');
    await page.getByLabel('Somente em andamento').uncheck();
    await expect.poll(() => asked.at(-1)).toBe('');
    await page.context().close();
  });

  it('shows a viewer the service refusal in the words of each screen', async () => {
    const page = await signedIn('/equipe', VIEWER);
    await page.getByLabel(/^E-mail/).fill('alguem@exemplo.com.br');
    await page.getByRole('button', { name: 'Enviar convite' }).click();
    await page.getByRole('alert').filter({ hasText: 'Só administradores gerenciam a equipe.' }).waitFor();
    await expectAccessible(page);
    await go(page, '/dispositivos');
    await page.getByRole('link', { name: 'Adicionar dispositivo' }).click();
    await lookUp(page, (await newPairingCode()).code);
    await page.getByRole('alert').filter({ hasText: 'Seu perfil não permite parear dispositivos.' }).waitFor();
    await page.context().close();
  });

  it('asks for a fresh code once for a guarded invitation and sends it once more with the elevated token', async () => {
    await control('/step-up-required', { ops: ['POST /v1/tenants/{t}/invitations'] });
    const page = await signedIn('/equipe');
    const sent: (string | null)[] = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/invitations')) sent.push(r.headers()['authorization'] ?? null);
    });
    const email = 'com.confirmacao@exemplo.com.br';
    await page.getByLabel(/^E-mail/).fill(email);
    await page.getByRole('button', { name: 'Enviar convite' }).click();
    const dialog = page.getByRole('dialog', { name: 'Confirme sua identidade' });
    await dialog.waitFor();
    await page.getByLabel(/^Código de 6 dígitos/).fill(await currentCode(ADMIN));
    await page.getByRole('button', { name: 'Confirmar' }).click();
    await page.getByRole('status').filter({ hasText: `Convite enviado para ${email}.` }).waitFor();
    expect(await dialog.count()).toBe(0);
    expect(sent).toHaveLength(2);
    expect(sent[1]).not.toBe(sent[0]);
    expect((await mailbox(email)).length).toBe(1);
    await page.context().close();
  });

  it('leaves screenshots of the four pages in every language and theme under build/', async () => {
    const page = await signedIn('/dispositivos');
    // Tall enough for a whole page of devices: the frame scrolls inside itself.
    await page.setViewportSize({ width: 1280, height: 1500 });
    await expect.poll(() => deviceRows(page).count()).toBe(10);
    for (const locale of ['pt-BR', 'en', 'es']) {
      await page.locator('select:has(option[value="es"])').selectOption(locale);
      await expect.poll(() => page.getAttribute('html', 'lang')).toBe(locale);
      for (const theme of ['light', 'dark']) {
        await setPreference(page, 'vd-theme', theme);
        await expect.poll(() => page.getAttribute('html', 'data-theme')).toBe(theme);
        for (const [path, name] of [
          ['/dispositivos', 'devices'],
          ['/sessoes', 'sessions'],
          ['/equipe', 'team'],
        ] as const) {
          await go(page, path);
          await page.locator('[aria-busy="true"]').waitFor({ state: 'detached' });
          await page.locator('table, ul.vd-devices').first().waitFor();
          await page.screenshot({ path: resolve(ROOT, `build/admin-${name}-${locale}-${theme}.png`) });
        }
        await go(page, '/dispositivos');
        await page.locator('a[href="/dispositivos/parear"]').click();
        await page.locator('h1').waitFor();
        await page.screenshot({ path: resolve(ROOT, `build/admin-pairing-${locale}-${theme}.png`) });
      }
    }
    await page.context().close();
  });
});
