// Signaling in Chromium against the lab: the real session-API and signaling
// client code at the application origin, the lab's stand-in agent in another
// page. A session starts, its connection survives drops inside the window,
// gives up after it, is superseded, stops on a terminal refusal, and a grant
// answered without no-store is refused.
import { describe, expect, it } from 'vitest';
import { control, useLab } from './lab';
import {
  API,
  accessToken,
  events,
  message,
  remotePage,
  startAgent,
  startOperator,
  waitFor,
  type Remote,
} from './remote-pages';

declare const VdRemote: Remote;

const env = useLab();

async function session(reconnectWindowMs?: number) {
  const agentPage = await remotePage(env.browser());
  await startAgent(agentPage);
  const page = await remotePage(env.browser());
  const started = await startOperator(page, await accessToken(page), reconnectWindowMs);
  return { page, agentPage, ...started };
}

describe('signaling against the lab', () => {
  it('requests a session, completes the handshake and receives the authorization the agent receives', async () => {
    const { page, agentPage, sessionId, error } = await session();
    expect(error).toBeUndefined();
    // The consent comes first, then the authorization made at it.
    await waitFor(page, message('authorization'));
    const seen = await events(page);
    expect(seen[0]).toEqual({ type: 'up', reconnected: false });
    const authorization = seen.find(message('authorization'))!.message as { cose_sign1: string };
    const atAgent = await agentPage.evaluate(() => window.vdAgent.messages('authorization'));
    expect(atAgent).toEqual([
      { type: 'authorization', session_id: sessionId, cose_sign1: authorization.cose_sign1 },
    ]);
    const [listed] = (await control('/sessions')) as {
      id: string;
      state: string;
      granted: string[];
    }[];
    expect(listed).toMatchObject({
      id: sessionId,
      state: 'autorizada',
      granted: ['keyboard', 'mouse', 'view'],
    });
    // The authorization buys relay credentials.
    const relay = await page.evaluate(
      async ({ api, id, authz }) => {
        const grant = await new VdRemote.RelayCredentialClient(api).credentials(
          VdRemote.base64urlDecode(id),
          authz,
        );
        return grant.iceServers.map((s) => s.urls[0]!.split(':')[0]);
      },
      { api: API, id: sessionId, authz: authorization.cose_sign1 },
    );
    expect(relay).toEqual(['stun', 'turn']); // the lab's relay runs beside it
  });

  it('survives two drops inside the window, renewed after each', async () => {
    const { page } = await session();
    await waitFor(page, message('authorization'));
    for (const n of [1, 2]) {
      await control('/signaling/latest/drop', { code: 1011 });
      await waitFor(page, (e) => e.type === 'up' && e.reconnected === true, n);
      await waitFor(page, message('reauthorization_required', 'reconnection'), n);
    }
    const seen = await events(page);
    expect(seen.filter((e) => e.type === 'down')).toEqual([
      { type: 'down', reason: 'closed', code: 1011 },
      { type: 'down', reason: 'closed', code: 1011 },
    ]);
    expect(seen.filter(message('authorization'))).toHaveLength(3);
    expect(seen.some((e) => e.type === 'stopped')).toBe(false);
  });

  it('gives up once the window has passed with every attempt refused', async () => {
    const { page } = await session(3000);
    await waitFor(page, (e) => e.type === 'up');
    await control('/signaling/latest/refuse-next', { count: -1 });
    await control('/signaling/latest/drop', { code: 1011 });
    await waitFor(page, (e) => e.type === 'stopped');
    const seen = await events(page);
    expect(seen.at(-1)).toEqual({
      type: 'stopped',
      reason: 'gave_up',
      message: 'janela de reconexão vencida',
    });
    expect(
      seen.filter((e) => e.type === 'down' && e.message === 'autenticação F5 recusada').length,
    ).toBeGreaterThan(1);
  });

  it('stops as superseded when the service closes with 4001', async () => {
    const { page } = await session();
    await waitFor(page, (e) => e.type === 'up');
    await control('/signaling/latest/drop', { code: 4001 });
    await waitFor(page, (e) => e.type === 'stopped');
    expect((await events(page)).at(-1)).toEqual({ type: 'stopped', reason: 'superseded' });
  });

  it('gives up when a fresh grant is refused with a terminal 403', async () => {
    const { page } = await session();
    await waitFor(page, (e) => e.type === 'up');
    await control('/faults', { on: 'signaling-token', status: 403, code: 'proibido', times: -1 });
    await control('/signaling/latest/drop', { code: 1011 });
    await waitFor(page, (e) => e.type === 'stopped');
    expect((await events(page)).at(-1)).toEqual({
      type: 'stopped',
      reason: 'gave_up',
      message: 'proibido',
    });
  });

  it('refuses a grant answered without Cache-Control: no-store', async () => {
    await control('/faults', { on: 'sessions', omit_no_store: true });
    const { error } = await session();
    expect(error).toBe('resposta com token sem Cache-Control: no-store');
  });
});
