// The remote-session screens in Chromium against the lab, without an agent:
// the support check, the connect dialog, a session waiting for the computer's
// answer and the operator's end; axe in both themes and screenshots under build/.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ROOT } from './harness';
import { useLab } from './lab';
import { expectAccessible, labUser, openPage, setTheme, signIn } from './lab-pages';
import { SUPERVISED, remotePage, startAgent } from './remote-pages';

const env = useLab();
const ADMIN = 'tecnica@lab.vorna.test';
const SHOTS = resolve(ROOT, 'build');

async function devicesPage(): Promise<Page> {
  const page = await openPage(env.browser(), '/dispositivos');
  await page.setViewportSize({ width: 1280, height: 800 });
  await signIn(page, await labUser(ADMIN));
  await page.getByRole('list', { name: 'Dispositivos do contratante' }).waitFor();
  // The support check has answered (the operator key is made on the first one).
  await expect
    .poll(() => page.locator('[data-test="remote-support"]').count(), { timeout: 20_000 })
    .toBe(0);
  return page;
}

const status = (page: Page) => page.locator('[data-test="remote-status"]');

async function shoot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    // Past the colour transitions the theme change starts.
    await page.waitForTimeout(300);
    await page.screenshot({ path: resolve(SHOTS, `remote-${name}-${theme}.png`) });
  }
}

describe('remote-session screens against the lab', () => {
  it('opens the connect dialog from the list and by identifier, then starts and ends a session', async () => {
    const page = await devicesPage();
    const byId = page.getByLabel(/^Identificador do dispositivo/);
    await byId.fill(`${SUPERVISED.slice(0, 21)}B`);
    await page.locator('.vd-connect-by-id').getByRole('button', { name: 'Conectar' }).click();
    await page.getByText('Identificador inválido.').waitFor();
    expect(await byId.evaluate((e) => e === document.activeElement)).toBe(true);

    await page.getByRole('button', { name: 'Conectar a Laboratório Supervisionado' }).click();
    const dialog = page.getByRole('dialog', { name: 'Conectar ao dispositivo' });
    await dialog.waitFor();
    expect(await byId.inputValue()).toBe(SUPERVISED);
    await expectAccessible(page);
    await shoot(page, 'connect-dialog');

    // Escape closes while nothing is starting; focus returns to the list's button.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Conectar a Laboratório Supervisionado' }).click();
    await dialog.getByRole('radio', { name: /^Supervisionado/ }).check();
    const submit = dialog.getByRole('button', { name: 'Conectar' });
    await submit.click();
    // No agent yet: the service refuses, the dialog stays with the code.
    await dialog
      .getByRole('alert')
      .filter({ hasText: 'Não foi possível iniciar a sessão (dispositivo_offline).' })
      .waitFor();
    await expect.poll(() => submit.evaluate((e) => e === document.activeElement)).toBe(true);
    await shoot(page, 'connect-failed');

    // A stand-in agent that consents: the authorization arrives, no answer ever does.
    const agent = await remotePage(env.browser());
    await startAgent(agent, SUPERVISED, 'accepted');
    await submit.click();
    await page.waitForURL('**/sessao');
    await expect.poll(() => status(page).getAttribute('data-state')).toBe('negotiating');
    expect(await status(page).textContent()).toBe(
      'Autorização verificada. Estabelecendo a conexão segura…',
    );
    // The navigation offers the session while its record exists.
    await page.locator('nav a[href="/sessao"]').waitFor();
    await expectAccessible(page);
    await shoot(page, 'session-negotiating');

    await page.getByRole('button', { name: 'Encerrar sessão' }).click();
    await expect
      .poll(() => status(page).textContent())
      .toBe('Sessão encerrada: encerrada por você');
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.textContent))
      .toBe('Voltar aos dispositivos');
    await expectAccessible(page);
    await shoot(page, 'session-ended');
    await page.context().close();
    await agent.context().close();
  });

  it('shows the Quick Support page with its module unavailable', async () => {
    const page = await devicesPage();
    await page.locator('nav a[href="/quick-support"]').click();
    await page.getByText(/^O Quick Support por este aplicativo aguarda/).waitFor();
    await page.getByLabel(/^ID do cliente/).pressSequentially('48a2-917 3051');
    expect(await page.getByLabel(/^ID do cliente/).inputValue()).toBe('482 917 305');
    expect(await page.getByLabel(/^ID do cliente/).getAttribute('spellcheck')).toBe('false');
    expect(await page.getByRole('button', { name: 'Conectar' }).isDisabled()).toBe(true);
    await expectAccessible(page);
    await shoot(page, 'quick-support');
    await page.context().close();
  });
});
