// Localization state holder: offers `t`, `plural` and the formatters of the
// current locale. The locale itself lives in the application root.
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import type { Locale } from '../locales';
import { strictContext } from '../strict-context';
import type { CatalogSet } from './catalog-types';
import {
  formatDateTime,
  formatMoney,
  formatNumber,
  plural,
  translate,
  type DateTimeOptions,
  type Params,
} from './translate';

export interface I18nValue {
  locale: Locale;
  t: (key: string, params?: Params) => string;
  plural: (key: string, count: number, params?: Params) => string;
  formatDateTime: (value: string | number, options?: DateTimeOptions) => string;
  formatMoney: (amount: number, currency: string) => string;
  formatNumber: (value: number) => string;
  /** Makes another locale current (the frame's language choice). */
  setLocale: (locale: Locale) => void;
}

const [I18nContext, useI18nValue] = strictContext<I18nValue>('I18nProvider', 'useI18n');
export const useI18n = useI18nValue;

interface Props {
  catalogs: CatalogSet;
  locale: Locale;
  onLocaleChange?: (locale: Locale) => void;
  children: ComponentChildren;
}

export function I18nProvider({ catalogs, locale, onLocaleChange, children }: Props) {
  const value = useMemo<I18nValue>(
    () => ({
      locale,
      t: (key, params) => translate(catalogs, locale, key, params),
      plural: (key, count, params) => plural(catalogs, locale, key, count, params),
      formatDateTime: (value, options) => formatDateTime(locale, value, options),
      formatMoney: (amount, currency) => formatMoney(locale, amount, currency),
      formatNumber: (value) => formatNumber(locale, value),
      setLocale: (next) => onLocaleChange?.(next),
    }),
    [catalogs, locale, onLocaleChange],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}
