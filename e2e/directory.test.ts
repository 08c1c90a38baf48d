// The authorization-key directory in Chromium against the lab: the root-signed
// list over HTTPS with CORS, rotation picked up by the one forced refresh.
import type { Page } from 'playwright-core';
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

async function page(): Promise<Page> {
  const p = await (await newContext(env.browser())).newPage();
  await p.goto(ORIGIN + '/login');
  await p.evaluate(await signingBundle());
  await p.evaluate(
    ({ root, api }) => {
      window.vdClock = 0;
      window.vdDirectory = new VdSigning.AuthzKeyDirectory(
        VdSigning.base64urlDecode(root),
        () => VdSigning.fetchSignedKeyList(api),
        () => window.vdClock,
      );
    },
    { root: env.lab().root, api: API },
  );
  return p;
}

const fetches = async () =>
  ((await control('/log')) as { method: string; path: string }[]).filter((l) => l.method === 'GET' && l.path === '/v1/auth/authz-keys').length;
// `newest`: a key just rotated in, which the service itself would not sign with for another minute.
const issue = async (signer = 'current') =>
  ((await control('/session-authz', { audience: AUDIENCE, signer })) as { envelope: string }).envelope;

async function verify(p: Page, envelope: string, clock: number): Promise<string> {
  return p.evaluate(
    async ({ envelope, clock, audience }) => {
      window.vdClock = clock;
      try {
        const v = await window.vdDirectory.verify(VdSigning.base64urlDecode(envelope), audience, Math.floor(Date.now() / 1000));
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
});
