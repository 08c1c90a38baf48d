import { describe, expect, it } from 'vitest';
import { LOCALES } from '../locales';
import { CATALOGS, MERGE_ORDER, mergeCatalogs } from './catalog';
import type { PartialCatalog } from './catalog-types';
import KEYS from './catalog-keys.json';
import { formatDateTime, formatMoney, formatNumber, negotiateLocale, plural, translate } from './translate';

const params = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogs', () => {
  it('hold exactly the listed keys in every locale', () => {
    for (const locale of LOCALES) {
      expect(Object.keys(CATALOGS[locale]).sort(), locale).toEqual([...KEYS].sort());
    }
  });

  it('use the same parameters as pt-BR for every key, and no markup', () => {
    for (const key of KEYS) {
      const reference = params(CATALOGS['pt-BR'][key]!);
      for (const locale of LOCALES) {
        const text = CATALOGS[locale][key]!;
        expect(params(text), `${locale} ${key}`).toEqual(reference);
        expect(text, `${locale} ${key}`).not.toMatch(/<[a-z]/i);
        expect(text.trim(), `${locale} ${key}`).not.toBe('');
      }
    }
  });

  it('keep each key in one partial catalog, merged in the given order', () => {
    const seen = new Map<string, number>();
    MERGE_ORDER['pt-BR'].forEach((part) => Object.keys(part['pt-BR']).forEach((k) => seen.set(k, (seen.get(k) ?? 0) + 1)));
    expect([...seen.values()].every((n) => n === 1)).toBe(true);
    // A repeated key would resolve to the later catalog of each locale's order.
    const a: PartialCatalog = { 'pt-BR': { k: 'a' }, en: { k: 'a' }, es: { k: 'a' } };
    const b: PartialCatalog = { 'pt-BR': { k: 'b' }, en: { k: 'b' }, es: { k: 'b' } };
    const merged = mergeCatalogs({ 'pt-BR': [a, b], en: [b, a], es: [a] });
    expect([merged['pt-BR'].k, merged.en.k, merged.es.k]).toEqual(['b', 'a', 'a']);
  });
});

describe('negotiation', () => {
  it.each([
    { list: ['fr-FR', 'es-MX'], locale: 'es' },
    { list: ['EN'], locale: 'en' },
    { list: ['en;q=0.8'], locale: 'en' },
    { list: ['pt-PT'], locale: 'pt-BR' },
    { list: ['pt'], locale: 'pt-BR' },
    { list: ['en-GB', 'pt-BR'], locale: 'en' },
    { list: ['es-419'], locale: 'es' },
    { list: ['PT-br'], locale: 'pt-BR' },
    { list: [], locale: 'pt-BR' },
    { list: ['', ' ;q=1'], locale: 'pt-BR' },
    { list: ['de', 'fr'], locale: 'pt-BR' },
  ])('$list → $locale', ({ list, locale }) => {
    expect(negotiateLocale(list)).toBe(locale);
  });
});

describe('translation', () => {
  const catalogs = {
    'pt-BR': { a: 'A {x}', only: 'só pt', 'n.one': 'um', 'n.other': '{count} itens', 'm.other': '{count} pt' },
    en: { a: 'A en {x}', 'n.one': 'one', 'n.other': '{count} items' },
    es: { 'm.other': '{count} es' },
  };

  it.each([
    { locale: 'en', key: 'a', params: { x: 1 }, text: 'A en 1' },
    { locale: 'en', key: 'only', params: undefined, text: 'só pt' },
    { locale: 'en', key: 'missing.key', params: undefined, text: 'missing.key' },
    { locale: 'en', key: 'a', params: undefined, text: 'A en {x}' },
    { locale: 'en', key: 'a', params: { y: 2 }, text: 'A en {x}' },
    { locale: 'pt-BR', key: 'a', params: { x: 'b' }, text: 'A b' },
  ] as const)('t($key) in $locale', ({ locale, key, params, text }) => {
    expect(translate(catalogs, locale, key, params as Record<string, string | number> | undefined)).toBe(text);
  });

  it.each(['constructor', '__proto__', 'toString', 'hasOwnProperty', 'valueOf'])(
    'gives the key itself for %s, never an inherited member',
    (key) => {
      expect(translate(CATALOGS, 'en', key)).toBe(key);
      expect(translate(CATALOGS, 'pt-BR', key, { x: 1 })).toBe(key);
    },
  );

  it('fills page.session.expires only when given', () => {
    expect(translate(CATALOGS, 'pt-BR', 'page.session.expires', { when: 'X' })).toBe('Sessão de login válida até X.');
    expect(translate(CATALOGS, 'pt-BR', 'page.session.expires')).toBe('Sessão de login válida até {when}.');
  });

  it('picks the plural category of the current catalog only', () => {
    expect(plural(catalogs, 'en', 'n', 1)).toBe('one');
    expect(plural(catalogs, 'en', 'n', 3)).toBe('3 items');
    expect(plural(catalogs, 'en', 'n', 3, { count: 'três' })).toBe('três items');
    // es has no "m.one": falls to "m.other" of es, never pt-BR's "m.one".
    expect(plural(catalogs, 'es', 'm', 1)).toBe('1 es');
  });
});

