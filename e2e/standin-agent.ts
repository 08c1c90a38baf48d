// A stand-in device agent that runs in a page at the application origin: it
// holds a lab device's key, authenticates on the device's signaling
// connection, answers each session request with its challenge and consent,
// and keeps every frame it receives with its arrival time.
import {
  base64urlDecode,
  base64urlEncode,
  encodeDeterministic,
  keyId,
  normalizeAudience,
  signSign1,
  type Signer,
} from '../client/signing';

export interface AgentOptions {
  /** The API origin, e.g. https://api.lab.localhost:8443. */
  api: string;
  deviceId: string;
  /** The device key's private seed and public key, base64url (the lab's control port hands them out). */
  seed: string;
  publicKey: string;
  /** How it answers a session request: consent with `accept`, refuse, or stay silent. */
  decision?: 'accepted' | 'rejected' | 'none';
  accept?: string[];
}

export interface Received {
  at: number;
  text: string;
}

async function deviceSigner(seed: string, publicKey: string): Promise<Signer> {
  const key = await crypto.subtle.importKey(
    'jwk',
    { kty: 'OKP', crv: 'Ed25519', d: seed, x: publicKey },
    { name: 'Ed25519' },
    false,
    ['sign'],
  );
  const pk = base64urlDecode(publicKey);
  return {
    publicKey: pk,
    kid: keyId(pk),
    persisted: false,
    sign: async (bytes) =>
      new Uint8Array(await crypto.subtle.sign('Ed25519', key, new Uint8Array(bytes))),
  };
}

const randomId = () => base64urlEncode(crypto.getRandomValues(new Uint8Array(16)));

export class StandinAgent {
  readonly received: Received[] = [];
  private ws: WebSocket | undefined;

  private constructor(private readonly options: AgentOptions) {}

  /** Connected and authenticated (after device_auth_ok), or a failure. */
  static async connect(options: AgentOptions): Promise<StandinAgent> {
    const agent = new StandinAgent(options);
    await agent.open(await deviceSigner(options.seed, options.publicKey));
    return agent;
  }

  send(message: Record<string, unknown>): void {
    this.ws?.send(JSON.stringify(message));
  }

  /** Every message received of `type`, parsed. */
  messages(type: string): Record<string, unknown>[] {
    return this.received.map((r) => JSON.parse(r.text)).filter((m) => m.type === type);
  }

  close(): void {
    this.ws?.close(1000);
  }

  private open(signer: Signer): Promise<void> {
    const { api, deviceId } = this.options;
    const audience = normalizeAudience(api);
    const ws = new WebSocket(`${api.replace(/^https:/, 'wss:')}/v1/signaling/devices/${deviceId}`, [
      'vorna-desk.f5.v1',
    ]);
    this.ws = ws;
    return new Promise((resolve, reject) => {
      ws.onopen = () => this.send({ type: 'hello', protocol_version: 1, role: 'agent' });
      ws.onclose = (e) => reject(new Error(`agent closed ${e.code}`));
      ws.onmessage = async (e) => {
        const text = String(e.data);
        this.received.push({ at: performance.timeOrigin + performance.now(), text });
        const m = JSON.parse(text);
        if (m.type === 'device_auth_challenge') {
          const payload = encodeDeterministic(
            new Map<number, unknown>([
              [1, 1],
              [2, 'device-auth'],
              [3, base64urlDecode(deviceId)],
              [4, base64urlDecode(m.server_nonce)],
              [5, audience],
              [6, Math.floor(Date.now() / 1000)],
            ]),
          );
          const proof = await signSign1(payload, signer, {
            domain: 'vorna-desk/device-auth/v1',
            role: 'device',
            audience,
          });
          this.send({ type: 'device_auth', proof: base64urlEncode(proof) });
        } else if (m.type === 'device_auth_ok') {
          resolve();
        } else if (m.type === 'session_request') {
          this.answer(m.session_id);
        }
      };
    });
  }

  private answer(sessionId: string): void {
    const { decision = 'accepted', accept = ['clipboard', 'keyboard', 'mouse', 'view'] } =
      this.options;
    this.send({ type: 'authorization_challenge', session_id: sessionId, nonce_agent: randomId() });
    if (decision === 'none') return;
    this.send({
      type: 'consent',
      session_id: sessionId,
      decision,
      accepted_permissions: decision === 'accepted' ? accept : [],
    });
  }
}
