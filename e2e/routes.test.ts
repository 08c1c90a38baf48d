// The client served by the host's lookup, in real Chromium at the application origin.
import { createHash } from 'node:crypto';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ORIGIN, newContext, useServerAndBrowser } from './harness';

const env = useServerAndBrowser();

/** Records every CSP violation the page reports, from before any script runs. */
async function watchedPage(): Promise<Page> {
  const context = await newContext(env.browser());
  await context.addInitScript(() => {
    const w = window as unknown as { __vdViolations: string[] };
    w.__vdViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => w.__vdViolations.push(e.violatedDirective));
  });
  return context.newPage();
}

const violations = (page: Page) =>
  page.evaluate(() => (window as unknown as { __vdViolations: string[] }).__vdViolations);

const routeOf = (page: Page) => page.locator('[data-route]').getAttribute('data-route');

describe('routes', () => {
  it.each([
    { path: '/', route: '/login', heading: 'Entrar', address: '/login?next=%2F' },
    { path: '/?q=1', route: '/login', heading: 'Entrar', address: '/login?next=%2F%3Fq%3D1' },
    { path: '/sessoes/', route: '/login', heading: 'Entrar', address: '/login?next=%2Fsessoes%2F' },
    { path: '/dispositivos/parear/', route: '/login', heading: 'Entrar', address: '/login?next=%2Fdispositivos%2Fparear%2F' },
    { path: '/verificar-email?x=1', route: '/verificar-email', heading: 'Confirmação de e-mail', address: '/verificar-email?x=1' },
    { path: '/cadastro', route: '/cadastro', heading: 'Criar conta', address: '/cadastro' },
    { path: '/login?next=%2Fequipe', route: '/login', heading: 'Entrar', address: '/login?next=%2Fequipe' },
    { path: '/dispositivos/abc', route: 'not-found', heading: 'Página não encontrada', address: '/dispositivos/abc' },
  ])('a load of $path shows $route with no policy violation', async ({ path, route, heading, address }) => {
    const page = await watchedPage();
    const response = await page.goto(ORIGIN + path);
    expect(response?.headers()['content-type']).toBe('text/html');
    await expect.poll(() => routeOf(page)).toBe(route);
    expect(await page.locator('h1').textContent()).toBe(heading);
    const url = new URL(page.url());
    expect(url.pathname + url.search).toBe(address);
    expect(await page.title()).toBe('VORNA DESK');
    await page.reload();
    await expect.poll(() => routeOf(page)).toBe(route);
    expect(await violations(page)).toEqual([]);
    await page.context().close();
  });

  it('reports a policy violation for an injected inline script (the listener works)', async () => {
    const page = await watchedPage();
    await page.goto(ORIGIN + '/');
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__vdInline = true';
      document.head.append(script);
    });
    await expect.poll(() => violations(page)).toContain('script-src-elem');
    expect(await page.evaluate(() => 'vdInline' in window || '__vdInline' in window)).toBe(false);
    await page.context().close();
  });
});

describe('served documents', () => {
  it('sends the policy with the hash of the served script on the start document only', async () => {
    const page = await watchedPage();
    const response = await page.goto(ORIGIN + '/sessoes');
    const policy = response!.headers()['content-security-policy']!;
    const src = await page.locator('script[type=module]').getAttribute('src');
    expect(await page.locator('script[type=module]').getAttribute('crossorigin')).toBe('');
    const direct = `http://127.0.0.1:${env.server().port}`;
    const script = await fetch(direct + src);
    const hash = createHash('sha256').update(new Uint8Array(await script.arrayBuffer())).digest('base64');
    expect(policy).toContain(`script-src 'self' 'sha256-${hash}';`);
    expect(policy.split('; ').map((d) => d.split(' ')[0])).toEqual([
      'default-src', 'script-src', 'style-src', 'img-src', 'media-src', 'font-src',
      'connect-src', 'manifest-src', 'base-uri', 'form-action', 'object-src',
    ]);
    expect(script.headers.get('content-type')).toBe('text/javascript');
    expect(script.headers.get('content-security-policy')).toBeNull();
    for (const path of ['/favicon.svg', '/icon-192.png', '/brand/vorna-desk-wordmark.svg']) {
      const answer = await fetch(direct + path);
      expect(answer.status).toBe(200);
      expect(answer.headers.get('content-security-policy')).toBeNull();
    }
    await page.context().close();
  });

  it('answers every method as the host does: the same document and policy, no body on HEAD', async () => {
    const direct = `http://127.0.0.1:${env.server().port}`;
    const get = await fetch(direct + '/sessoes');
    const expected = await get.text();
    for (const method of ['POST', 'PUT', 'DELETE', 'PATCH', 'OPTIONS']) {
      const answer = await fetch(direct + '/sessoes', { method, body: method === 'OPTIONS' ? undefined : 'x=1' });
      expect(answer.status, method).toBe(200);
      expect(answer.headers.get('content-security-policy'), method).toBe(get.headers.get('content-security-policy'));
      expect(await answer.text(), method).toBe(expected);
    }
    const head = await fetch(direct + '/sessoes', { method: 'HEAD' });
    expect(head.headers.get('content-type')).toBe('text/html');
    expect(await head.text()).toBe('');
  });
});

describe('links', () => {
  it('moves the client on a plain click only, and Back returns', async () => {
    const page = await watchedPage();
    await page.goto(ORIGIN + '/nada');
    const link = page.getByRole('link', { name: 'Voltar ao painel' });
    const navigations: string[] = [];
    page.on('framenavigated', (frame) => navigations.push(frame.url()));

    await link.click({ modifiers: ['Control'] });
    await link.click({ button: 'middle' });
    expect(new URL(page.url()).pathname).toBe('/nada');
    expect(await routeOf(page)).toBe('not-found');

    await link.click();
    // The root is a signed-in page: the guard sends the client on to sign-in.
    await expect.poll(() => routeOf(page)).toBe('/login');
    expect(new URL(page.url()).search).toBe('?next=%2F');
    await page.goBack();
    await expect.poll(() => routeOf(page)).toBe('not-found');
    // Only history navigations inside the one document: the host was never asked again.
    expect(navigations.every((url) => url.startsWith(ORIGIN))).toBe(true);
    expect(await violations(page)).toEqual([]);
    await page.context().close();
  });
});
