// Test support for the orchestrator: valid documents for one session that a
// test changes one field of, and fakes of the peer connection, the control
// codec, signaling and relay credentials.
import {
  AuthzKeyDirectory,
  base64urlEncode,
  decodeSessionAuthz,
  encodeDeterministic,
  keyId,
  signSessionContext,
  transcriptHash,
  type CborValue,
  type SessionAuthz,
  type SessionContext,
} from '../signing';
import { fromHex, toHex } from '../signing/bytes';
import { authzMap, keyListPayload, signAuthz, signedKeyList } from '../signing/fixtures';
import { testSigner } from '../signing/test-support';
import type { SignalingMessage } from './f5-schema';
import { SESSION_CAP, writeMessage } from './f5-frames';
import type { OperatorIdentity } from './identity';
import type {
  ChannelLabel,
  ControlCodec,
  ControlMessage,
  PeerEvent,
  PeerSink,
  RelayServer,
  RemotePeer,
  SessionStats,
  SessionTarget,
  SignalingPort,
} from './orchestrator-ports';
import type { RelayGrant } from './relay-credentials';
import { AUDIENCE, OPERATOR_ID, SESSION, SESSION_ID, TENANT_ID, bytes } from './test-support';

export { AUDIENCE, OPERATOR_ID, SESSION, SESSION_ID, TENANT_ID, bytes };

export const operatorKey = testSigner(41);
export const agentKey = testSigner(40);
export const authzKey = testSigner(50);
export const rootKey = testSigner(51);

export const DEVICE_ID = bytes(16, 0x12);
export const REQUEST_ID = bytes(16, 0x23);
export const PERMISSIONS = ['clipboard', 'keyboard', 'mouse', 'view'];
export const METHODS = ['pin', 'consent'];
export const POLICY_VER = 3;
/** The wall clock of FakeClock at time 0. */
export const T0 = 1_800_000_000;

export const identity: OperatorIdentity = {
  key: operatorKey,
  operatorId: OPERATOR_ID,
  tenantId: TENANT_ID,
};

export const target: SessionTarget = {
  sessionId: SESSION_ID,
  operatorRequestId: REQUEST_ID,
  deviceId: DEVICE_ID,
  accessMode: 'supervised',
  requestedPermissions: PERMISSIONS,
};

// ---- session authorizations ------------------------------------------------------

export interface AuthzFields {
  /** Issue time; the other times follow it. */
  iat?: number;
  authzId?: Uint8Array;
  prevAuthzId?: Uint8Array;
  /** Seconds from `iat` to `renew_by`. */
  renewAfter?: number;
  labels?: Record<number, CborValue | undefined>;
}

/** The payload map of an authorization of this session, valid for `target` and `identity`. */
export function sessionAuthzMap(f: AuthzFields = {}): Map<number, CborValue> {
  const iat = f.iat ?? T0;
  return authzMap({
    3: f.authzId ?? bytes(16, 0x31),
    4: SESSION_ID,
    7: iat,
    8: iat + 120,
    10: new Map<number, CborValue>([
      [1, OPERATOR_ID],
      [2, operatorKey.publicKey],
      [
        3,
        new Map<number, CborValue>([
          [1, 'Ana'],
          [2, 'ana@lab.test'],
          [3, 'Lab'],
        ]),
      ],
    ]),
    11: TENANT_ID,
    12: new Map<number, CborValue>([
      [1, DEVICE_ID],
      [2, keyId(agentKey.publicKey)],
      [3, 1],
    ]),
    13: PERMISSIONS,
    14: METHODS,
    15: 'pin',
    17: POLICY_VER,
    19: new Map<number, CborValue>([
      [1, bytes(16, 0x19)],
      [2, iat + 120],
    ]),
    21: f.prevAuthzId,
    22: iat + (f.renewAfter ?? 60),
    23: REQUEST_ID,
    ...f.labels,
  });
}

/** The decoded record of a valid authorization. */
export function authzRecord(f: AuthzFields = {}): SessionAuthz {
  return decodeSessionAuthz(encodeDeterministic(sessionAuthzMap(f)));
}

