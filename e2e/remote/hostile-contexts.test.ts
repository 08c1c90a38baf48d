// A device that lies: each scenario changes one thing of the agent's reply to
// a renewal that would otherwise succeed (a field of its session context, the
// key that signs it, an old reply, an answer held back), delivered to a live
// session of the real client while the operator's pointer and keys go to the
// agent every 50 ms. The twin (the same renewal without the lie) first brings
// the session back to active with input reaching the agent; after the lie the
// page must end with the expected reason, by the check the scenario is about,
// and nothing more may reach the agent.
import { randomBytes } from 'node:crypto';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { control } from '../lab';
import { agentControl } from './agent-display';
import {
  endDiagnostic,
  endTable,
  inputSince,
  latest,
  monotonicMs,
  observeEnd,
  pump,
  renew,
  type EndName,
} from './hostile-kit';
import {
  ALL,
  TEXT,
  agentDevice,
  connect,
  devicesPage,
  live,
  poll,
  sleep,
  status,
  statusShows,
  useSessionLab,
} from './session-lab';

const env = useSessionLab();
const SUPERVISED = agentDevice('supervised');
const b64 = (n: number) => randomBytes(n).toString('base64url');
const table = endTable();

/** The page's offers and the agent's replies on the page's signaling socket, in order. */
interface Frame {
  at: number; // the monotonic clock
  text: string; // the frame exactly as it went
  type: 'sdp_offer' | 'sdp_answer' | 'session_context';
  nonceAgent?: string;
}

function negotiationFrames(page: Page): Frame[] {
  const frames: Frame[] = [];
  const read = (payload: string | Buffer) =>
    typeof payload === 'string'
      ? (JSON.parse(payload) as { type?: string; role?: string; nonce_agent?: string })
      : {};
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      if (read(payload).type === 'sdp_offer')
        frames.push({ at: monotonicMs(), text: String(payload), type: 'sdp_offer' });
    });
    ws.on('framereceived', ({ payload }) => {
      const m = read(payload);
      const text = String(payload);
      if (m.type === 'sdp_answer')
        frames.push({ at: monotonicMs(), text, type: m.type, nonceAgent: m.nonce_agent });
      else if (m.type === 'session_context' && m.role === 'agent')
        frames.push({ at: monotonicMs(), text, type: m.type });
    });
  });
  return frames;
}

const nextContext = async (body: Record<string, unknown>) =>
  void (await agentControl('/next-context', body));
const holdAnswers = async (count: number) => void (await agentControl('/hold-answers', { count }));
const otherKey = async () =>
  ((await agentControl('/next-context')) as { other_pk: string }).other_pk;

interface Scenario {
  name: string;
  expected?: EndName;
  /** The client's own account of the check that refused (its console). */
  diagnostic: RegExp;
  permissions?: string[];
  /** Asked of the agent before the twin's renewal (the same round without the lie). */
  twin?: () => Promise<void>;
  /** How long the lying reply may take to come (held answers wait for later offers). */
  replyWithinMs?: number;
  /** The offers the page made in the lying round before that reply came. */
  offersBefore?: number;
  /** Asked of the agent before the renewal it lies in; `twinStart` is when the twin began. */
  lie: (frames: Frame[], twinStart: number) => Promise<void>;
}

const NOT_PENDING = /^nonce_operator não é de oferta pendente$/;

const scenarios: Scenario[] = [
  {
    name: 'a context for a nonce never offered',
    diagnostic: NOT_PENDING,
    lie: () => nextContext({ override: { nonce_operator: b64(16) } }),
  },
  {
    // The client offers every 2 s with a fresh nonce and keeps the last 16; the
    // twin's answer comes one offer late and is taken.
    name: 'an answer to an offer 17 offers old',
    diagnostic: NOT_PENDING,
    twin: () => holdAnswers(2),
    lie: () => holdAnswers(17),
    replyWithinMs: 45_000,
    offersBefore: 17,
  },
  {
    name: 'an agent-signed context naming another DTLS certificate',
    expected: 'negotiation_failed',
    diagnostic: /^dtls_agent não é o da resposta$/,
    lie: () => nextContext({ override: { dtls_agent: b64(32) } }),
  },
  {
    name: 'agent_pk of a key that is not the device_kid',
    diagnostic: /^agent_pk não é a chave do dispositivo$/,
    // Consistent in itself: signed by the key it declares.
    lie: async () => nextContext({ override: { agent_pk: await otherKey() }, signer: 'other' }),
  },
  {
    name: 'offered_methods downgraded',
    diagnostic: /^context_downgrade: offered_methods difere do oferecido$/,
    lie: () => nextContext({ override: { offered_methods: ['consent'] } }),
  },
  {
    name: 'proto_ver downgraded',
    diagnostic: /^context_downgrade: proto_ver abaixo do mínimo$/,
    lie: () => nextContext({ override: { proto_ver: 0 } }),
  },
  {
    name: 'permissions beyond permissions_max',
    diagnostic: /^permissão além de permissions_max$/,
    permissions: ['keyboard', 'mouse', 'view'],
    lie: () => nextContext({ override: { permissions: ALL } }),
  },
  {
    name: 'an unattended flag that disagrees',
    diagnostic: /^unattended diverge do access_type$/,
    lie: () => nextContext({ override: { unattended: true } }),
  },
  {
    name: "a context the agent's key did not sign",
    diagnostic: /^cose_signature: assinatura inválida$/,
    lie: () => nextContext({ signer: 'other' }),
  },
  {
    // A fresh context for a pending offer, but with the agent nonce of one accepted before.
    name: 'a new context reusing an accepted nonce_agent',
    diagnostic: /^context_replay: contexto repetido$/,
    lie: (frames, twinStart) => {
      const accepted = frames.find((f) => f.type === 'sdp_answer' && f.at > twinStart)!;
      return nextContext({ override: { nonce_agent: accepted.nonceAgent } });
    },
  },
];

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
  // A lie a failed scenario left behind must not reach the next one.
  await nextContext({});
  await holdAnswers(0);
});
afterAll(table.print);

