import { describe, expect, it } from 'vitest';
import { isCurrentEntry, matchRoute, normalizePath, safeInternalPath } from './paths';
import { ROUTES, visibleEntries } from './routes';

describe('safe internal path', () => {
  it.each([
    { target: '/equipe', expected: '/equipe' },
    { target: '/sessoes?x=1#y', expected: '/sessoes?x=1#y' },
    { target: '/', expected: '/' },
    { target: undefined, expected: '/' },
    { target: null, expected: '/' },
    { target: '', expected: '/' },
    { target: 'equipe', expected: '/' },
    { target: '//evil.example/x', expected: '/' },
    { target: '/\\evil.example', expected: '/' },
    { target: '/a\\b', expected: '/' },
    { target: 'https://evil.example/', expected: '/' },
    { target: 'javascript:alert(1)', expected: '/' },
    { target: '/\t/evil.example', expected: '/' },
    { target: '/\n/evil.example/x', expected: '/' },
    { target: '/\r\n/evil.example', expected: '/' },
    { target: '/a\u0000b', expected: '/' },
    { target: '/a\u007fb', expected: '/' },
    { target: '/%09/evil.example', expected: '/%09/evil.example' },
    { target: '/equipe?q=a b', expected: '/equipe?q=a b' },
  ])('$target → $expected', ({ target, expected }) => {
    expect(safeInternalPath(target)).toBe(expected);
  });

  it('uses the given fallback', () => {
    expect(safeInternalPath('//x', '/login')).toBe('/login');
  });
});

describe('route matching', () => {
  const pageOf = (pathname: string) => matchRoute(ROUTES, pathname)?.path ?? 'not-found';

  it.each([
    { pathname: '/', route: '/' },
    { pathname: '/dispositivos', route: '/dispositivos' },
    { pathname: '/dispositivos/', route: '/dispositivos' },
    { pathname: '/dispositivos///', route: '/dispositivos' },
    { pathname: '/dispositivos/parear/', route: '/dispositivos/parear' },
    { pathname: '/dispositivos/abc', route: 'not-found' },
    { pathname: '/Dispositivos', route: 'not-found' },
    { pathname: '/login', route: '/login' },
    { pathname: '/sessao', route: '/sessao' },
    { pathname: '/sessoes', route: '/sessoes' },
    { pathname: '//', route: '/' },
    { pathname: '/index.html', route: 'not-found' },
  ])('$pathname → $route', ({ pathname, route }) => {
    expect(pageOf(pathname)).toBe(route);
  });

  it('removes every trailing slash, unlike the host lookup', () => {
    expect(normalizePath('/a//')).toBe('/a');
    expect(normalizePath('/')).toBe('/');
    expect(normalizePath('')).toBe('');
  });
});

describe('navigation entries', () => {
  it.each([
    { pathname: '/', entry: '/dispositivos', current: true },
    { pathname: '/dispositivos', entry: '/dispositivos', current: true },
    { pathname: '/dispositivos/', entry: '/dispositivos', current: false },
    { pathname: '/sessoes', entry: '/sessao', current: false },
    { pathname: '/', entry: '/sessoes', current: false },
  ])('$entry is current on $pathname: $current', ({ pathname, entry, current }) => {
    expect(isCurrentEntry(entry, pathname)).toBe(current);
  });

  it('shows entries only when signed in, /sessao only with a session', () => {
    expect(visibleEntries(false, true)).toEqual([]);
    expect(visibleEntries(true, false).map((e) => e.path)).toEqual([
      '/dispositivos', '/quick-support', '/sessoes', '/equipe', '/configuracoes',
    ]);
    expect(visibleEntries(true, true).map((e) => e.path)).toContain('/sessao');
  });
});
