// How a remote session ends, through the real client pages of the lab build
// against the harness's agent: by the operator, by the remote computer, by its
// user's refusal, by an administrator from the history, by a second request
// for the same device, and a start the service refuses.
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { control } from '../lab';
import { agentControl, agentState } from './agent-display';
import {
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  live,
  poll,
  sleep,
  status,
  statusShows,
  submitConnect,
  useSessionLab,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const OFFLINE = 'Recepção'; // an active device of the account that no agent serves

const pages: Page[] = [];
afterEach(async () => {
  for (const p of pages.splice(0)) await p.context().close();
});
async function signedIn(): Promise<Page> {
  const p = await devicesPage(env.browser());
  pages.push(p);
  return p;
}

interface LabSession {
  id: string;
  device_id: string;
  state: string;
}
const latestSession = async () => ((await control('/sessions')) as LabSession[]).at(-1)!;
const logged = async () => (await control('/log')) as { method: string; path: string }[];
const cancellations = async (id: string) =>
  (await logged()).filter(
    (l) => l.method === 'POST' && l.path === `/v1/app/sessions/${id}/cancellation`,
  );
const fromOperator = async (id: string) =>
  ((await control(`/signaling/${id}/from-operator`)) as string[]).map(
    (t) => JSON.parse(t) as { type: string; reason?: string },
  );

/** The history page, reached through the navigation (a reload would sign out). */
async function history(p: Page) {
  await p.locator('nav a[href="/sessoes"]').click();
  await p.getByRole('table', { name: 'Histórico de sessões' }).waitFor();
}
/** The device's rows of the history started today (the seed's sessions are older). */
const todaysRows = (p: Page, deviceId: string) =>
  p
    .getByRole('row')
    .filter({ hasText: deviceId })
    .filter({
      hasText: new Intl.DateTimeFormat('pt-BR', { dateStyle: 'medium' }).format(new Date()),
    });

describe('the ends of a remote session on the session page', () => {
  it("the operator's end: session_end on signaling, a cancellation through the API, the history shows it ended", async () => {
    const page = await signedIn();
    await connect(page, SUPERVISED.name);
    await live(page);
    const { id } = await latestSession();
    expect(await cancellations(id)).toEqual([]);

    await page.getByRole('button', { name: 'Encerrar sessão' }).click();
    await statusShows(page, 'ended', TEXT.ended('encerrada por você'));
    await poll(() => fromOperator(id)).toContainEqual({
      type: 'session_end',
      session_id: id,
      reason: 'ended_by_operator',
    });
    await poll(async () => (await cancellations(id)).length).toBe(1);
    await poll(async () => (await agentState()).session).toBeNull();
    expect((await latestSession()).state).toBe('encerrada');

    await history(page);
    const rows = todaysRows(page, SUPERVISED.id);
    await poll(() => rows.count()).toBe(1);
    expect(await rows.first().getByRole('cell').allTextContents()).toContain('encerrada');
    expect(await rows.first().getByRole('button').count()).toBe(0);
  });

  const remoteEnds = [
    {
      name: "the agent's end",
      text: 'encerrada pelo computador remoto',
      policy: 'accept',
      act: () => agentControl('/end', { reason: 'ended_by_agent', signal: true }),
    },
    {
      name: 'a refused consent',
      text: 'o usuário remoto recusou',
      // The user answers a moment later, as a person would: the operator is on signaling then.
      policy: 'reject',
      act: async () => {},
    },
  ];
  it.each(remoteEnds)('$name shows "$text", without a cancellation through the API', async (c) => {
    await agentControl('/policy', { consent: c.policy, delay_ms: 1500, grant: ['view'] });
    const page = await signedIn();
    await connect(page, SUPERVISED.name);
    if (c.policy === 'accept') await live(page);
    const { id } = await latestSession();
    await c.act();
    await statusShows(page, 'ended', TEXT.ended(c.text));
    expect(await page.locator('[data-test="remote-back"]').textContent()).toBe(
      'Voltar aos dispositivos',
    );
    expect(await page.locator('[data-test="remote-video"]').count()).toBe(0);
    await sleep(300);
    expect(await cancellations(id)).toEqual([]);
    expect((await fromOperator(id)).filter((m) => m.type === 'session_end')).toEqual([]);
  });

  it('ended from the history by an administrator', async () => {
    const page = await signedIn();
    await connect(page, SUPERVISED.name);
    await live(page);
    const admin = await signedIn();
    await history(admin);
    const rows = todaysRows(admin, SUPERVISED.id);
    await poll(() => rows.count()).toBe(1);
    expect(await rows.first().getByRole('cell').allTextContents()).toContain('em_andamento');
    await rows
      .first()
      .getByRole('button', { name: /^Encerrar sessão de / })
      .click();
    await admin.getByText('Sessão encerrada.', { exact: true }).waitFor();
    await statusShows(page, 'ended', TEXT.ended('encerrada por um administrador'));
    await poll(async () => (await agentState()).session).toBeNull();
    expect((await latestSession()).state).toBe('encerrada');
  });

  it('a second request for the same device from another page takes it over', async () => {
    const first = await signedIn();
    await connect(first, SUPERVISED.name);
    await live(first);
    const second = await signedIn();
    await connect(second, SUPERVISED.name);
    await statusShows(
      first,
      'ended',
      TEXT.ended('a sessão foi assumida por outra janela ou instância'),
    );
    await live(second);
    expect(await status(first).getAttribute('data-state')).toBe('ended');
  });

  it("a device without its agent: the dialog stays with the failure line and the service's code", async () => {
    const page = await signedIn();
    const dialog = await submitConnect(page, OFFLINE);
    await dialog
      .getByRole('alert')
      .filter({ hasText: 'Não foi possível iniciar a sessão (dispositivo_offline).' })
      .waitFor();
    expect(await dialog.locator('[data-test="connect-error"]').textContent()).toBe(
      'Não foi possível iniciar a sessão (dispositivo_offline).',
    );
    expect(new URL(page.url()).pathname).toBe('/dispositivos');
    expect(await dialog.isVisible()).toBe(true);
  });
});
