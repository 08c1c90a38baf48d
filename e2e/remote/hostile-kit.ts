// What the lying-service suites share: input pumped at the stage every 50 ms,
// the agent's record of what reached it, renewals with one fault, and the
// table of how each scenario ended.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { control } from '../lab';
import { received } from './agent-display';
import { TEXT, poll, sleep, status } from './session-lab';

/** The monotonic clock the agent stamps what it receives with (CLOCK_MONOTONIC). */
export const monotonicMs = () => Number(process.hrtime.bigint() / 1_000_000n);
export const now = () => Math.floor(Date.now() / 1000);

export interface LabSession {
  id: string;
  authz_ids: string[];
}
export const latest = async () => ((await control('/sessions')) as LabSession[]).at(-1)!;

/** The ends a scenario may expect: the reason's name and what the page says for it. */
export const END = {
  authorization_invalid: TEXT.ended('autorização inválida'),
  negotiation_failed: TEXT.ended('falha na negociação segura'),
  superseded: TEXT.ended('a sessão foi assumida por outra janela ou instância'),
  signaling_lost: TEXT.ended('sinalização perdida'),
} as const;
export type EndName = keyof typeof END;

export interface Row {
  scenario: string;
  expected: string;
  observed: string;
  diagnostic: string;
  inputAfter: number;
  detectionMs: number;
}

/** The suite's rows, printed as a table once it has run. */
export function endTable() {
  const rows: Row[] = [];
  const print = () => {
    if (rows.length === 0) return;
    console.log(
      "\nscenario | expected end | observed end | the client's check | input after the failure | time to detection",
    );
    for (const r of rows)
      console.log(
        `${r.scenario} | ${r.expected} | ${r.observed} | ${r.diagnostic} | ${r.inputAfter} | ${r.detectionMs} ms`,
      );
  };
  return { rows, print };
}

/** Pointer moves over the picture and a key every 50 ms until stopped. */
export function pump(page: Page) {
  let on = true;
  const done = (async () => {
    const box = (await page.locator('[data-test="remote-video"]').boundingBox())!;
    for (let i = 0; on; i += 1) {
      const x = box.x + box.width * (0.3 + 0.4 * ((i % 10) / 10));
      await page.mouse.move(x, box.y + box.height / 2).catch(() => undefined);
      if (i % 5 === 0) await page.keyboard.press('KeyQ').catch(() => undefined);
      await sleep(50);
    }
  })();
  return async () => {
    on = false;
    await done;
  };
}

/** The check behind the session's end, which the ended page keeps (never shown); null without one. */
export const endDiagnostic = (page: Page) =>
  page
    .locator('[data-diagnostic]')
    .getAttribute('data-diagnostic', { timeout: 2000 })
    .catch(() => null);

/** Entries the agent received after `since` (its monotonic clock). */
export async function inputSince(since: number) {
  const r = await received();
  return [...r.ctl, ...r.clipboard].filter((e) => e.t_ms > since).length;
}

/**
 * A renewal of the session in force: the service asks for it, then sends an
 * authorization with `override` signed by `signer` — to both sides as the
 * service would, or to the operator alone: the agent checks what it receives
 * too and would end the session itself, and here the client's own checks are
 * on trial.
 */
export async function renew(
  session: string,
  override: Record<string, unknown>,
  signer = 'current',
  operatorOnly = false,
  audience?: string,
): Promise<number> {
  await control(`/signaling/${session}/reauthorize`, { reason: 'periodic', authorize: false });
  if (!operatorOnly) {
    const at = monotonicMs();
    await control('/session-authz', { session, override, signer, deliver: true });
    return at;
  }
  const { envelope } = (await control('/session-authz', {
    session,
    override,
    signer,
    audience,
  })) as {
    envelope: string;
  };
  const at = monotonicMs();
  // The body is the frame's exact text.
  await control(`/signaling/${session}/inject`, {
    type: 'authorization',
    session_id: session,
    cose_sign1: envelope,
  });
  return at;
}

/**
 * Waits for the page to show the end, lets what was in flight land, and
 * records the scenario's row: what the page said, the client's own check
 * (also added to `ends`), and what reached the agent after the end.
 */
export async function observeEnd(
  page: Page,
  rows: Row[],
  scenario: string,
  ends: string[],
  faultAt: number,
  expected: EndName = 'authorization_invalid',
  within = 20_000,
) {
  await poll(() => status(page).getAttribute('data-state'), within).toBe('ended');
  const detected = monotonicMs();
  const diagnostic = await endDiagnostic(page);
  if (diagnostic !== null) ends.push(diagnostic);
  await sleep(1000); // what was still in flight has landed
  const row: Row = {
    scenario,
    expected,
    observed: (await status(page).textContent()) ?? '',
    diagnostic: ends.join('; '),
    inputAfter: await inputSince(detected),
    detectionMs: detected - faultAt,
  };
  rows.push(row);
  expect(row.observed).toBe(END[expected]);
  // One end, by the check the scenario is about (a takeover has no check to name).
  expect(ends).toHaveLength(expected === 'superseded' ? 0 : 1);
  expect(row.inputAfter).toBe(0);
}
