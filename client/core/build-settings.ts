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

export class BuildSettingsError extends Error {
  override name = 'BuildSettingsError';
}

// stun(s):host[:port] (RFC 7064): a host name, an IPv4 address or a bracketed
// IPv6 address; no user info, path, query or fragment.
const LABEL = '[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?';
const STUN_URL = new RegExp(`^stuns?:(?:${LABEL}(?:\\.${LABEL})*|\\[[0-9A-Fa-f:.]+\\])(?::(\\d{1,5}))?$`);

function isStunUrl(entry: string): boolean {
  const match = STUN_URL.exec(entry);
  if (!match) return false;
  const port = match[1] === undefined ? undefined : Number(match[1]);
  return port === undefined || (port >= 1 && port <= 65535);
}

/**
 * Checks the settings when the client is built, so that a typo fails the build
 * instead of every remote session at run time. Returns the warnings to print;
 * throws `BuildSettingsError` naming the setting for what cannot be meant.
 */
export function checkBuildSettings(settings: BuildSettings): string[] {
  const warnings: string[] = [];
  const origin = settings.VORNA_API_ORIGIN;
  if (resolveEnvironment(settings.VORNA_ENV) === 'local' && origin !== undefined) {
    if (isHttpsOrigin(origin)) {
      let parsed: string | undefined;
      try {
        parsed = new URL(origin).origin;
      } catch {
        parsed = undefined;
      }
      if (parsed !== origin) {
        throw new BuildSettingsError(
          `VORNA_API_ORIGIN must be an origin such as https://api.example:8443, got ${JSON.stringify(origin)}`,
        );
      }
    } else {
      warnings.push(`VORNA_API_ORIGIN ${JSON.stringify(origin)} is not https: remote sessions and the customer-account API will be unavailable`);
    }
  }
  for (const entry of (settings.VORNA_STUN ?? '').split(',').map((e) => e.trim())) {
    if (entry === '') continue;
    if (/^stuns?:/.test(entry)) {
      if (!isStunUrl(entry)) {
        throw new BuildSettingsError(`VORNA_STUN entry ${JSON.stringify(entry)} must be stun:host[:port] or stuns:host[:port]`);
      }
    } else {
      warnings.push(`VORNA_STUN entry ${JSON.stringify(entry)} is not a stun: or stuns: URL and is dropped`);
    }
  }
  return warnings;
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
