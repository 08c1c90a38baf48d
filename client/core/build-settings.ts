// Build-time settings: read by the build from its environment, compiled into the
// client, never read at run time.
import { APPLICATION_ID, REMOTE_API_ORIGINS, resolveEnvironment } from './environments.ts';

export interface BuildSettings {
  VORNA_ENV?: string;
  VORNA_API_ORIGIN?: string;
  VORNA_AUTHZ_ROOT?: string;
  VORNA_STUN?: string;
  VORNA_FORCE_RELAY?: string;
  mode: 'desktop';
  basePath: '/';
}

const NAMES = [
  'VORNA_ENV',
  'VORNA_API_ORIGIN',
  'VORNA_AUTHZ_ROOT',
  'VORNA_STUN',
  'VORNA_FORCE_RELAY',
] as const;

export function readBuildSettings(env: Record<string, string | undefined>): BuildSettings {
  const settings: BuildSettings = { mode: 'desktop', basePath: '/' };
  for (const name of NAMES) {
    const value = env[name];
    if (value !== undefined) settings[name] = value;
  }
  return settings;
}

export function isHttpsOrigin(text: string | undefined): text is string {
  return text !== undefined && text.startsWith('https://');
}

/**
 * What the desktop host needs of the same settings: its policy allows the three
 * remote API origins, and a local build also the configured https API origin.
 */
export function hostSettings(settings: BuildSettings): {
  environment: string;
  applicationId: string;
  policyApiOrigins: string[];
} {
  const environment = resolveEnvironment(settings.VORNA_ENV);
  const origins = [...REMOTE_API_ORIGINS];
  const local = settings.VORNA_API_ORIGIN;
  if (environment === 'local' && isHttpsOrigin(local)) origins.push(new URL(local).origin);
  // A local build keeps its browser profile (preferences, operator key) apart
  // from the installed application's.
  const applicationId = environment === 'local' ? `${APPLICATION_ID}.local` : APPLICATION_ID;
  return { environment, applicationId, policyApiOrigins: origins };
}
