// The authorization-key directory in Chromium against the lab: the root-signed
// list over HTTPS with CORS, rotation picked up by the one forced refresh.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ORIGIN, newContext } from './harness';
import { control, useLab } from './lab';
import { signingBundle } from './signing-bundle';

const env = useLab();
const API = 'https://api.lab.localhost:8443';
const AUDIENCE = 'https://api.lab.localhost:8443';

type Vd = typeof import('../client/signing/index');
declare const VdSigning: Vd;
declare global {
  interface Window {
    vdDirectory: InstanceType<Vd['AuthzKeyDirectory']>;
    vdClock: number;
  }
}

/** A page with a directory of its own; pages of one context share the profile's storage. */
async function page(context?: BrowserContext): Promise<Page> {
  const p = await (context ?? (await newContext(env.browser()))).newPage();
  await p.goto(ORIGIN + '/login');
  await p.evaluate(await signingBundle());
  await p.evaluate(
    ({ root, api }) => {
      window.vdClock = 0;
      // The newest list's mark in the profile's storage, as the application keeps it.
      const key = `vd-authz-list:${root}`;
      window.vdDirectory = new VdSigning.AuthzKeyDirectory(
        VdSigning.base64urlDecode(root),
        () => VdSigning.fetchSignedKeyList(api),
        () => window.vdClock,
        {
          read: () => JSON.parse(localStorage.getItem(key) ?? 'null') ?? undefined,
          write: (mark) => localStorage.setItem(key, JSON.stringify(mark)),
        },
      );
    },
    { root: env.lab().root, api: API },
  );
  return p;
}

const fetches = async () =>
  ((await control('/log')) as { method: string; path: string }[]).filter(
    (l) => l.method === 'GET' && l.path === '/v1/auth/authz-keys',
  ).length;
// `newest`: a key just rotated in, which the service itself would not sign with for another minute.
const issue = async (signer = 'current') =>
  ((await control('/session-authz', { audience: AUDIENCE, signer })) as { envelope: string })
    .envelope;

async function verify(p: Page, envelope: string, clock: number): Promise<string> {
  return p.evaluate(
    async ({ envelope, clock, audience }) => {
      window.vdClock = clock;
      try {
        const v = await window.vdDirectory.verify(
          VdSigning.base64urlDecode(envelope),
          audience,
          Math.floor(Date.now() / 1000),
        );
        return `ok ${v.authz.accessType}`;
      } catch (e) {
        return `${(e as { code?: string }).code}: ${(e as Error).message}`;
      }
    },
    { envelope, clock, audience: AUDIENCE },
  );
}

describe('authorization-key directory against the lab', () => {
  it('verifies with the current list and picks up rotated keys at most once per 30 s', async () => {
    const p = await page();
    expect(await verify(p, await issue(), 0)).toBe('ok supervised');
    expect(await fetches()).toBe(1);

    await control('/authz-keys/rotate', {});
    const byRotated = await issue('newest');
    expect(await verify(p, byRotated, 30_000)).toBe('ok supervised'); // one forced refresh
    expect(await fetches()).toBe(2);

    await control('/authz-keys/rotate', {});
    const byNewer = await issue('newest');
    expect(await verify(p, byNewer, 40_000)).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(await fetches()).toBe(2); // within 30 s of the last attempt: no fetch
    expect(await verify(p, byNewer, 60_000)).toBe('ok supervised');
    expect(await fetches()).toBe(3);

    await control('/authz-keys/retire', {});
    await control('/authz-keys/retire', {});
    expect(await verify(p, byRotated, 120_000)).toBe('ok supervised'); // the old list still says active
    await p.context().close();
  });

  it('refuses a replayed older list that would bring a retired key back, in memory and after a restart', async () => {
    // A key that signs at once, whatever the test before left.
    await control('/authz-keys/rotate', { in_use_now: true });
    const p = await page();
    expect(await verify(p, await issue(), 0)).toBe('ok supervised');
    const before = await fetches();
    await control('/authz-keys/record', {});
    // The key in use retires; its successor signs from now on.
    await control('/authz-keys/rotate', { in_use_now: true });
    await control('/authz-keys/retire', {});
    expect(await verify(p, await issue(), 30_000)).toBe('ok supervised'); // the newer list, by one forced refresh

    // The service answers the next refresh with the recorded list, where the retired key was active.
    await control('/authz-keys/replay', { on: true });
    const byRetired = await issue('retired');
    expect(await verify(p, byRetired, 60_000)).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(await fetches()).toBe(before + 2); // the replayed list was fetched, and refused

    // The next run of the application, in the same profile: it remembers the newest list.
    const restarted = await page(p.context());
    expect(await verify(restarted, byRetired, 0)).toBe('cose_kid: lista de chaves indisponível');
    await control('/authz-keys/replay', { on: false });
    expect(await verify(restarted, await issue(), 30_000)).toBe('ok supervised');
    await p.context().close();
  });
});
