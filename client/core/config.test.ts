import { describe, expect, it } from 'vitest';
import type { BuildSettings } from './build-settings';
import { BuildSettingsError, checkBuildSettings, hostSettings, readBuildSettings } from './build-settings';
import { assembleRemoteConfig, clientOptions, documentLocale, parseStun } from './config';
import { isEnvironment, originsOf, resolveEnvironment, APPLICATION_ID } from './environments';

const build = (s: Partial<BuildSettings>): BuildSettings => ({ mode: 'desktop', basePath: '/', ...s });
// 32 bytes 0x00..0x1f, unpadded base64url.
const ROOT = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8';

describe('environments', () => {
  it.each([
    { name: 'local', resolved: 'local' },
    { name: 'dev', resolved: 'dev' },
    { name: 'homologacao', resolved: 'homologacao' },
    { name: 'producao', resolved: 'producao' },
    { name: undefined, resolved: 'producao' },
    { name: 'staging', resolved: 'producao' },
    { name: 'Producao', resolved: 'producao' },
    { name: '', resolved: 'producao' },
  ])('resolves $name to $resolved', ({ name, resolved }) => {
    expect(resolveEnvironment(name)).toBe(resolved);
    expect(isEnvironment(name)).toBe(name === resolved);
  });

  it('gives local plain-http loopback origins and no API', () => {
    expect(originsOf('local')).toEqual({
      site: 'http://localhost:5173',
      app: 'http://localhost:5174',
      gestao: 'http://localhost:5175',
    });
  });

  it('puts every remote origin under its own https base domain', () => {
    const seen = new Set<string>();
    for (const env of ['producao', 'homologacao', 'dev'] as const) {
      const origins = originsOf(env);
      for (const origin of Object.values(origins)) {
        expect(origin).toMatch(/^https:\/\/[a-z0-9.-]+$/);
        expect(seen.has(origin!)).toBe(false);
        seen.add(origin!);
      }
      expect(origins.api).toBeDefined();
    }
    expect(APPLICATION_ID).toMatch(/^[a-z]+(\.[a-z]+)+\.desk$/);
  });
});

describe('remote-session configuration', () => {
  it('keeps only stun and stuns URLs, trimmed and in order, as one entry', () => {
    expect(parseStun(' stun:a.example:3478 , turn:b.example ,stuns:c.example:5349 ')).toEqual([
      { urls: ['stun:a.example:3478', 'stuns:c.example:5349'] },
    ]);
    expect(parseStun('')).toEqual([]);
    expect(parseStun(undefined)).toEqual([]);
    expect(parseStun('turn:x, STUN:y, stunx:z, http://stun:q')).toEqual([]);
  });

  it.each([
    { name: 'production API, valid root', s: { VORNA_AUTHZ_ROOT: ROOT }, api: 'https://api.vorna.com.br', root: true },
    { name: 'root of 31 bytes', s: { VORNA_AUTHZ_ROOT: ROOT.slice(0, 42) }, api: 'https://api.vorna.com.br', root: false },
    { name: 'padded root', s: { VORNA_AUTHZ_ROOT: ROOT + '=' }, api: 'https://api.vorna.com.br', root: false },
    { name: 'non-canonical root', s: { VORNA_AUTHZ_ROOT: ROOT.slice(0, 42) + '9' }, api: 'https://api.vorna.com.br', root: false },
    { name: 'no root', s: {}, api: 'https://api.vorna.com.br', root: false },
    { name: 'environment API wins over the setting', s: { VORNA_ENV: 'dev', VORNA_API_ORIGIN: 'https://other.example' }, api: 'https://api.dev.vorna.com.br', root: false },
    { name: 'local with https setting', s: { VORNA_ENV: 'local', VORNA_API_ORIGIN: 'https://api.lab.localhost:8443' }, api: 'https://api.lab.localhost:8443', root: false },
    { name: 'local with http setting', s: { VORNA_ENV: 'local', VORNA_API_ORIGIN: 'http://127.0.0.1:8080' }, api: undefined, root: false },
    { name: 'local without setting', s: { VORNA_ENV: 'local' }, api: undefined, root: false },
  ])('$name', ({ s, api, root }) => {
    const config = assembleRemoteConfig(build(s));
    expect(config.apiOrigin).toBe(api);
    expect(config.authzRoot !== undefined).toBe(root);
    if (root) expect(config.authzRoot).toEqual(Uint8Array.from({ length: 32 }, (_, i) => i));
  });

  it('forces relay only for exactly "1"', () => {
    for (const [value, expected] of [['1', true], ['true', false], [' 1', false], [undefined, false]] as const) {
      expect(assembleRemoteConfig(build({ VORNA_FORCE_RELAY: value })).forceRelay).toBe(expected);
    }
  });
});

