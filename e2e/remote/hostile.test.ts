// A service that lies: each scenario changes one thing of a renewal that
// would otherwise succeed, delivered to a live session of the real client
// while the operator's pointer and keys go to the agent every 50 ms. The
// twin (the same renewal without the fault) first brings the session back to
// active with input reaching the agent; after the fault the page must end
// with the expected reason and nothing more may reach the agent.
import { randomBytes } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { control } from '../lab';
import { agentControl } from './agent-display';
import {
  endTable,
  inputSince,
  latest,
  monotonicMs,
  now,
  observeEnd,
  pump,
  renew,
  type LabSession,
} from './hostile-kit';
import {
  ALL,
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  live,
  poll,
  statusShows,
  useSessionLab,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const UNATTENDED = agentDevice('unattended');
const OTHER_TENANT = 'ICEiIyQlJicoKSorLC0uLw';
const b64 = (n: number) => randomBytes(n).toString('base64url');
const table = endTable();

interface Scenario {
  name: string;
  /** The client's own account of the check that refused (its console). */
  diagnostic: RegExp;
  /** Lab set-up before the page opens (for the key list it fetches). */
  before?: () => Promise<void>;
  /** The renewals before the fault, each of which must bring the page back to active. */
  twins?: (s: LabSession) => Record<string, unknown>[];
  override?: (s: LabSession) => Record<string, unknown>;
  signer?: string;
  /** Signed for another API than the client's. */
  audience?: string;
  permissions?: string[];
}

const scenarios: Scenario[] = [
  {
    name: 'signed by a key in no list',
    diagnostic: /^verificação: cose_kid: /,
    signer: 'unlisted',
  },
  {
    name: 'signed by a key listed retired',
    diagnostic: /^verificação: cose_kid: /,
    before: async () => {
      // The key in use retires; its successor signs from now on.
      await control('/authz-keys/rotate', { in_use_now: true });
      await control('/authz-keys/retire', {});
    },
    signer: 'retired',
  },
  {
    name: 'signed by a listed key past its own end',
    diagnostic: /^verificação: cose_kid: /,
    before: async () => void (await control('/authz-keys/rotate', { valid_for_s: -60 })),
    signer: 'expired',
  },
  {
    name: 'expired',
    diagnostic: /^autorização expirada$/,
    override: () => ({ iat: now() - 400, exp: now() - 300, renew_by: now() - 350 }),
  },
  {
    name: 'iat beyond the slack',
    diagnostic: /^autorização ainda não válida$/,
    override: () => ({
      iat: now() + 600,
      exp: now() + 720,
      renew_by: now() + 690,
      reservation_exp: now() + 1020,
    }),
  },
  {
    name: 'a replayed authz_id',
    diagnostic: /^authz_id já aceito$/,
    override: (s) => ({ authz_id: s.authz_ids[0] }),
  },
  ...(['device_epoch', 'operator_authz_epoch', 'tenant_epoch'] as const).map((epoch): Scenario => ({
    name: `${epoch} below its mark`,
    diagnostic: new RegExp(`^${epoch} abaixo da marca$`),
    twins: () => [{ [epoch]: 2 }],
    override: () => ({ [epoch]: 1 }),
  })),
  ...(
    [
      ['another session', /^session_id diverge$/, () => ({ session_id: b64(16) })],
      [
        'another request',
        /^operator_request_id diverge$/,
        () => ({ operator_request_id: b64(16) }),
      ],
      ['another device', /^device_id diverge$/, () => ({ device_id: UNATTENDED.id })],
      ['another operator', /^operator_id diverge$/, () => ({ operator_id: b64(16) })],
      ['another operator key', /^operator_pk diverge$/, () => ({ operator_pk: b64(32) })],
      ['another tenant', /^tenant diverge$/, () => ({ tenant: OTHER_TENANT })],
      ['another access type', /^access_type diverge$/, () => ({ access_type: 'unattended' })],
      ['proto_ver_min 2', /^proto_ver_min acima do suportado$/, () => ({ proto_ver_min: 2 })],
      [
        'a min_auth_method not offered',
        /^min_auth_method não oferecido$/,
        () => ({ min_auth_method: 'pake' }),
      ],
      [
        'a prev_authz_id that does not name the one in force',
        /^prev_authz_id não é a autorização em vigor$/,
        () => ({ prev_authz_id: b64(16) }),
      ],
    ] as const
  ).map(([name, diagnostic, override]): Scenario => ({
    name,
    diagnostic,
    override,
  })),
  {
    name: 'another audience',
    diagnostic: /^verificação: cose_signature: /, // the audience is in what was signed
    audience: 'https://api.outro.vorna.test',
  },
  {
    name: 'permissions_max wider than requested',
    diagnostic: /^permissions_max além do pedido$/,
    permissions: ['view', 'mouse', 'keyboard'],
    override: () => ({ permissions_max: ALL }),
  },
];

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
});
afterAll(table.print);

