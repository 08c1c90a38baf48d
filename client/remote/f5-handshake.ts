// The operator's side of the signaling handshake: hello, the server's
// challenge, the signed proof with the single-use token, and the server's ok.
import { sha256 } from '@noble/hashes/sha2.js';
import {
  base64urlDecodeExact,
  base64urlEncode,
  signOperatorAuthProof,
  type Signer,
} from '../signing';
import type { Clock } from './clock';
import {
  F5Closed,
  F5ProtocolError,
  F5Rejected,
  F5Superseded,
  F5VersionRejected,
  type F5Error,
} from './errors';
import type { SignalingConfig } from './f5-config';
import { HANDSHAKE_CAP, readFrame, writeMessage } from './f5-frames';
import { ERROR_SUPERSEDED, ERROR_VERSION_UNSUPPORTED, type SignalingMessage } from './f5-schema';
import { signalingAudience } from './f5-url';
import type { SignalingGrant } from './grant';
import {
  ABNORMAL_CLOSURE,
  F5_SUBPROTOCOL,
  POLICY_VIOLATION,
  SUPERSEDED_CLOSE,
  closeQuietly,
  detach,
  type SocketLike,
  type WebSocketCtor,
} from './f5-socket';

/** Who joins the session: its id, the operator id and the operator key. */
export interface F5Auth {
  sessionId: Uint8Array;
  operatorId: Uint8Array;
  key: Signer;
}

export interface F5Connection {
  socket: SocketLike;
  protocolVersion: number;
  /** The audience of signaling documents: the normalized origin of the signaling URL. */
  audience: string;
}

export interface HandshakeDeps {
  clock: Clock;
  WebSocket: WebSocketCtor;
  /** Aborting fails a running handshake and closes its connection. */
  signal?: AbortSignal;
}

type Stage = 'hello_ack' | 'challenge' | 'signing' | 'ok';

const protocol = (message: string) => new F5ProtocolError(message);

export function f5Handshake(
  config: SignalingConfig,
  grant: SignalingGrant,
  auth: F5Auth,
  deps: HandshakeDeps,
): Promise<F5Connection> {
  let audience: string;
  let token: Uint8Array;
  try {
    audience = signalingAudience(grant.url, auth.sessionId);
    token = grant.takeToken();
  } catch (e) {
    return Promise.reject(e);
  }
  const sessionText = base64urlEncode(auth.sessionId);

  return new Promise<F5Connection>((resolve, reject) => {
    let settled = false;
    let stage: Stage = 'hello_ack';
    let version = 0;
    let socket: SocketLike | undefined;
    let cancelTimer = () => {};

    const settle = () => {
      if (settled) return false;
      settled = true;
      cancelTimer();
      token.fill(0);
      deps.signal?.removeEventListener('abort', onAbort);
      return true;
    };
    const failWith = (error: F5Error | Error) => {
      if (!settle()) return;
      if (socket) closeQuietly(socket);
      reject(error);
    };
    const onAbort = () => failWith(protocol('handshake interrompido'));

    if (deps.signal?.aborted) return failWith(protocol('handshake interrompido'));
    deps.signal?.addEventListener('abort', onAbort);
    cancelTimer = deps.clock.after(config.handshakeTimeoutMs, () =>
      failWith(protocol('tempo esgotado no handshake F5')),
    );

    try {
      socket = new deps.WebSocket(grant.url, [F5_SUBPROTOCOL]);
    } catch {
      // A connection the platform refuses outright (for example by policy) counts as closed.
      return failWith(new F5Closed(ABNORMAL_CLOSURE));
    }
    const ws = socket;
    ws.binaryType = 'arraybuffer';

    const send = (message: SignalingMessage) => ws.send(writeMessage(message, HANDSHAKE_CAP));

    const onChallenge = async (message: SignalingMessage) => {
      if (message.type !== 'operator_auth_challenge')
        throw protocol('esperado operator_auth_challenge');
      if (message.session_id !== sessionText) throw protocol('desafio de outra sessão');
      stage = 'signing';
      const proof = await signOperatorAuthProof(
        {
          sessionId: auth.sessionId,
          serverNonce: base64urlDecodeExact(message.server_nonce, 32),
          tokenHash: sha256(token),
          audience,
          iat: deps.clock.unixSeconds(),
          operatorId: auth.operatorId,
          protocolVersion: version,
        },
        auth.key,
      );
      if (settled) return;
      send({ type: 'operator_auth', token: base64urlEncode(token), proof: base64urlEncode(proof) });
      token.fill(0);
      stage = 'ok';
    };

    const onMessage = (message: SignalingMessage) => {
      if (message.type === 'error') {
        if (message.code === ERROR_VERSION_UNSUPPORTED) throw new F5VersionRejected();
        if (message.code === ERROR_SUPERSEDED) throw new F5Superseded();
        throw protocol(`erro F5 na pré-autenticação: ${message.code}`);
      }
      switch (stage) {
        case 'hello_ack':
          if (message.type !== 'hello_ack') throw protocol('esperado hello_ack');
          if (
            message.protocol_version > config.protocolVersion ||
            message.protocol_version < config.minProtocolVersion
          ) {
            throw new F5VersionRejected();
          }
          version = message.protocol_version;
          stage = 'challenge';
          return;
        case 'challenge':
          onChallenge(message).catch(failWith);
          return;
        case 'signing':
        case 'ok':
          // Nothing may come between the challenge and the ok, not even the ok before the proof went out.
          if (
            stage === 'signing' ||
            message.type !== 'operator_auth_ok' ||
            message.session_id !== sessionText
          ) {
            throw protocol('esperado operator_auth_ok');
          }
          if (!settle()) return;
          detach(ws);
          resolve({ socket: ws, protocolVersion: version, audience });
      }
    };

    ws.onopen = () => {
      try {
        if (ws.protocol !== '' && ws.protocol !== F5_SUBPROTOCOL)
          throw protocol('subprotocolo inesperado');
        send({ type: 'hello', protocol_version: config.protocolVersion, role: 'operator' });
      } catch (e) {
        failWith(e as Error);
      }
    };
    ws.onmessage = (event) => {
      try {
        if (typeof event.data !== 'string') throw protocol('quadro binário');
        onMessage(readFrame(event.data, HANDSHAKE_CAP));
      } catch (e) {
        failWith(e as Error);
      }
    };
    ws.onclose = (event) => {
      if (event.code === POLICY_VIOLATION) failWith(new F5Rejected());
      else if (event.code === SUPERSEDED_CLOSE) failWith(new F5Superseded());
      else failWith(new F5Closed(event.code));
    };
    ws.onerror = () => {
      // the close event that follows says how it ended
    };
  });
}
