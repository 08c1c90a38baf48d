// The relay-only build's client (build-lab-relay) against the harness's agent:
// its session reaches the agent's desktop through the lab's relay only.
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { agentState, pointer, received } from './agent-display';
import {
  agentDevice,
  connect,
  devicesPage,
  live,
  pointedAt,
  poll,
  useSessionLab,
} from './session-lab';

const env = useSessionLab('build-lab-relay');
const SUPERVISED = agentDevice('supervised');

let page: Page | undefined;
afterEach(async () => {
  await page?.context().close();
  page = undefined;
});

/** The candidate types of the page's selected pair, from its one peer connection. */
const selectedPair = (p: Page) =>
  p.evaluate(async () => {
    const [pc] = window.vdPeers;
    const stats = [...(await pc!.getStats()).values()] as Record<string, unknown>[];
    const transport = stats.find((s) => s.type === 'transport');
    const pair = stats.find((s) => s.id === transport?.selectedCandidatePairId);
    const type = (id: unknown) => stats.find((s) => s.id === id)?.candidateType;
    return pair && { local: type(pair.localCandidateId), remote: type(pair.remoteCandidateId) };
  });

describe('the relay-only build', () => {
  it("connects through the lab's relay: the page's pair and the agent's both have the relay on the page's side", async () => {
    page = await devicesPage(env.browser());
    await connect(page, SUPERVISED.name);
    await live(page);
    expect(await selectedPair(page)).toEqual({ local: 'relay', remote: expect.any(String) });
    await poll(async () => (await agentState()).session?.pair).toEqual({
      local: 'host',
      remote: 'relay',
    });
    // Only relay candidates were ever gathered by the page.
    expect(
      await page.evaluate(async () => {
        const stats = [...(await window.vdPeers[0]!.getStats()).values()] as Record<
          string,
          unknown
        >[];
        return [
          ...new Set(stats.filter((s) => s.type === 'local-candidate').map((s) => s.candidateType)),
        ];
      }),
    ).toEqual(['relay']);

    // Input goes the same way.
    const box = (await page.locator('[data-test="remote-video"]').boundingBox())!;
    await page.locator('[data-test="remote-video"]').focus();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await poll(async () => (await received()).ctl.at(-1)).toMatchObject({
      text: expect.stringMatching(/^\{"t":"m","seq":\d+,"x":0\.[45]\d*,"y":0\.[45]\d*\}$/),
      acted: true,
    });
    expect(pointer()).toEqual(pointedAt((await received()).ctl.at(-1)!.text));
  });
});