describe('client options', () => {
  it.each([
    { env: 'producao', origin: undefined, base: 'https://api.vorna.com.br' },
    { env: 'producao', origin: 'https://api.lab.localhost:8443', base: 'https://api.vorna.com.br' },
    { env: 'local', origin: 'https://api.lab.localhost:8443', base: 'https://api.lab.localhost:8443' },
    { env: 'local', origin: 'http://127.0.0.1:8080', base: undefined },
    { env: 'local', origin: undefined, base: undefined },
  ] as const)('account clients of $env with $origin use $base', ({ env, origin, base }) => {
    const options = clientOptions(env, origin === undefined ? {} : { VORNA_API_ORIGIN: origin });
    expect(options.baseUrl).toBe(base);
    expect('baseUrl' in options).toBe(base !== undefined);
  });

  it('reads the locale from the document language', () => {
    const doc = (lang: string) => ({ documentElement: { lang } }) as Document;
    expect(documentLocale(doc('en'))).toBe('en');
    expect(documentLocale(doc('es'))).toBe('es');
    expect(documentLocale(doc('fr'))).toBe('pt-BR');
    expect(documentLocale(doc('EN'))).toBe('pt-BR');
  });
});

describe('build settings', () => {
  it('reads only the five settings, keeping absent ones absent', () => {
    expect(readBuildSettings({ VORNA_ENV: 'dev', PATH: '/bin', VORNA_STUN: '' })).toEqual({
      mode: 'desktop',
      basePath: '/',
      VORNA_ENV: 'dev',
      VORNA_STUN: '',
    });
  });

  it.each([
    { s: {}, extra: [] },
    { s: { VORNA_ENV: 'local', VORNA_API_ORIGIN: 'https://api.lab.localhost:8443' }, extra: ['https://api.lab.localhost:8443'] },
    { s: { VORNA_ENV: 'local', VORNA_API_ORIGIN: 'http://127.0.0.1:8080' }, extra: [] },
    { s: { VORNA_ENV: 'producao', VORNA_API_ORIGIN: 'https://api.lab.localhost:8443' }, extra: [] },
  ])('policy origins for $s', ({ s, extra }) => {
    expect(hostSettings(build(s)).applicationId).toBe(s.VORNA_ENV === 'local' ? `${APPLICATION_ID}.local` : APPLICATION_ID);
    expect(hostSettings(build(s)).policyApiOrigins).toEqual([
      'https://api.vorna.com.br',
      'https://api.homologacao.vorna.com.br',
      'https://api.dev.vorna.com.br',
      ...extra,
    ]);
  });
});

describe('build settings check', () => {
  const LOCAL = { VORNA_ENV: 'local' };
  it.each([
    { s: {}, warnings: [] },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.lab.localhost:8443' }, warnings: [] },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.example' }, warnings: [] },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'http://127.0.0.1:8080' }, warnings: ['VORNA_API_ORIGIN'] },
    { s: { ...LOCAL, VORNA_API_ORIGIN: '' }, warnings: ['VORNA_API_ORIGIN'] },
    // Other environments have an API origin of their own and never read the setting.
    { s: { VORNA_API_ORIGIN: 'https://api.example/v1' }, warnings: [] },
    { s: { VORNA_STUN: ' stun:a.example:3478 , stuns:b.example ,stun:192.0.2.1:1, stun:[2001:db8::1]:65535' }, warnings: [] },
    { s: { VORNA_STUN: 'stun:a.example, turn:b.example, , STUN:c.example' }, warnings: ['"turn:b.example"', '"STUN:c.example"'] },
  ])('accepts $s', ({ s, warnings }) => {
    const got = checkBuildSettings(build(s));
    expect(got).toHaveLength(warnings.length);
    warnings.forEach((name, i) => expect(got[i]).toContain(name));
  });

  it.each([
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.lab.localhost:8443/' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.lab.localhost:8443/v1' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://API.lab.localhost' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.example:443' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://u@api.example' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.example?x' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://' }, named: 'VORNA_API_ORIGIN' },
    { s: { ...LOCAL, VORNA_API_ORIGIN: 'https://api.example ' }, named: 'VORNA_API_ORIGIN' },
    { s: { VORNA_STUN: 'stun:a.example:3478, stun:b.example:3478x' }, named: '"stun:b.example:3478x"' },
    { s: { VORNA_STUN: 'stun:a.example:0' }, named: '"stun:a.example:0"' },
    { s: { VORNA_STUN: 'stun:a.example:65536' }, named: '"stun:a.example:65536"' },
    { s: { VORNA_STUN: 'stun:a.example:' }, named: '"stun:a.example:"' },
    { s: { VORNA_STUN: 'stun:' }, named: '"stun:"' },
    { s: { VORNA_STUN: 'stun://a.example' }, named: '"stun://a.example"' },
    { s: { VORNA_STUN: 'stun:u:p@a.example' }, named: '"stun:u:p@a.example"' },
    { s: { VORNA_STUN: 'stuns:a.example/x' }, named: '"stuns:a.example/x"' },
    { s: { VORNA_STUN: 'stun:a.example?transport=udp' }, named: '"stun:a.example?transport=udp"' },
    { s: { VORNA_STUN: 'stun:a..example' }, named: '"stun:a..example"' },
    { s: { VORNA_STUN: 'stun:a.example;stun:b.example' }, named: '"stun:a.example;stun:b.example"' },
  ])('fails the build for $s, naming $named', ({ s, named }) => {
    expect(() => checkBuildSettings(build(s))).toThrow(BuildSettingsError);
    expect(() => checkBuildSettings(build(s))).toThrow(named);
  });
});
