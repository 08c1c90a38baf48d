// Service environments and their origins. Every remote origin derives from the
// one service domain below, and so does the application identifier.
export const SERVICE_DOMAIN = 'vorna.com.br';

export const ENVIRONMENTS = ['local', 'dev', 'homologacao', 'producao'] as const;
export type Environment = (typeof ENVIRONMENTS)[number];

export interface Origins {
  site: string;
  app: string;
  gestao: string;
  /** HTTPS for REST, WSS on the same host for signaling; absent for `local`. */
  api?: string;
}

const BASE_DOMAIN: Record<Exclude<Environment, 'local'>, string> = {
  producao: SERVICE_DOMAIN,
  homologacao: `homologacao.${SERVICE_DOMAIN}`,
  dev: `dev.${SERVICE_DOMAIN}`,
};

/** Reverse-DNS name of the desktop application; also names its profile folder. */
export const APPLICATION_ID = `${SERVICE_DOMAIN.split('.').reverse().join('.')}.desk`;

export function isEnvironment(name: unknown): name is Environment {
  return typeof name === 'string' && (ENVIRONMENTS as readonly string[]).includes(name);
}

export function resolveEnvironment(name: string | undefined): Environment {
  return isEnvironment(name) ? name : 'producao';
}

export function originsOf(env: Environment): Origins {
  if (env === 'local') {
    return {
      site: 'http://localhost:5173',
      app: 'http://localhost:5174',
      gestao: 'http://localhost:5175',
    };
  }
  const base = BASE_DOMAIN[env];
  return {
    site: `https://${base}`,
    app: `https://app.${base}`,
    gestao: `https://gestao.${base}`,
    api: `https://api.${base}`,
  };
}

/** The API origins the desktop policy allows, in the order production, homologation, development. */
export const REMOTE_API_ORIGINS: readonly string[] = (['producao', 'homologacao', 'dev'] as const).map(
  (env) => originsOf(env).api as string,
);