/** The COSE_Sign1 envelope of an authorization, signed by the listed authorization key. */
export async function authzEnvelope(f: AuthzFields = {}): Promise<Uint8Array> {
  return signAuthz(authzKey, encodeDeterministic(sessionAuthzMap(f)), AUDIENCE);
}

/** A directory whose key list (root-signed, listing `authzKey`) is always at hand. */
export async function keyDirectory(monotonic: () => number): Promise<AuthzKeyDirectory> {
  const list = await signedKeyList(rootKey, keyListPayload([{ pk: authzKey.publicKey }]));
  return new AuthzKeyDirectory(rootKey.publicKey, async () => list, monotonic);
}

// ---- SDP and session contexts --------------------------------------------------

export const OPERATOR_FP = bytes(32, 0xa1);
export const AGENT_FP = bytes(32, 0xa2);
const fpLine = (fp: Uint8Array) =>
  `a=fingerprint:sha-256 ${toHex(fp).toUpperCase().match(/../g)!.join(':')}`;
export const sdpWith = (fp: Uint8Array, tag = 'x') =>
  `v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=${tag}\r\n${fpLine(fp)}\r\n`;
export const OFFER_SDP = sdpWith(OPERATOR_FP, 'offer');
export const ANSWER_SDP = sdpWith(AGENT_FP, 'answer');
export const AGENT_NONCE = bytes(16, 0x4a);

/** A stand-in for the peer module's fingerprint extraction, for SDPs made by `sdpWith`. */
export function fingerprintOf(sdp: string): Uint8Array {
  const m = /a=fingerprint:sha-256 ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})/.exec(sdp);
  if (!m) throw new Error('SDP sem fingerprint DTLS');
  return fromHex(m[1]!.replace(/:/g, ''));
}

export interface ContextFields extends Partial<SessionContext> {
  offerSdp?: string;
  answerSdp?: string;
}

/** The agent's context for a round; the transcript hash follows the fields unless given. */
export function agentContext(
  f: ContextFields & { nonceOperator: Uint8Array; authorizationRef: Uint8Array },
): SessionContext {
  const { offerSdp = OFFER_SDP, answerSdp = ANSWER_SDP, ...over } = f;
  const base: SessionContext = {
    protoVer: 1,
    scope: 'host',
    sessionId: SESSION_ID,
    iat: T0,
    exp: T0 + 300,
    nonceAgent: AGENT_NONCE,
    agentPk: agentKey.publicKey,
    operatorPk: operatorKey.publicKey,
    dtlsAgent: { algorithm: 'sha-256', fingerprint: AGENT_FP },
    dtlsOperator: { algorithm: 'sha-256', fingerprint: OPERATOR_FP },
    permissions: ['keyboard', 'mouse', 'view'],
    authMethod: 'pin',
    offeredMethods: METHODS,
    transcriptHash: new Uint8Array(32),
    host: {
      tenantId: TENANT_ID,
      deviceId: DEVICE_ID,
      operatorId: OPERATOR_ID,
      unattended: false,
      policyVer: POLICY_VER,
    },
    ...over,
  };
  return {
    ...base,
    transcriptHash: over.transcriptHash ?? transcriptHash({ ...base, offerSdp, answerSdp }),
  };
}

/** The agent's envelope of a context, base64url as signaling carries it. */
export async function agentContextText(
  context: SessionContext,
  signer = agentKey,
): Promise<string> {
  return base64urlEncode((await signSessionContext(context, 'agent', signer)).envelope);
}

// ---- fakes -------------------------------------------------------------------

export class FakePeer implements RemotePeer {
  readonly sent: [ChannelLabel, string | Uint8Array][] = [];
  readonly candidates: [string, string | null, number | null][] = [];
  readonly answers: string[] = [];
  readonly iceServerUpdates: RTCIceServer[][] = [];
  offers = 0;
  closed = 0;
  accepting = true;
  offerSdp = OFFER_SDP;
  failOffer = false;
  failAnswer = false;
  refuseCandidate = (_c: string) => false;
  maxMessageSize: () => number | undefined = () => undefined;

