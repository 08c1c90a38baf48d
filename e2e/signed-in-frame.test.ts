// The application frame while signed in against the lab: accessibility in both
// themes and the keyboard order through title bar, account area and navigation.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { axeViolations } from './axe';
import { ORIGIN, newContext } from './harness';
import { useLab, users } from './lab';

const env = useLab();

async function signedIn(path: string, theme: string): Promise<{ page: Page; email: string }> {
  const page = await (await newContext(env.browser())).newPage();
  await page.goto(ORIGIN + '/login');
  await page.evaluate((value) => localStorage.setItem('vd-theme', value), theme);
  await page.goto(ORIGIN + '/login?next=' + encodeURIComponent(path));
  const user = (await users()).find((u) => !u.mfa)!;
  await page.getByLabel('E-mail').fill(user.email);
  await page.getByLabel('Senha').fill(user.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await page.getByRole('button', { name: 'Sair' }).waitFor();
  await expect.poll(() => new URL(page.url()).pathname).toBe(path);
  return { page, email: user.email };
}

/** What has the focus: its label or text, where it sits, and its aria-current. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    const label = el.getAttribute('aria-label') ?? (el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : null);
    return {
      name: (label ?? el.textContent ?? '').trim(),
      in: el.closest('nav') ? `nav ${el.closest('nav')!.getAttribute('aria-label')}` : el.closest('header') ? 'header' : 'page',
      current: el.getAttribute('aria-current'),
    };
  });

describe('signed-in frame', () => {
  it.each(['light', 'dark'])('has no accessibility violations in the %s theme', async (theme) => {
    const { page } = await signedIn('/configuracoes', theme);
    await expect.poll(() => page.getAttribute('html', 'data-theme')).toBe(theme);
    await page.locator('nav').waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });

  it('walks title bar, tools and navigation in order, the current page marked', async () => {
    const { page, email } = await signedIn('/sessoes', 'system');
    const account = page.getByRole('group', { name: 'Conta conectada' });
    expect(await account.locator('.vd-account__name').textContent()).toBe(email);
    // The account area sits in the title bar between the brand and the tools.
    expect(
      await account.evaluate((el) => {
        const brand = document.querySelector('header a')!;
        const tools = document.querySelector('header select')!;
        return (
          !!el.closest('header') &&
          !!(brand.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) &&
          !!(el.compareDocumentPosition(tools) & Node.DOCUMENT_POSITION_FOLLOWING)
        );
      }),
    ).toBe(true);

    // The walk starts at the skip link: after sign-in the focus sits in the
    // page's content, whose own controls come first.
    const order = [];
    for (let i = 0; i < 40 && order.length === 0; i++) {
      await page.keyboard.press('Tab');
      const at = await focused(page);
      if (at.name === 'Pular para o conteúdo') order.push(at);
    }
    while (order.length < 10) {
      await page.keyboard.press('Tab');
      order.push(await focused(page));
    }
    expect(order).toEqual([
      { name: 'Pular para o conteúdo', in: 'page', current: null },
      { name: 'VORNA DESK', in: 'header', current: null },
      { name: 'Idioma', in: 'header', current: null },
      { name: 'Tema', in: 'header', current: null },
      { name: 'Sair', in: 'header', current: null },
      { name: 'Dispositivos', in: 'nav Principal', current: null },
      { name: 'Quick Support', in: 'nav Principal', current: null },
      { name: 'Sessões', in: 'nav Principal', current: 'page' },
      { name: 'Equipe', in: 'nav Principal', current: null },
      { name: 'Configurações', in: 'nav Principal', current: null },
    ]);
    expect(await page.locator('[aria-current]').count()).toBe(1);

    // Enter on a navigation entry moves the client and the mark with it.
    await page.keyboard.press('Enter');
    await expect.poll(() => new URL(page.url()).pathname).toBe('/configuracoes');
    expect(await page.getByRole('navigation', { name: 'Principal' }).locator('[aria-current="page"]').textContent()).toBe(
      'Configurações',
    );
    await page.context().close();
  });
});
