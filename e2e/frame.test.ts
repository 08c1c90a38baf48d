// The application frame in real Chromium: accessibility (axe-core, injected
// without turning the policy off), themes, languages, keyboard order, and
// screenshots of every locale and theme written to build/.
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { axeViolations } from './axe';
import { ORIGIN, ROOT, newContext, useServerAndBrowser } from './harness';

const env = useServerAndBrowser();

async function openWith(preferences: Record<string, string>, path = '/'): Promise<Page> {
  const page = await (await newContext(env.browser())).newPage();
  await page.goto(ORIGIN + path);
  await page.evaluate((prefs) => {
    for (const [key, value] of Object.entries(prefs)) localStorage.setItem(key, value);
  }, preferences);
  await page.reload();
  await page.locator('h1').waitFor();
  return page;
}

describe('frame', () => {
  for (const locale of ['pt-BR', 'en', 'es']) {
    for (const theme of ['light', 'dark']) {
      it(`has no accessibility violations in ${locale}, ${theme}`, async () => {
        const page = await openWith({ 'vd-locale': locale, 'vd-theme': theme }, '/configuracoes');
        await expect.poll(() => page.getAttribute('html', 'lang')).toBe(locale);
        await expect.poll(() => page.getAttribute('html', 'data-theme')).toBe(theme);
        await page.screenshot({ path: resolve(ROOT, `build/frame-${locale}-${theme}.png`) });
        expect(await axeViolations(page)).toEqual([]);
        await page.context().close();
      });
    }
  }

  it('has the stored language and theme on the document before the first render', async () => {
    const page = await (await newContext(env.browser())).newPage();
    // Records the root element's state when the first render reaches the container.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (!document.getElementById('root')?.firstChild) return;
        const html = document.documentElement;
        (window as unknown as { firstRender: unknown }).firstRender = { lang: html.lang, theme: html.getAttribute('data-theme') };
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(ORIGIN + '/');
    await page.evaluate(() => {
      localStorage.setItem('vd-locale', 'en');
      localStorage.setItem('vd-theme', 'dark');
    });
    await page.reload();
    await page.locator('h1').waitFor();
    expect(await page.evaluate(() => (window as unknown as { firstRender: unknown }).firstRender)).toEqual({ lang: 'en', theme: 'dark' });
    await page.context().close();
  });

  it('follows theme choices, stores them, and a second window follows', async () => {
    const page = await openWith({});
    const other = await page.context().newPage();
    await other.goto(ORIGIN + '/sessoes');
    const theme = page.getByLabel('Tema', { exact: true });
    expect(await page.getAttribute('html', 'data-theme')).toBeNull();

    await theme.selectOption('dark');
    await expect.poll(() => page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await page.evaluate(() => localStorage.getItem('vd-theme'))).toBe('dark');
    await expect.poll(() => other.getAttribute('html', 'data-theme')).toBe('dark');

    await theme.selectOption('system');
    await expect.poll(() => page.getAttribute('html', 'data-theme')).toBeNull();
    await expect.poll(() => other.getAttribute('html', 'data-theme')).toBeNull();
    await page.context().close();
  });

  it('switches the language at once and remembers it', async () => {
    const page = await openWith({});
    await page.getByLabel('Idioma').selectOption('es');
    await expect.poll(() => page.getAttribute('html', 'lang')).toBe('es');
    expect(await page.locator('h1').textContent()).toBe('Iniciar sesión');
    expect(await page.locator('.vd-skip-link').textContent()).toBe('Saltar al contenido');
    expect(await page.evaluate(() => localStorage.getItem('vd-locale'))).toBe('es');
    await page.reload();
    await expect.poll(() => page.getAttribute('html', 'lang')).toBe('es');
    await page.context().close();
  });

  it('reaches every control of the frame by keyboard, in order, and skips to the content', async () => {
    const page = await openWith({}, '/nada');
    const order: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      order.push(
        await page.evaluate(() => {
          const el = document.activeElement as HTMLElement;
          return el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName;
        }),
      );
    }
    expect(order.slice(0, 2)).toEqual(['Pular para o conteúdo', 'VORNA DESK']);
    expect(order.slice(2)).toEqual([
      await page.locator('select').nth(0).evaluate((s) => s.textContent),
      await page.locator('select').nth(1).evaluate((s) => s.textContent),
    ]);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('conteudo');
    await page.context().close();
  });

  it('shows only brand, language, theme and the page while signed out', async () => {
    const page = await openWith({});
    expect(await page.locator('nav').count()).toBe(0);
    expect(await page.locator('.vd-account').count()).toBe(0);
    expect(await page.locator('header button').count()).toBe(0);
    expect(await page.locator('header select').count()).toBe(2);
    await page.context().close();
  });
});
