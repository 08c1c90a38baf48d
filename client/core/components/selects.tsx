import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { LOCALES, isLocale, type Locale } from '../locales';
import { usePreference, writePreference } from '../preferences';
import { THEMES, normalizeTheme, type Theme } from '../theme';

export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  'pt-BR': 'Português (Brasil)',
  en: 'English',
  es: 'Español',
};

/** A select of the title bar whose label is read out but not shown. */
function ToolSelect(props: { label: string; value: string; onChange: (value: string) => void; children: ComponentChildren }) {
  const id = `vd-select-${useId()}`;
  return (
    <span class="vd-select-wrap">
      <label class="vd-visually-hidden" for={id}>
        {props.label}
      </label>
      <select id={id} class="vd-select" value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.children}
      </select>
    </span>
  );
}

export function LanguageSelect({ label, current, onChange }: { label: string; current: Locale; onChange: (l: Locale) => void }) {
  return (
    <ToolSelect label={label} value={current} onChange={(value) => isLocale(value) && onChange(value)}>
      {LOCALES.map((locale) => (
        <option key={locale} value={locale} lang={locale}>
          {LOCALE_NAMES[locale]}
        </option>
      ))}
    </ToolSelect>
  );
}

export function ThemeSelect({ label, names }: { label: string; names: Readonly<Record<Theme, string>> }) {
  // The document follows the stored theme on its own (followTheme).
  const theme = normalizeTheme(usePreference('vd-theme'));
  return (
    <ToolSelect label={label} value={theme} onChange={(value) => writePreference('vd-theme', normalizeTheme(value))}>
      {THEMES.map((t) => (
        <option key={t} value={t}>
          {names[t]}
        </option>
      ))}
    </ToolSelect>
  );
}
