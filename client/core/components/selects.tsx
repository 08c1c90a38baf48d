import { useEffect, useId } from 'preact/hooks';
import { LOCALES, isLocale, type Locale } from '../locales';
import { usePreference, writePreference } from '../preferences';
import { THEMES, applyTheme, normalizeTheme, type Theme } from '../theme';

export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  'pt-BR': 'Português (Brasil)',
  en: 'English',
  es: 'Español',
};

export function LanguageSelect({ label, current, onChange }: { label: string; current: Locale; onChange: (l: Locale) => void }) {
  const id = `vd-language-${useId()}`;
  return (
    <span class="vd-select-wrap">
      <label class="vd-visually-hidden" for={id}>
        {label}
      </label>
      <select
        id={id}
        class="vd-select"
        value={current}
        onChange={(e) => {
          const value = e.currentTarget.value;
          if (isLocale(value)) onChange(value);
        }}
      >
        {LOCALES.map((locale) => (
          <option key={locale} value={locale} lang={locale}>
            {LOCALE_NAMES[locale]}
          </option>
        ))}
      </select>
    </span>
  );
}

export function ThemeSelect({ label, names }: { label: string; names: Readonly<Record<Theme, string>> }) {
  const id = `vd-theme-${useId()}`;
  const theme = normalizeTheme(usePreference('vd-theme'));
  useEffect(() => applyTheme(theme), [theme]);
  return (
    <span class="vd-select-wrap">
      <label class="vd-visually-hidden" for={id}>
        {label}
      </label>
      <select
        id={id}
        class="vd-select"
        value={theme}
        onChange={(e) => writePreference('vd-theme', normalizeTheme(e.currentTarget.value))}
      >
        {THEMES.map((t) => (
          <option key={t} value={t}>
            {names[t]}
          </option>
        ))}
      </select>
    </span>
  );
}
