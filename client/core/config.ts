// Turns the build-time settings into the remote-session configuration and the
// options of the account clients.
import { base64urlDecodeExact } from '../signing';
import { isHttpsOrigin, type BuildSettings } from './build-settings';
import { originsOf, resolveEnvironment, type Environment } from './environments';
import { isLocale, type Locale } from './locales';

export interface IceServer {
  urls: string[];
}

export interface RemoteConfig {
  apiOrigin?: string;
  authzRoot?: Uint8Array;
  iceServers: IceServer[];
  forceRelay: boolean;
}

export interface ClientOptions {
  /** Absent: the clients address paths relative to the page's own origin. */
  baseUrl?: string;
  locale: () => Locale;
}

export function parseStun(setting: string | undefined): IceServer[] {
  const urls = (setting ?? '')
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => /^stuns?:/.test(entry));
  return urls.length > 0 ? [{ urls }] : [];
}

function decodeRoot(setting: string | undefined): Uint8Array | undefined {
  if (setting === undefined) return undefined;
  try {
    return base64urlDecodeExact(setting, 32);
  } catch {
    return undefined;
  }
}

/** The API origin of the environment, or the configured one where it has none. */
export function remoteApiOrigin(env: Environment, settings: BuildSettings): string | undefined {
  const origin = originsOf(env).api ?? settings.VORNA_API_ORIGIN;
  return isHttpsOrigin(origin) ? origin : undefined;
}

export function assembleRemoteConfig(settings: BuildSettings): RemoteConfig {
  const env = resolveEnvironment(settings.VORNA_ENV);
  const config: RemoteConfig = {
    iceServers: parseStun(settings.VORNA_STUN),
    forceRelay: settings.VORNA_FORCE_RELAY === '1',
  };
  const apiOrigin = remoteApiOrigin(env, settings);
  if (apiOrigin !== undefined) config.apiOrigin = apiOrigin;
  const authzRoot = decodeRoot(settings.VORNA_AUTHZ_ROOT);
  if (authzRoot !== undefined) config.authzRoot = authzRoot;
  return config;
}

/** The document's language when it is a supported locale, else pt-BR. */
export function documentLocale(doc: Document | undefined = globalThis.document): Locale {
  const lang = doc?.documentElement.lang;
  return isLocale(lang) ? lang : 'pt-BR';
}

/**
 * The account clients use the environment's API origin. The local environment
 * has none; there the configured https origin serves, since the desktop host
 * answers only its embedded files on the page's own origin.
 */
export function clientOptions(
  env: Environment,
  settings: Pick<BuildSettings, 'VORNA_API_ORIGIN'> = {},
  locale: () => Locale = documentLocale,
): ClientOptions {
  const api = originsOf(env).api ?? (isHttpsOrigin(settings.VORNA_API_ORIGIN) ? settings.VORNA_API_ORIGIN : undefined);
  return api === undefined ? { locale } : { baseUrl: api, locale };
}
