import { negotiateLocale } from './i18n/translate';
import { isLocale, type Locale } from './locales';
import { readPreference } from './preferences';

/** Stored choice, else the platform's preferred languages, else pt-BR. */
export function initialLocale(
  stored: string | null = readPreference('vd-locale'),
  languages: readonly string[] | null = globalThis.navigator?.languages ?? null,
): Locale {
  if (isLocale(stored)) return stored;
  return languages ? negotiateLocale(languages) : 'pt-BR';
}