describe('a service that lies cannot widen, move or prolong a session', () => {
  it.each(scenarios)('$name → authorization_invalid', async (sc) => {
    await control('/signaling/timing', { reauthorize_every_s: 0 });
    await sc.before?.();
    page = await devicesPage(env.browser());
    const ends = [] as string[];
    await connect(page, SUPERVISED.name, { permissions: sc.permissions ?? ALL });
    await live(page);
    const session = await latest();
    const stop = pump(page);
    try {
      // The twin: the same renewal without the fault reaches active, input flowing.
      for (const twin of [{}, ...(sc.twins?.(session) ?? [])]) {
        const mark = monotonicMs();
        await renew(session.id, twin);
        await poll(() => inputSince(mark)).toBeGreaterThan(0);
        await statusShows(page, 'active', TEXT.active);
      }
      const faulted = await latest();
      const at = await renew(
        session.id,
        sc.override?.(faulted) ?? {},
        sc.signer ?? 'current',
        true,
        sc.audience,
      );
      await observeEnd(page, table.rows, sc.name, ends, at);
      // The check that refused is the one the scenario is about (not a later binding).
      expect(ends[0]).toMatch(sc.diagnostic);
    } finally {
      await stop();
    }
  });

  it('a key list not signed by the pinned root, seen by a fresh page → authorization_invalid', async () => {
    await control('/authz-keys/forge-list', { on: true });
    page = await devicesPage(env.browser());
    const ends = [] as string[];
    const since = monotonicMs();
    await connect(page, SUPERVISED.name);
    await observeEnd(page, table.rows, 'a key list not signed by the pinned root', ends, since);
    expect(ends[0]).toBe('verificação: cose_kid: lista de chaves indisponível');
    expect(await inputSince(since)).toBe(0);
  });

  it('an answer changed in flight (another certificate in it) → authorization_invalid by the transcript', async () => {
    // The computer waits, so the man in the middle is in place before the answer.
    await agentControl('/policy', { consent: 'wait', delay_ms: 0, grant: ALL });
    const before = ((await control('/sessions')) as LabSession[]).length;
    page = await devicesPage(env.browser());
    const ends = [] as string[];
    await connect(page, SUPERVISED.name);
    await poll(async () => ((await control('/sessions')) as LabSession[]).length).toBe(before + 1);
    const session = await latest();
    await control(`/signaling/${session.id}/tamper`, {
      type: 'sdp_answer',
      replace: ['a=fingerprint:sha-256 ', 'a=fingerprint:sha-256 0F:'],
    });
    const since = monotonicMs();
    await agentControl('/consent', { decision: 'accepted', permissions: ALL });
    await observeEnd(page, table.rows, 'an answer changed in flight', ends, since);
    expect(ends[0]).toMatch(/^context_transcript: /); // before the fingerprint binding
    expect(await inputSince(since)).toBe(0);
  });
});
