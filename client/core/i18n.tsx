// Localization state holder: the current locale and `t`. Lookup falls back from
// the current catalog to pt-BR, then to the key itself.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { isLocale, type Locale } from './locales';
import { CATALOGS } from './messages';
import { strictContext } from './strict-context';

export type Params = Record<string, string | number>;

export interface I18nValue {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  t: (key: string, params?: Params) => string;
}

const [I18nContext, useI18nValue] = strictContext<I18nValue>('I18nProvider', 'useI18n');
export const useI18n = useI18nValue;

export const LOCALE_KEY = 'vd-locale';

export function translate(locale: Locale, key: string, params?: Params): string {
  const text = CATALOGS[locale][key] ?? CATALOGS['pt-BR'][key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

/** The first preferred language the client speaks, by full tag then by language. */
export function negotiateLocale(preferred: readonly string[]): Locale | undefined {
  for (const tag of preferred) {
    if (isLocale(tag)) return tag;
    const language = tag.toLowerCase().split('-')[0];
    if (language === 'pt') return 'pt-BR';
    if (isLocale(language)) return language;
  }
  return undefined;
}

function readStoredLocale(): Locale | undefined {
  try {
    const stored = window.localStorage.getItem(LOCALE_KEY);
    return isLocale(stored) ? stored : undefined;
  } catch {
    return undefined;
  }
}

export function initialLocale(): Locale {
  const languages = typeof navigator === 'undefined' ? undefined : navigator.languages;
  return readStoredLocale() ?? (languages ? negotiateLocale(languages) : undefined) ?? 'pt-BR';
}

export function I18nProvider({ initial, children }: { initial: Locale; children: ComponentChildren }) {
  const [locale, setLocaleState] = useState<Locale>(initial);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const value = useMemo<I18nValue>(
    () => ({
      locale,
      setLocale: (next) => {
        setLocaleState(next);
        try {
          window.localStorage.setItem(LOCALE_KEY, next);
        } catch {
          // Storage may be unavailable; the choice still holds for this page.
        }
      },
      t: (key, params) => translate(locale, key, params),
    }),
    [locale],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}
