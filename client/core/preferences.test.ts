import { afterEach, describe, expect, it, vi } from 'vitest';
import { initialLocale } from './locale-preference';
import { PREFERENCE_EVENT, readPreference, subscribePreferences, writePreference } from './preferences';
import { applyTheme, normalizeTheme } from './theme';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('preference store', () => {
  it('announces every write, and other windows through the storage event', () => {
    const seen = vi.fn();
    const keys: string[] = [];
    const onEvent = (e: Event) => keys.push((e as CustomEvent<string>).detail);
    window.addEventListener(PREFERENCE_EVENT, onEvent);
    const stop = subscribePreferences(seen);
    writePreference('vd-theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vd-theme' }));
    stop();
    writePreference('vd-theme', 'light');
    window.removeEventListener(PREFERENCE_EVENT, onEvent);
    expect(seen).toHaveBeenCalledTimes(2);
    expect(keys).toEqual(['vd-theme', 'vd-theme']);
    expect(readPreference('vd-theme')).toBe('light');
  });

  it('reads nothing when storage fails, yet keeps the choice for this page and still announces it', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readPreference('vd-locale')).toBeNull();
    const seen = vi.fn();
    const stop = subscribePreferences(seen);
    writePreference('vd-locale', 'es');
    stop();
    expect(seen).toHaveBeenCalledTimes(1);
    expect(readPreference('vd-locale')).toBe('es');
  });
});

describe('initial locale', () => {
  it.each([
    { stored: 'en', languages: ['es-ES'], locale: 'en' },
    { stored: 'EN', languages: ['es-ES'], locale: 'es' },
    { stored: 'pt', languages: ['en-US'], locale: 'en' },
    { stored: null, languages: null, locale: 'pt-BR' },
    { stored: null, languages: [], locale: 'pt-BR' },
  ])('stored $stored, languages $languages → $locale', ({ stored, languages, locale }) => {
    expect(initialLocale(stored, languages)).toBe(locale);
  });
});

describe('theme', () => {
  it.each([
    { value: 'dark', theme: 'dark', attribute: 'dark' },
    { value: 'light', theme: 'light', attribute: 'light' },
    { value: 'system', theme: 'system', attribute: null },
    { value: 'Dark', theme: 'system', attribute: null },
    { value: null, theme: 'system', attribute: null },
  ])('$value → $theme', ({ value, theme, attribute }) => {
    const root = document.createElement('html');
    root.setAttribute('data-theme', 'dark');
    expect(normalizeTheme(value)).toBe(theme);
    applyTheme(normalizeTheme(value), root);
    expect(root.getAttribute('data-theme')).toBe(attribute);
  });
});
