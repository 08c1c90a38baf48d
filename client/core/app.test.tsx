import { render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountClient, AuthClient } from '../account/clients';
import { TenantApi } from '../admin/tenant-api';
import { RemoteServices } from '../remote/services';
import { App } from './app';
import { applyLocale, followTheme } from './document-settings';
import { writePreference } from './preferences';

const root = document.documentElement;

function renderApp() {
  const fetch = vi.fn(async () => new Response('{}', { status: 200 }));
  const options = { locale: () => 'pt-BR' as const, fetch };
  render(
    <App
      locale="pt-BR"
      services={{
        auth: new AuthClient(options),
        account: new AccountClient(options),
        tenant: new TenantApi(undefined, () => 'pt-BR'),
        remote: new RemoteServices({ iceServers: [], forceRelay: false }),
      }}
    />,
  );
}

// A change event straight from the control, outside the test library's act():
// what the document shows must already hold when the event returns.
function choose(label: string, value: string) {
  const select = screen.getByLabelText(label) as HTMLSelectElement;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

describe('document language and theme', () => {
  let unfollow: () => void = () => {};
  beforeEach(() => {
    window.history.replaceState(null, '', '/login');
    localStorage.clear();
    root.removeAttribute('data-theme');
    applyLocale('pt-BR');
    unfollow = followTheme();
  });
  afterEach(() => {
    unfollow();
    document.body.replaceChildren();
  });

  it('sets lang at once when the language is chosen', () => {
    renderApp();
    choose('Idioma', 'es');
    expect(root.lang).toBe('es');
    expect(localStorage.getItem('vd-locale')).toBe('es');
  });

  it('sets data-theme at once when the theme is chosen', () => {
    renderApp();
    choose('Tema', 'dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    choose('Tema', 'system');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('follows the stored theme from the start, and changes made in another window', () => {
    unfollow();
    localStorage.setItem('vd-theme', 'light');
    unfollow = followTheme();
    expect(root.getAttribute('data-theme')).toBe('light');
    localStorage.setItem('vd-theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vd-theme' }));
    expect(root.getAttribute('data-theme')).toBe('dark');
    unfollow();
    writePreference('vd-theme', 'light');
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});
