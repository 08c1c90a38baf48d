// The operator key store in real Chromium: WebCrypto keys and IndexedDB in a
// persistent profile, at the application origin.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, CHROMIUM_FLAGS, ORIGIN, resolverRule, startServer, type Server } from './harness';
import { signingBundle } from './signing-bundle';

let server: Server;
let profile: string;

beforeAll(async () => {
  server = await startServer();
  profile = mkdtempSync(join(tmpdir(), 'vd-keys-'));
});
afterAll(() => {
  server?.stop();
  rmSync(profile, { recursive: true, force: true });
});

async function open(): Promise<{ context: BrowserContext; page: Page }> {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, resolverRule(server.port)],
  });
  const page = await context.newPage();
  await page.goto(ORIGIN + '/login');
  await page.evaluate(await signingBundle());
  return { context, page };
}

type Vd = typeof import('../client/signing/index');
declare const VdSigning: Vd;

/** Loads or creates the key in the page; answers its public key, persistence and a strict self-check. */
const loadKey = (page: Page) =>
  page.evaluate(async () => {
    const signer = await VdSigning.loadOrCreateOperatorKey(VdSigning.indexedDbKeyStore());
    const message = new TextEncoder().encode('vorna-desk/e2e');
    const signature = await signer.sign(message);
    return {
      publicKey: Array.from(signer.publicKey).join(','),
      persisted: signer.persisted,
      verifies: VdSigning.verifyEd25519Strict(signature, message, signer.publicKey),
    };
  });

const recordCount = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number>((ok, fail) => {
        const req = indexedDB.open('vorna-remote', 1);
        req.onupgradeneeded = () => req.result.createObjectStore('keys');
        req.onerror = () => fail(req.error);
        req.onsuccess = () => {
          const count = req.result.transaction('keys').objectStore('keys').count();
          count.onsuccess = () => {
            req.result.close();
            ok(count.result);
          };
        };
      }),
  );

describe('operator key store', () => {
  it('keeps one non-exportable key across a browser restart and replaces a damaged record', async () => {
    let session = await open();
    expect(await session.page.evaluate(() => VdSigning.probeKeySupport())).toEqual({ ok: true });
    expect(await recordCount(session.page)).toBe(0); // the probe leaves nothing behind
    const first = await loadKey(session.page);
    expect(first).toMatchObject({ persisted: true, verifies: true });
    await session.context.close();

    session = await open();
    const again = await loadKey(session.page);
    expect(again).toEqual(first);
    expect(await recordCount(session.page)).toBe(1);

    await session.page.evaluate(
      () =>
        new Promise<void>((ok) => {
          const req = indexedDB.open('vorna-remote', 1);
          req.onsuccess = () => {
            const tx = req.result.transaction('keys', 'readwrite');
            tx.objectStore('keys').put({ privateKey: 'not a key', publicKey: new Uint8Array(31) }, 'operator-instance');
            tx.oncomplete = () => {
              req.result.close();
              ok();
            };
          };
        }),
    );
    const replaced = await loadKey(session.page);
    expect(replaced).toMatchObject({ persisted: true, verifies: true });
    expect(replaced.publicKey).not.toBe(first.publicKey);
    expect(await recordCount(session.page)).toBe(1);
    await session.context.close();
  });
});
