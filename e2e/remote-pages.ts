// Pages for the remote-session tests: the real client code and the stand-in
// agent injected at the application origin, an operator signed in to the
// lab's demo account, its session and signaling client, and their events.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { ORIGIN, newContext } from './harness';
import { control, currentCode, type Lab } from './lab';
import { remoteBundle } from './remote-bundle';
import type { Browser } from 'playwright-core';

export const API = 'https://api.lab.localhost:8443';
export const SUPERVISED = 'NQkLIQNIXUT7uVn3LnL2FA'; // Laboratório Supervisionado
const OPERATOR = { email: 'tecnica@lab.vorna.test', password: 'Lab-Vorna-2026!' };
const TENANT = 'EBESExQVFhcYGRobHB0eHw';

export type Remote = typeof import('./remote-entry');
declare const VdRemote: Remote;
export type Event = { type: string; [k: string]: unknown };
declare global {
  interface Window {
    vdAgent: import('./standin-agent').StandinAgent;
    vdClient: InstanceType<Remote['SignalingClient']>;
    vdEvents: Event[];
    vdMarks: Record<string, number>;
  }
}

export async function remotePage(browser: Browser): Promise<Page> {
  const page = await (await newContext(browser)).newPage();
  await page.goto(ORIGIN + '/login');
  await page.evaluate(await remoteBundle());
  return page;
}

/** The stand-in agent of a lab device, connected in `page`. */
export async function startAgent(
  page: Page,
  deviceId = SUPERVISED,
  decision: 'accepted' | 'rejected' | 'none' = 'accepted',
) {
  const key = (await control(`/devices/${deviceId}/key`)) as { seed: string; public_key: string };
  await page.evaluate(
    async (o) => {
      window.vdAgent = await VdRemote.StandinAgent.connect(o);
    },
    { api: API, deviceId, seed: key.seed, publicKey: key.public_key, decision },
  );
}

/** An access token of the demo account's administrator, obtained from the page as the client would. */
export async function accessToken(page: Page): Promise<string> {
  const code = await currentCode(OPERATOR.email);
  return page.evaluate(
    async ({ api, user, code, tenant }) => {
      const post = async (path: string, body: unknown, bearer?: string) =>
        (
          await fetch(api + path, {
            method: 'POST',
            headers: {
              'Content-Type': 'application/json',
              ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}),
            },
            body: JSON.stringify(body),
          })
        ).json();
      const challenge = await post('/v1/auth/login', {
        email: user.email,
        password: user.password,
      });
      const tokens = await post('/v1/auth/mfa/verifications', {
        mfa_challenge_id: challenge.mfa_challenge_id,
        method: 'totp',
        proof: code,
      });
      return (await post('/v1/auth/tokens/renewals', { tenant_id: tenant }, tokens.refresh_token))
        .access_token as string;
    },
    { api: API, user: OPERATOR, code, tenant: TENANT },
  );
}

export interface Started {
  sessionId: string;
  /** The start's failure message, when it failed. */
  error?: string;
}

/** Requests a session for the device and starts the signaling client on its grant. */
export async function startOperator(
  page: Page,
  token: string,
  reconnectWindowMs = 30_000,
  deviceId = SUPERVISED,
): Promise<Started> {
  return page.evaluate(
    async ({ api, token, deviceId, reconnectWindowMs }) => {
      window.vdEvents = [];
      window.vdMarks = {};
      const sessions = new VdRemote.SessionApiClient(api, () => 'pt-BR');
      const key = await VdRemote.loadOrCreateOperatorKey(VdRemote.indexedDbKeyStore());
      const identity = { key, ...VdRemote.readOperatorIdentity(token) };
      let session;
      try {
        session = await sessions.startHostSession(token, identity, {
          deviceId: VdRemote.base64urlDecode(deviceId),
          permissions: ['view', 'mouse', 'keyboard'],
          accessMode: 'supervised',
        });
      } catch (e) {
        return { sessionId: '', error: (e as Error).message };
      }
      window.vdMarks.created = performance.now();
      window.vdClient = new VdRemote.SignalingClient({
        config: { reconnectWindowMs },
        grant: session.signaling!,
        auth: { sessionId: session.sessionId, operatorId: identity.operatorId, key },
        tokenSource: () => sessions.signalingToken(token, identity, session.sessionId),
        sink: (event) => {
          window.vdEvents.push(JSON.parse(JSON.stringify(event)));
          if (event.type === 'up' && window.vdMarks.up === undefined)
            window.vdMarks.up = performance.now();
        },
      });
      return { sessionId: VdRemote.base64urlEncode(session.sessionId) };
    },
    { api: API, token, deviceId, reconnectWindowMs },
  );
}

export const events = (page: Page) => page.evaluate(() => window.vdEvents);

/** Waits until `count` events match. */
export async function waitFor(
  page: Page,
  match: (e: Event) => boolean,
  count = 1,
  timeout = 15_000,
) {
  await expect
    .poll(async () => (await events(page)).filter(match).length, { timeout })
    .toBeGreaterThanOrEqual(count);
}

export const message = (type: string, reason?: string) => (e: Event) =>
  e.type === 'message' &&
  (e.message as Event).type === type &&
  (reason === undefined || (e.message as Event).reason === reason);

export type { Lab };
