// Pure localization rules: negotiation, lookup with fallbacks, parameters,
// plurals and the formatters (the engine's CLDR data through Intl).
import { parseDateTime } from '../datetime';
import { LOCALES, type Locale } from '../locales';
import type { CatalogSet } from './catalog-types';

export type Params = Readonly<Record<string, string | number>>;

export interface DateTimeOptions {
  dateStyle?: Intl.DateTimeFormatOptions['dateStyle'];
  timeStyle?: Intl.DateTimeFormatOptions['timeStyle'];
  timeZone?: string;
}

const primary = (tag: string) => tag.split('-')[0]!;

/** The first preferred language the client speaks, else pt-BR. */
export function negotiateLocale(preferred: readonly string[]): Locale {
  for (const entry of preferred) {
    const tag = entry.split(';')[0]!.trim().toLowerCase();
    if (tag === '') continue;
    const exact = LOCALES.find((locale) => locale.toLowerCase() === tag);
    if (exact) return exact;
    const byLanguage = LOCALES.find((locale) => primary(locale.toLowerCase()) === primary(tag));
    if (byLanguage) return byLanguage;
  }
  return 'pt-BR';
}

export function interpolate(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

// Keys come from outside too (codes of the service): only a catalog's own
// entries count, never what its prototype inherits ("constructor").
const own = (catalog: Readonly<Record<string, string>>, key: string) =>
  Object.hasOwn(catalog, key) ? catalog[key] : undefined;

export function translate(catalogs: CatalogSet, locale: Locale, key: string, params?: Params): string {
  const text = own(catalogs[locale], key) ?? own(catalogs['pt-BR'], key) ?? key;
  return interpolate(text, params);
}

export function plural(
  catalogs: CatalogSet,
  locale: Locale,
  key: string,
  count: number,
  params?: Params,
): string {
  const category = new Intl.PluralRules(locale).select(count);
  const own = `${key}.${category}`;
  const chosen = Object.hasOwn(catalogs[locale], own) ? own : `${key}.other`;
  return translate(catalogs, locale, chosen, { count, ...params });
}

export function formatDateTime(locale: Locale, value: string | number, options: DateTimeOptions = {}): string {
  const date = new Date(parseDateTime(value));
  return new Intl.DateTimeFormat(locale, {
    dateStyle: options.dateStyle ?? 'medium',
    timeStyle: options.timeStyle ?? 'short',
    ...(options.timeZone === undefined ? {} : { timeZone: options.timeZone }),
  }).format(date);
}

export function formatMoney(locale: Locale, amount: number, currency: string): string {
  if (!Number.isSafeInteger(amount)) throw new RangeError('valor deve ser inteiro em unidade mínima');
  const format = new Intl.NumberFormat(locale, { style: 'currency', currency });
  const digits = format.resolvedOptions().maximumFractionDigits ?? 2;
  return format.format(minorUnitsToDecimal(amount, digits));
}

/**
 * The amount as an exact decimal text: dividing the number instead would round
 * large amounts to the nearest double (9007199254740991 cents to ….90).
 */
export function minorUnitsToDecimal(amount: number, digits: number): `${number}` {
  const sign = amount < 0 ? '-' : '';
  const units = String(Math.abs(amount)).padStart(digits + 1, '0');
  const text = digits === 0 ? units : `${units.slice(0, -digits)}.${units.slice(-digits)}`;
  return `${sign}${text}` as `${number}`;
}

export function formatNumber(locale: Locale, value: number): string {
  return new Intl.NumberFormat(locale).format(value);
}
