import { screen } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { DevicesPage } from './devices-page';
import { PairingPage } from './pairing-page';
import { SessionsPage } from './sessions-page';
import { TeamPage } from './team-page';
import { fakeService, ok, renderSignedIn } from './test-support';

const PAGES: { name: string; Page: ComponentType; heading: string }[] = [
  { name: 'devices', Page: DevicesPage, heading: 'Dispositivos' },
  { name: 'pairing', Page: PairingPage, heading: 'Parear computador' },
  { name: 'team', Page: TeamPage, heading: 'Equipe' },
  { name: 'sessions', Page: SessionsPage, heading: 'Sessões' },
];

const CASES = [
  {
    when: 'without an API origin',
    available: false,
    withTenant: true,
    notice: 'A API do contratante não está configurada neste ambiente.',
  },
  {
    when: 'without an API origin or account',
    available: false,
    withTenant: false,
    notice: 'A API do contratante não está configurada neste ambiente.',
  },
  {
    when: 'without a selected account',
    available: true,
    withTenant: false,
    notice:
      'Nenhum contratante selecionado nesta sessão. Entre pelo convite do contratante ou selecione-o no login.',
  },
];

describe('availability of the administration pages', () => {
  afterEach(() => document.body.replaceChildren());

  it.each(PAGES.flatMap((page) => CASES.map((c) => ({ ...page, ...c }))))(
    '$name page $when shows only its notice and asks nothing',
    async ({ Page, heading, available, withTenant, notice }) => {
      const { fetch } = fakeService(() => ok({ items: [] }));
      await renderSignedIn(<Page />, { fetch, available, withTenant });
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
      expect(screen.getByRole('status').textContent).toBe(notice);
      expect(screen.queryByRole('table')).toBeNull();
      expect(screen.queryByRole('button')).toBeNull();
      expect(fetch).not.toHaveBeenCalled();
    },
  );
});
