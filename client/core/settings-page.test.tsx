import { render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { AuthProvider, useAuth } from '../account/auth';
import type { AuthClient } from '../account/clients';
import { CATALOGS, I18nProvider } from './i18n';
import { SettingsPage } from './settings-page';

function SignIn() {
  const auth = useAuth();
  return (
    <>
      <output>{auth.status}</output>
      <button onClick={() => void auth.login('a@b.co', 'pw')}>sign in</button>
    </>
  );
}

function renderSignedIn(refreshExpiresAt: string) {
  const client = {
    login: async () => ({
      status: 'authenticated',
      access_token: 'a',
      refresh_token: 'r',
      expires_at: new Date(Date.now() + 3_600_000).toISOString(),
      refresh_expires_at: refreshExpiresAt,
    }),
  } as unknown as AuthClient;
  render(
    <I18nProvider catalogs={CATALOGS} locale="en">
      <AuthProvider client={client}>
        <SignIn />
        <SettingsPage />
      </AuthProvider>
    </I18nProvider>,
  );
  screen.getByText('sign in').click();
}

describe('settings page', () => {
  afterEach(() => document.body.replaceChildren());

  it('shows until when the sign-in session holds', async () => {
    renderSignedIn('2030-01-02T03:04:00Z');
    await waitFor(() => expect(screen.getByText(/^Sign-in session valid until .*2030/)).toBeTruthy());
  });

  it.each(['soon', '2030-01-02 03:04', '2030-02-30T00:00:00Z'])(
    'leaves the line out, not the page, for a refresh_expires_at of %j',
    async (value) => {
      renderSignedIn(value);
      await waitFor(() => expect(screen.getByRole('status').textContent).toBe('authenticated'));
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
      expect(screen.queryByText(/Sign-in session valid until/)).toBeNull();
    },
  );
});
