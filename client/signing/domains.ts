// The signing-domain registry and the external data that binds a signature to
// its domain, the signer's role and (for most domains) the receiving service.
import { encodeDeterministic } from './cbor';
import { ProtocolError } from './errors';

export interface DomainRow {
  label: string;
  roles: readonly string[];
  audience: boolean;
  decision: string;
}

export const DOMAINS = {
  SessionCtx: { label: 'vorna-desk/session-ctx/v1', roles: ['agent', 'operator'], audience: false, decision: 'D-089' },
  DeviceAuth: { label: 'vorna-desk/device-auth/v1', roles: ['device'], audience: true, decision: 'D-091' },
  DevicePairing: { label: 'vorna-desk/device-pairing/v1', roles: ['device'], audience: true, decision: 'D-091' },
  DevicePairingAccept: { label: 'vorna-desk/device-pairing-accept/v1', roles: ['device'], audience: true, decision: 'D-091 §9.1' },
  DeviceRotation: { label: 'vorna-desk/device-rotation/v1', roles: ['current-key', 'new-key'], audience: true, decision: 'D-091' },
  QsPakeResult: { label: 'vorna-desk/qs-pake-result/v1', roles: ['agent'], audience: true, decision: 'D-011' },
  SessionAuthz: { label: 'vorna-desk/session-authz/v1', roles: ['control-plane'], audience: true, decision: 'D-092' },
  QsPakeAuthz: { label: 'vorna-desk/qs-pake-authz/v1', roles: ['control-plane'], audience: true, decision: 'D-092' },
  OperatorKey: { label: 'vorna-desk/operator-key/v1', roles: ['operator'], audience: true, decision: 'D-093' },
  F5OperatorAuth: { label: 'vorna-desk/f5-operator-auth/v1', roles: ['operator'], audience: true, decision: 'D-094' },
  F5SignalingToken: { label: 'vorna-desk/f5-signaling-token/v1', roles: ['operator'], audience: true, decision: 'D-094' },
  AuthzKeys: { label: 'vorna-desk/authz-keys/v1', roles: ['root'], audience: false, decision: 'E-07 (PROVISÓRIO)' },
  UpdateManifest: { label: 'vorna-desk/update-manifest/v1', roles: ['release'], audience: false, decision: 'E-WIN-6' },
  QsInstance: { label: 'vorna-desk/qs-instance/v1', roles: ['qs-instance'], audience: true, decision: 'D-095' },
} as const satisfies Record<string, DomainRow>;

export type DomainKey = keyof typeof DOMAINS;

/** Labels of the same family that are not signing domains. */
export const LABELS = {
  Transcript: 'vorna-desk/transcript/v1',
  QsPake: 'vorna-desk/qs-pake/v1',
  QsPakeSid: 'vorna-desk/qs-pake-sid/v1',
  QsPakeConfirm: 'vorna-desk/qs-pake-confirm/v1',
} as const;

const aad = (message: string) => new ProtocolError('aad', message);

/** https://host[:port], lower-case host name, no default port, nothing else. */
const CANONICAL_AUDIENCE = /^https:\/\/[a-z0-9.-]+(:[1-9][0-9]{0,4})?$/;

export function isCanonicalAudience(audience: string): boolean {
  return CANONICAL_AUDIENCE.test(audience);
}

/** The audience of a service URL: WHATWG parsing, https or wss, no credentials. */
export function normalizeAudience(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw aad('URL inválida para audiência');
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'wss:') || url.username !== '' || url.password !== '') {
    throw aad('audiência exige https/wss sem credenciais');
  }
  const port = url.port === '443' ? '' : url.port;
  return `https://${url.hostname.toLowerCase()}${port ? `:${port}` : ''}`;
}

export function externalAad(domainLabel: string, role: string, audience?: string): Uint8Array {
  const row = Object.values(DOMAINS).find((d) => d.label === domainLabel) as DomainRow | undefined;
  if (!row) throw aad('domínio desconhecido');
  if (!row.roles.includes(role)) throw aad('papel não registrado para o domínio');
  if (row.audience) {
    if (audience === undefined || !isCanonicalAudience(audience)) throw aad('audiência ausente ou não canônica');
    return encodeDeterministic([domainLabel, role, audience]);
  }
  if (audience !== undefined) throw aad('domínio sem audiência no external_aad');
  return encodeDeterministic([domainLabel, role]);
}