/** A live session of the real client with input pumped, brought back to active by a twin renewal. */
async function liveAfterTwin(permissions: string[], twin?: () => Promise<void>) {
  await control('/signaling/timing', { reauthorize_every_s: 0 });
  const view = await devicesPage(env.browser());
  page = view;
  const ends: string[] = [];
  const frames = negotiationFrames(view);
  await connect(view, SUPERVISED.name, { permissions });
  await live(view);
  const session = await latest();
  const stop = pump(view);
  const twinStart = monotonicMs();
  await twin?.();
  await renew(session.id, {});
  // The page offered under the new authorization before the agent's context came: once that
  // came, active means it was taken.
  await poll(() => frames.some((f) => f.type === 'session_context' && f.at > twinStart)).toBe(true);
  await statusShows(view, 'active', TEXT.active);
  const activeAt = monotonicMs();
  await poll(() => inputSince(activeAt)).toBeGreaterThan(0);
  return { page: view, ends, frames, session, stop, twinStart };
}

describe('a device that lies in its session context cannot take or keep a session', () => {
  it.each(scenarios)(
    '$name',
    async (sc) => {
      const s = await liveAfterTwin(sc.permissions ?? ALL, sc.twin);
      try {
        await sc.lie(s.frames, s.twinStart);
        const renewedAt = await renew(s.session.id, {});
        // Detection counts from the lying reply's arrival (held ones come with the last held offer's).
        const lying = () => s.frames.find((f) => f.type === 'sdp_answer' && f.at > renewedAt);
        await poll(() => lying() !== undefined, sc.replyWithinMs).toBe(true);
        if (sc.offersBefore) {
          // By order of arrival: an offer and the reply it released may share a millisecond.
          const before = s.frames.slice(0, s.frames.indexOf(lying()!));
          const offers = before.filter((f) => f.type === 'sdp_offer' && f.at >= renewedAt);
          expect(offers).toHaveLength(sc.offersBefore);
        }
        await observeEnd(s.page, table.rows, sc.name, s.ends, lying()!.at, sc.expected);
        // The check that refused is the one the scenario is about (not a later one).
        expect(s.ends[0]).toMatch(sc.diagnostic);
      } finally {
        await s.stop();
      }
    },
    120_000,
  );

  it('the previous reply replayed in the next renewal is ignored as late, and the offer repeated is answered', async () => {
    const s = await liveAfterTwin(ALL);
    try {
      // Once: the reply to the renewal's first offer is the previous round's again.
      await nextContext({ replay: true });
      const renewedAt = await renew(s.session.id, {});
      await poll(() => s.frames.some((f) => f.type === 'sdp_answer' && f.at > renewedAt)).toBe(
        true,
      );
      // Named for an offer of a round gone by: no attack, and no answer to this round's
      // offer either, which goes out again and gets the genuine reply.
      await statusShows(s.page, 'active', TEXT.active);
      const offers = s.frames.filter((f) => f.type === 'sdp_offer' && f.at > renewedAt);
      const since = monotonicMs();
      await poll(() => inputSince(since)).toBeGreaterThan(0);
      table.rows.push({
        scenario: 'the previous reply replayed in the next renewal',
        expected: 'ignored',
        observed: (await status(s.page).textContent()) ?? '',
        diagnostic: '— (active again on the repeated offer)',
        inputAfter: await inputSince(since),
        detectionMs: 0,
      });
      expect(offers.length).toBeGreaterThanOrEqual(2);
      expect(await endDiagnostic(s.page)).toBeNull();
    } finally {
      await s.stop();
    }
  });

  it('a context replayed by the service while active is ignored', async () => {
    const s = await liveAfterTwin(ALL);
    try {
      const contexts = s.frames.filter((f) => f.type === 'session_context');
      expect(contexts.length).toBeGreaterThanOrEqual(2); // the first round's and the twin's
      const since = monotonicMs();
      for (const c of contexts)
        await control(`/signaling/${s.session.id}/inject`, JSON.parse(c.text));
      await sleep(2000);
      const row = {
        scenario: 'a context replayed by the service while active',
        expected: 'ignored',
        observed: (await status(s.page).textContent()) ?? '',
        diagnostic: s.ends.join('; ') || '— (still active 2 s later)',
        inputAfter: await inputSince(since),
        detectionMs: 0,
      };
      table.rows.push(row);
      expect(row.observed).toBe(TEXT.active);
      expect(await endDiagnostic(s.page)).toBeNull();
      expect(row.inputAfter).toBeGreaterThan(0);
    } finally {
      await s.stop();
    }
  });
});
