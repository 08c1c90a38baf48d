// Page steps shared by the tests that drive the lab build in Chromium: a fresh
// page, sign-in with the lab's second factor, axe in both themes, the mailbox.
import type { Browser, Page } from 'playwright-core';
import { expect } from 'vitest';
import { axeViolations } from './axe';
import { ORIGIN, newContext } from './harness';
import { control, currentCode, users, type SeededUser } from './lab';

export const API = 'https://api.lab.localhost:8443';

export type Mail = { to: string; subject: string; link: string | null };
export type LabUser = SeededUser & { tenants: number };

export const mailbox = async (email: string) =>
  (await control(`/mailbox?email=${encodeURIComponent(email)}`)) as Mail[];
export const labUsers = async () => (await users()) as LabUser[];
export const labUser = async (email: string) => (await labUsers()).find((u) => u.email === email)!;

export async function openPage(browser: Browser, path: string, locale = 'pt-BR'): Promise<Page> {
  const page = await (await newContext(browser, locale)).newPage();
  await page.goto(ORIGIN + path);
  return page;
}

/** No axe violations in the light and in the dark theme. */
export async function expectAccessible(page: Page) {
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    expect(await axeViolations(page)).toEqual([]);
  }
}

export async function setTheme(page: Page, theme: string) {
  await page.evaluate((value) => {
    localStorage.setItem('vd-theme', value);
    window.dispatchEvent(new CustomEvent('vd-preference', { detail: 'vd-theme' }));
  }, theme);
  await expect.poll(() => page.getAttribute('html', 'data-theme')).toBe(theme);
}

export async function signIn(page: Page, user: Pick<SeededUser, 'email' | 'password' | 'mfa'>) {
  await page.getByLabel(/^E-mail/).fill(user.email);
  await page.getByLabel(/^Senha/).fill(user.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  if (user.mfa) {
    await page.getByLabel(/^Código de verificação/).fill(await currentCode(user.email));
    await page.getByRole('button', { name: 'Verificar' }).click();
  }
  await page.getByRole('button', { name: 'Sair' }).waitFor();
}
