// The route table and the navigation entries.
import type { ComponentType } from 'preact';
import { LoginPage } from '../account/login-page';
import { SignupPage } from '../account/signup-page';
import { VerifyEmailPage } from '../account/verify-email-page';
import { DevicesPage } from '../admin/devices-page';
import { PairingPage } from '../admin/pairing-page';
import { SessionsPage } from '../admin/sessions-page';
import { TeamPage } from '../admin/team-page';
import { QuickSupportPage } from '../remote/quick-support-page';
import { SessionPage } from '../remote/session-page';
import type { IconName } from './icons';
import { SettingsPage } from './settings-page';

export interface Route {
  path: string;
  page: ComponentType;
  guarded: boolean;
}

export const ROUTES: readonly Route[] = [
  { path: '/login', page: LoginPage, guarded: false },
  { path: '/cadastro', page: SignupPage, guarded: false },
  { path: '/verificar-email', page: VerifyEmailPage, guarded: false },
  { path: '/dispositivos/parear', page: PairingPage, guarded: true },
  { path: '/', page: DevicesPage, guarded: true },
  { path: '/dispositivos', page: DevicesPage, guarded: true },
  { path: '/quick-support', page: QuickSupportPage, guarded: true },
  { path: '/sessoes', page: SessionsPage, guarded: true },
  { path: '/sessao', page: SessionPage, guarded: true },
  { path: '/equipe', page: TeamPage, guarded: true },
  { path: '/configuracoes', page: SettingsPage, guarded: true },
];

export interface NavEntry {
  path: string;
  labelKey: string;
  titleKey: string;
  icon: IconName;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { path: '/dispositivos', labelKey: 'nav.devices', titleKey: 'page.devices.title', icon: 'monitor' },
  { path: '/quick-support', labelKey: 'nav.quickSupport', titleKey: 'qs.title', icon: 'bolt' },
  { path: '/sessoes', labelKey: 'nav.sessions', titleKey: 'page.sessions.title', icon: 'clock' },
  { path: '/sessao', labelKey: 'nav.remote', titleKey: 'remote.session.title', icon: 'monitorPlay' },
  { path: '/equipe', labelKey: 'nav.team', titleKey: 'team.title', icon: 'people' },
  { path: '/configuracoes', labelKey: 'nav.settings', titleKey: 'page.settings.title', icon: 'gear' },
];

/** Entries shown now: none while signed out; /sessao only with a session record. */
export function visibleEntries(authenticated: boolean, remoteActive: boolean): readonly NavEntry[] {
  if (!authenticated) return [];
  return NAV_ENTRIES.filter((entry) => entry.path !== '/sessao' || remoteActive);
}
