// The root element carries the locale (`lang`, which the API clients send as
// Accept-Language) and the theme (`data-theme`, which picks the palette). Both
// are set before the first render and at once on every change, never in a
// later effect: a page's first request would go out in the old language and
// the old palette would flash.
import type { Locale } from './locales';
import { readPreference, subscribePreferences } from './preferences';
import { applyTheme, normalizeTheme } from './theme';

export function applyLocale(locale: Locale, root: HTMLElement = document.documentElement): void {
  root.lang = locale;
}

/** Applies the stored theme now and on every change, here or in another window; returns the unsubscribe. */
export function followTheme(root: HTMLElement = document.documentElement): () => void {
  const apply = () => applyTheme(normalizeTheme(readPreference('vd-theme')), root);
  apply();
  return subscribePreferences(apply);
}
