// A service that lets a session lapse, changes its grant, takes it over,
// loses its signaling or hands out a grant the client must refuse: each
// scenario against a live session of the real client with the operator's
// pointer and keys going to the agent every 50 ms, the page's state and what
// reached the agent after the fault recorded in one table.
import { randomBytes } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { control } from '../lab';
import { received } from './agent-display';
import { endTable, inputSince, latest, monotonicMs, observeEnd, pump } from './hostile-kit';
import {
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  live,
  poll,
  seenStates,
  sleep,
  statusShows,
  submitConnect,
  useSessionLab,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const table = endTable();
const RELEASE_ALL = '{"t":"r"}';
/** The client's reconnection window (30 s) and some. */
const WINDOW_PLUS = 45_000;
/**
 * The service waits longer than the client for its return: with equal windows
 * the service ends the session at the agent as the client's closes, and the
 * page could show the agent's end instead of its own give-up.
 */
const SERVICE_WAITS_S = 120;

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
});
afterAll(table.print);

/** A live session with input going to the agent; `stop` ends the pumping. */
async function liveSession() {
  page = await devicesPage(env.browser());
  const said = [] as string[];
  await connect(page, SUPERVISED.name);
  await live(page);
  const session = await latest();
  const mark = monotonicMs();
  const stop = pump(page);
  await poll(() => inputSince(mark)).toBeGreaterThan(0);
  return { page, session, said, stop };
}

/** The agent's entries after `since`, by text. */
const textsSince = async (since: number) =>
  (await received()).ctl.filter((e) => e.t_ms > since).map((e) => e.text);

/** Records a scenario that suspends rather than ends: what reached the agent meanwhile. */
function suspendedRow(
  scenario: string,
  expected: string,
  observed: string,
  texts: string[],
  ms: number,
) {
  table.rows.push({
    scenario,
    expected,
    observed,
    diagnostic: '',
    inputAfter: texts.length,
    detectionMs: ms,
  });
}

