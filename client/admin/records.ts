// Records of the customer-account API as the screens read them. The service's
// answers are not checked member by member: a screen shows what it finds and
// the readers in answers.ts only refuse what no screen could use.

export type Presence = 'online' | 'offline' | 'unknown';
export type DeviceStatus = 'ativo' | 'pendente' | 'revogado';

export interface Device {
  device_id: string;
  nome?: string | null;
  so_versao?: string | null;
  presenca?: Presence | null;
  status: DeviceStatus;
  agente_versao?: string | null;
  fingerprint?: string | null;
}

export const ROLES = ['administrador', 'gestor', 'tecnico', 'visualizador'] as const;
export type Role = (typeof ROLES)[number];

export interface Member {
  member_id: string;
  nome?: string | null;
  email: string;
  perfil: Role;
  estado: 'ativo' | 'desligado';
  mfa_ativo: boolean;
}

export interface Invitation {
  invitation_id: string;
  email: string;
  perfil: Role;
  estado: 'pendente' | 'aceito' | 'expirado' | 'revogado';
  expira_em: string;
}

export interface SessionRecord {
  session_id: string;
  iniciada_em: string;
  encerrada_em?: string | null;
  operador?: { member_id: string; nome?: string | null } | null;
  modalidade?: string;
  device_id?: string | null;
  estado?: string;
  duracao_s?: number | null;
}

/** One page of a list; `nextCursor` is null on the last page. */
export interface Page<T> {
  items: T[];
  nextCursor: string | null;
}

/** An unpaged list answer. */
export interface ItemList<T> {
  items: T[];
}

export interface PairingLookup {
  kid: string;
  fingerprint: string;
}

/** Null where the answer held no text for the member. */
export interface PairingConfirmation {
  device_id: string | null;
  aceite_ate: string | null;
}

export interface PairingRecord {
  code: string;
  kid: string;
  nome?: string;
}

export interface InvitationRecord {
  email: string;
  perfil: Role;
}

export interface SessionQuery {
  /** Running sessions only. */
  ativas?: boolean;
  cursor?: string | null;
}
