// The error types of the remote-session clients: one per protocol layer.
// Callers branch on the type or its `code`, never on the message text.
import type { EndReason } from './f5-schema';

/** A failure of the session API (F2). */
export class F2Error extends Error {
  readonly status: number;
  /** The answer's `code` when it carried one as a text. */
  readonly code: string | undefined;
  /**
   * The reconnecting signaling client gives up on these: the statuses 401, 403,
   * 404 and 409, and answers that asking again cannot mend.
   */
  readonly terminal: boolean;

  /**
   * `message` is left out for status answers: it is then the code, or `http_{status}`.
   * `terminal` overrides the status's own for a failure of the answer's content.
   */
  constructor(status: number, code?: string, message?: string, terminal?: boolean) {
    super(message ?? code ?? `http_${status}`);
    this.name = 'F2Error';
    this.status = status;
    this.code = code;
    this.terminal =
      terminal ?? (status === 401 || status === 403 || status === 404 || status === 409);
  }
}

/** A failure of the relay-credential API (F7); `status` is absent when no answer came. */
export class TurnError extends Error {
  readonly status: number | undefined;

  constructor(status: number | undefined, message: string) {
    super(message);
    this.name = 'TurnError';
    this.status = status;
  }
}

export type F5Code =
  'protocol' | 'rejected' | 'superseded' | 'version_rejected' | 'closed' | 'config';

/** A failure of the signaling channel (F5); the subclasses name the cases the client loop tells apart. */
export abstract class F5Error extends Error {
  abstract readonly code: F5Code;
}

/** A frame or message breaks the format or the handshake order; the message names the check. */
export class F5ProtocolError extends F5Error {
  readonly code = 'protocol';

  constructor(message: string) {
    super(message);
    this.name = 'F5ProtocolError';
  }
}

export class F5Rejected extends F5Error {
  readonly code = 'rejected';

  constructor() {
    super('autenticação F5 recusada');
    this.name = 'F5Rejected';
  }
}

export class F5Superseded extends F5Error {
  readonly code = 'superseded';

  constructor() {
    super('conexão substituída por outra');
    this.name = 'F5Superseded';
  }
}

export class F5VersionRejected extends F5Error {
  readonly code = 'version_rejected';

  constructor() {
    super('versão de protocolo recusada');
    this.name = 'F5VersionRejected';
  }
}

export class F5Closed extends F5Error {
  readonly code = 'closed';
  readonly closeCode: number;

  constructor(closeCode: number) {
    super(`fechada pelo servidor (código ${closeCode})`);
    this.name = 'F5Closed';
    this.closeCode = closeCode;
  }
}

export class F5ConfigError extends F5Error {
  readonly code = 'config';

  constructor() {
    super('URL de sinalização fora do contrato');
    this.name = 'F5ConfigError';
  }
}

/**
 * A failure of the peer connection or of the data-channel formats: `fingerprint` for
 * an SDP whose DTLS fingerprint cannot be used, `no_offer` for a fingerprint asked for
 * before the offer, `encoding` for a control message outside its ranges.
 */
export type PeerCode = 'fingerprint' | 'no_offer' | 'encoding';

export class PeerError extends Error {
  readonly code: PeerCode;

  constructor(code: PeerCode, message: string) {
    super(message);
    this.name = 'PeerError';
    this.code = code;
  }
}

/** Who or what ended a remote session, as the screen and the session's caller see it. */
export type SessionEndReason =
  | { kind: 'local'; reason: EndReason }
  | { kind: 'remote'; reason: EndReason }
  | { kind: 'superseded' }
  | { kind: 'signaling_lost'; message: string };

/**
 * Ends a session's event loop. `diagnostic` names the failed check; it stays
 * with the session's record for diagnosis, never on the screen.
 */
export class SessionEnd extends Error {
  readonly reason: SessionEndReason;
  readonly diagnostic: string | undefined;

  constructor(reason: SessionEndReason, diagnostic?: string) {
    super(diagnostic ?? reason.kind);
    this.name = 'SessionEnd';
    this.reason = reason;
    this.diagnostic = diagnostic;
  }
}

export const endLocal = (reason: EndReason, diagnostic?: string) =>
  new SessionEnd({ kind: 'local', reason }, diagnostic);

/** A remote session that could not be started; the message says why. */
export class SessionStartError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SessionStartError';
  }
}