  constructor(
    private readonly sink: PeerSink,
    readonly relayServers: RelayServer[],
  ) {}

  async createOffer(): Promise<string> {
    this.offers++;
    if (this.failOffer) throw new Error('oferta recusada');
    return this.offerSdp;
  }

  localFingerprint(): Uint8Array {
    return fingerprintOf(this.offerSdp);
  }

  async acceptAnswer(sdp: string): Promise<void> {
    if (this.failAnswer) throw new Error('resposta recusada');
    this.answers.push(sdp);
  }

  async addRemoteCandidate(candidate: string, mid: string | null, index: number | null) {
    if (this.refuseCandidate(candidate)) throw new Error('candidato recusado');
    this.candidates.push([candidate, mid, index]);
  }

  send(label: ChannelLabel, data: string | Uint8Array): boolean {
    this.sent.push([label, data]);
    return this.accepting;
  }

  async stats(): Promise<SessionStats> {
    return {
      codec: 'video/H264',
      framesPerSecond: 30,
      frameWidth: 1280,
      frameHeight: 720,
      bytesReceived: 1000,
      rttMs: 2,
    };
  }

  setIceServers(servers: RTCIceServer[]): void {
    this.iceServerUpdates.push(servers);
  }

  close(): void {
    this.closed++;
  }

  emit(event: PeerEvent): void {
    this.sink(event);
  }

  /** Texts sent on the control channel. */
  get control(): string[] {
    return this.sent.filter(([l]) => l === 'vd-ctl').map(([, d]) => d as string);
  }

  get bulk(): Uint8Array[] {
    return this.sent.filter(([l]) => l === 'vd-bulk').map(([, d]) => d as Uint8Array);
  }
}

const CLASSES: Record<ControlMessage['t'], 'mouse' | 'keyboard' | undefined> = {
  m: 'mouse',
  b: 'mouse',
  w: 'mouse',
  k: 'keyboard',
  r: undefined,
};
export const CLIPBOARD_MAX = 65536;

/** A codec with the control channel's permission classes and a size-checked clipboard frame. */
export const fakeControl: ControlCodec = {
  encode: (m) => {
    if (m.t === 'm' && !Number.isFinite(m.x))
      throw new RangeError('número não finito não é serializável');
    return JSON.stringify(m);
  },
  permissionClass: (m) => CLASSES[m.t],
  frameClipboard: (text, max) => {
    const body = new TextEncoder().encode(text);
    // The frame is the text and its type byte.
    if (1 + body.length > Math.min(CLIPBOARD_MAX, max ?? Infinity))
      throw new RangeError('texto da área de transferência longo demais');
    return Uint8Array.of(1, ...body);
  },
};

/** Signaling that checks each message as the real client writes it. */
export class FakeSignaling implements SignalingPort {
  readonly sent: SignalingMessage[] = [];
  open = true;
  shutdowns = 0;
  /** Time of each send and of the shutdown, read from `now`. */
  readonly times: { what: string; at: number }[] = [];

  constructor(private readonly now: () => number = () => 0) {}

  send(message: SignalingMessage): boolean {
    writeMessage(message, SESSION_CAP);
    this.times.push({ what: message.type, at: this.now() });
    if (!this.open) return false;
    this.sent.push(message);
    return true;
  }

  shutdown(): void {
    this.shutdowns++;
    this.times.push({ what: 'shutdown', at: this.now() });
  }

  ofType<T extends SignalingMessage['type']>(type: T): Extract<SignalingMessage, { type: T }>[] {
    return this.sent.filter((m) => m.type === type) as Extract<SignalingMessage, { type: T }>[];
  }
}

export const relayGrant = (
  expiresAtMs: number,
  urls = ['turn:relay.lab.localhost:3478'],
): RelayGrant => ({
  iceServers: [{ urls, username: 'u', credential: 'c' }],
  expiresAtMs,
});

/** Nonces and other random values that differ on every draw and are easy to read back. */
export function countingRandom(start = 0x60) {
  let next = start;
  return (n: number) => bytes(n, next++ & 0xff);
}
