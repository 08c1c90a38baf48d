import { describe, expect, it } from 'vitest';
import { CATALOGS, translate } from '../core/i18n';
import { availabilityNotice, failureCode, failureText } from './screen-rules';
import { TenantApiError } from './tenant-transport';

describe('availabilityNotice', () => {
  it.each([
    { name: 'no API, no account', available: false, tenantId: null, notice: 'tenant.unavailable' },
    { name: 'no API, an account', available: false, tenantId: 't', notice: 'tenant.unavailable' },
    { name: 'API, no account', available: true, tenantId: null, notice: 'tenant.noTenant' },
    { name: 'API and account', available: true, tenantId: 't', notice: null },
  ])('$name → $notice', ({ available, tenantId, notice }) =>
    expect(availabilityNotice(available, tenantId)).toBe(notice),
  );
});

describe('failureCode', () => {
  it.each([
    {
      name: 'a service code',
      failure: new TenantApiError(409, 'convite_pendente'),
      code: 'convite_pendente',
    },
    { name: 'a network failure', failure: new TenantApiError(0, 'rede'), code: 'rede' },
    { name: 'any other error', failure: new TypeError('x is undefined'), code: 'erro' },
    {
      name: 'an error whose message looks like a code',
      failure: new Error('proibido'),
      code: 'erro',
    },
    { name: 'a thrown text', failure: 'proibido', code: 'erro' },
  ])('$name → $code', ({ failure, code }) => expect(failureCode(failure)).toBe(code));
});

describe('failureText', () => {
  const t = (key: string, params?: Record<string, string | number>) =>
    translate(CATALOGS, 'en', key, params);

  it.each([
    {
      name: 'a code with its own team message',
      code: 'convite_pendente',
      prefix: 'team.err',
      text: 'There is already a pending invitation for this email.',
    },
    {
      name: 'a code without a team message',
      code: 'nao_encontrado',
      prefix: 'team.err',
      text: 'Could not complete (nao_encontrado).',
    },
    {
      name: 'a known code without a prefix',
      code: 'convite_pendente',
      prefix: undefined,
      text: 'Could not complete (convite_pendente).',
    },
    {
      name: 'a pairing code',
      code: 'pareamento_contestado',
      prefix: 'pair.err',
      text: 'More than one computer used this code. It was closed for safety: restart pairing on the computer.',
    },
    {
      name: 'a team code under the pairing prefix',
      code: 'convite_pendente',
      prefix: 'pair.err',
      text: 'Could not complete (convite_pendente).',
    },
    {
      name: 'the same code, other prefixes',
      code: 'proibido',
      prefix: 'pair.err',
      text: 'Your profile cannot pair devices.',
    },
    {
      name: 'a network failure',
      code: 'rede',
      prefix: 'pair.err',
      text: 'Could not complete (rede).',
    },
    {
      name: 'an inherited member name',
      code: 'constructor',
      prefix: 'team.err',
      text: 'Could not complete (constructor).',
    },
    {
      name: 'a code that holds a placeholder',
      code: '{code}',
      prefix: undefined,
      text: 'Could not complete ({code}).',
    },
  ])('$name', ({ code, prefix, text }) => expect(failureText(t, code, prefix)).toBe(text));

  it('falls back to the reference catalog for the prefixed key', () => {
    const catalogs = {
      'pt-BR': { 'x.err.a': 'só pt', 'tenant.error': 'falhou ({code})' },
      en: { 'tenant.error': 'failed ({code})' },
      es: {},
    };
    const en = (key: string, params?: Record<string, string | number>) =>
      translate(catalogs, 'en', key, params);
    expect(failureText(en, 'a', 'x.err')).toBe('só pt');
    expect(failureText(en, 'b', 'x.err')).toBe('failed (b)');
  });
});