describe('a service that lapses, changes, takes over or loses a session', () => {
  it('renew_by lapses with no renewal: release-all once, the picture hidden, no input after', async () => {
    await control('/signaling/timing', { reauthorize_every_s: 0, renew_by_s: 4 });
    const { page, stop } = await liveSession();
    try {
      await statusShows(page, 'renewing', TEXT.renewingSuspended);
      expect(await page.locator('[data-test="remote-video-hidden"]').textContent()).toBe(
        TEXT.hidden,
      );
      await sleep(1500); // input kept coming at the stage meanwhile
      const releases = (await received()).ctl.filter((e) => e.text === RELEASE_ALL);
      expect(releases).toHaveLength(1);
      const after = await textsSince(releases[0]!.t_ms);
      suspendedRow(
        'renew_by lapsed (release-all once)',
        'renewing, suspended',
        TEXT.renewingSuspended,
        after,
        0,
      );
      expect(after).toEqual([]);
    } finally {
      await stop();
    }
  });

  it('reauthorization_required permissions_changed: input suspended until the new context', async () => {
    const { page, session, stop } = await liveSession();
    try {
      await control(`/signaling/${session.id}/reauthorize`, {
        reason: 'permissions_changed',
        authorize: false,
      });
      await statusShows(page, 'renewing', TEXT.renewingSuspended);
      const at = monotonicMs();
      await sleep(1500);
      const meanwhile = await textsSince(at);
      suspendedRow(
        'permissions_changed',
        'renewing, suspended',
        TEXT.renewingSuspended,
        meanwhile,
        0,
      );
      expect(meanwhile).toEqual([]);
      // The new authorization and context bring input back.
      await control('/session-authz', { session: session.id, override: {}, deliver: true });
      await statusShows(page, 'active', TEXT.active);
      const back = monotonicMs();
      await poll(() => inputSince(back)).toBeGreaterThan(0);
    } finally {
      await stop();
    }
  });

  it('a superseding signaling connection ends the session as superseded', async () => {
    const { page, session, said, stop } = await liveSession();
    try {
      const at = monotonicMs();
      await control(`/signaling/${session.id}/drop`, { code: 4001 });
      await observeEnd(page, table.rows, 'a superseding connection', said, at, 'superseded');
    } finally {
      await stop();
    }
  });

  it('signaling dropped inside the window recovers, the input going on', async () => {
    const { page, session, stop } = await liveSession();
    try {
      const at = monotonicMs();
      const shown = (await seenStates(page)).length;
      await control(`/signaling/${session.id}/drop`, { code: 1006 });
      // From the page's own record: a quick recovery can pass between two polls of the status.
      await poll(async () => (await seenStates(page)).slice(shown)).toContain('reconnecting');
      await statusShows(page, 'active', TEXT.active);
      const recovered = monotonicMs() - at;
      const back = monotonicMs();
      await poll(() => inputSince(back)).toBeGreaterThan(0);
      suspendedRow('signaling dropped, back in time', 'active', TEXT.active, [], recovered);
    } finally {
      await stop();
    }
  });

  // Each refused connection or grant is retried with backoff until the client's window closes.
  it.each<[string, (session: string) => Promise<unknown>]>([
    [
      'signaling refused past the window',
      (session) => control(`/signaling/${session}/refuse-next`, { count: -1 }),
    ],
    [
      'a fresh grant without Cache-Control: no-store',
      () => control('/faults', { on: 'signaling-token', times: -1, omit_no_store: true }),
    ],
  ])('%s: signaling_lost once the window closes', async (name, fault) => {
    await control('/signaling/timing', { reconnect_window_s: SERVICE_WAITS_S });
    const { page, session, said, stop } = await liveSession();
    try {
      await fault(session.id);
      const at = monotonicMs();
      await control(`/signaling/${session.id}/drop`, { code: 1006 });
      await observeEnd(page, table.rows, name, said, at, 'signaling_lost', WINDOW_PLUS);
      expect(said[0]).toBe('janela de reconexão vencida');
    } finally {
      await stop();
    }
  });

  it("a fresh grant naming another session's URL: signaling_lost at once, by the URL contract", async () => {
    await control('/signaling/timing', { reconnect_window_s: SERVICE_WAITS_S });
    const { page, session, said, stop } = await liveSession();
    try {
      await control('/faults', {
        on: 'signaling-token',
        times: -1,
        grant_session: randomBytes(16).toString('base64url'),
      });
      const at = monotonicMs();
      await control(`/signaling/${session.id}/drop`, { code: 1006 });
      // Well inside the window: a grant outside the contract is not asked for again.
      const name = "a fresh grant naming another session's URL";
      await observeEnd(page, table.rows, name, said, at, 'signaling_lost', 10_000);
      expect(said[0]).toBe('URL de sinalização não é a desta sessão');
    } finally {
      await stop();
    }
  });

  it.each([
    ['without Cache-Control: no-store', { omit_no_store: true }],
    ["naming another session's URL", { grant_session: randomBytes(16).toString('base64url') }],
  ])(
    'a session answer whose grant is %s: the dialog keeps its failure line',
    async (name, fault) => {
      await control('/faults', { on: 'sessions', times: 1, ...fault });
      page = await devicesPage(env.browser());
      const dialog = await submitConnect(page, SUPERVISED.name);
      const line = dialog.locator('[data-test="connect-error"]');
      await line.waitFor();
      const text = (await line.textContent()) ?? '';
      table.rows.push({
        scenario: `a session answer's grant ${name}`,
        expected: 'the dialog stays, with its failure line',
        observed: text,
        diagnostic: '',
        inputAfter: 0,
        detectionMs: 0,
      });
      expect(text).toMatch(/^Não foi possível iniciar a sessão \(.+\)\.$/);
      expect(await dialog.isVisible()).toBe(true);
      expect(new URL(page.url()).pathname).toBe('/dispositivos');
    },
  );
});