describe('formatters', () => {
  it('formats money in minor units with the currency digits', () => {
    expect(formatMoney('pt-BR', 1990, 'BRL').replace(/\s/g, ' ')).toBe('R$ 19,90');
    expect(formatMoney('en', 1990, 'BRL')).toBe('R$19.90');
    expect(formatMoney('en', 500, 'JPY')).toBe('¥500');
    expect(formatMoney('en', 1234, 'KWD').replace(/\s/g, ' ')).toBe('KWD 1.234');
    for (const bad of [19.9, Number.NaN, 2 ** 53, Infinity]) {
      expect(() => formatMoney('en', bad, 'BRL')).toThrow(new RangeError('valor deve ser inteiro em unidade mínima'));
    }
  });

  it.each([
    { amount: 9007199254740991, currency: 'BRL', text: 'R$90,071,992,547,409.91' },
    { amount: -9007199254740991, currency: 'BRL', text: '-R$90,071,992,547,409.91' },
    { amount: 7205759403792793, currency: 'BRL', text: 'R$72,057,594,037,927.93' },
    { amount: 8153834441911559, currency: 'USD', text: '$81,538,344,419,115.59' },
    { amount: -5, currency: 'BRL', text: '-R$0.05' },
    { amount: 0, currency: 'BRL', text: 'R$0.00' },
    { amount: 9007199254740991, currency: 'JPY', text: '¥9,007,199,254,740,991' },
    { amount: 9007199254740991, currency: 'KWD', text: 'KWD 9,007,199,254,740.991' },
  ])('formats $amount $currency exactly', ({ amount, currency, text }) => {
    expect(formatMoney('en', amount, currency).replace(/\s/g, ' ')).toBe(text);
  });

  it('formats dates with medium date and short time, and refuses invalid ones', () => {
    const iso = '2026-03-04T05:06:00Z';
    expect(formatDateTime('en', iso, { timeZone: 'UTC' })).toBe('Mar 4, 2026, 5:06 AM');
    expect(formatDateTime('pt-BR', Date.parse(iso), { timeZone: 'UTC' })).toBe('4 de mar. de 2026, 05:06');
    expect(formatDateTime('en', iso, { timeZone: 'UTC', dateStyle: 'short' })).toBe('3/4/26, 5:06 AM');
    expect(() => formatDateTime('en', 'abc')).toThrow(new RangeError('data inválida: abc'));
    expect(() => formatDateTime('en', '')).toThrow(new RangeError('data inválida: '));
    // The engine would read these; the service never sends them.
    expect(() => formatDateTime('en', '2026-03-04T05:06:00')).toThrow(new RangeError('data inválida: 2026-03-04T05:06:00'));
    expect(() => formatDateTime('en', '2026-02-30T05:06:00Z')).toThrow(RangeError);
    expect(() => formatDateTime('en', 'March 4, 2026')).toThrow(RangeError);
  });

  it('formats numbers with the locale separators', () => {
    expect(formatNumber('pt-BR', 1234.5)).toBe('1.234,5');
    expect(formatNumber('en', 1234.5)).toBe('1,234.5');
  });
});
