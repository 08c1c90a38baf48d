import { webcrypto } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { utf8 } from './bytes';
import { verifyEd25519Strict } from './ed25519';
import { UnsupportedKeyError, loadOrCreateOperatorKey, probeKeySupport, type KeyRecord, type KeyStore } from './keystore';

const crypto = webcrypto as unknown as Crypto;

function memoryStore(options: { canSave?: boolean } = {}): KeyStore & { record?: KeyRecord; saves: number } {
  const store = {
    record: undefined as KeyRecord | undefined,
    saves: 0,
    load: async () => store.record,
    save: async (r: KeyRecord) => {
      if (options.canSave === false) throw new Error('QuotaExceededError');
      store.saves++;
      store.record = r;
      return true;
    },
    clear: async () => {
      store.record = undefined;
    },
  };
  return store;
}

const otherPair = () => crypto.subtle.generateKey({ name: 'Ed25519' }, false, ['sign', 'verify']) as Promise<CryptoKeyPair>;

async function reason(p: Promise<unknown>): Promise<string | undefined> {
  try {
    await p;
    return undefined;
  } catch (e) {
    expect(e).toBeInstanceOf(UnsupportedKeyError);
    expect((e as Error).message).toBe(`chave não extraível indisponível: ${(e as UnsupportedKeyError).reason}`);
    return (e as UnsupportedKeyError).reason;
  }
}

describe('operator key', () => {
  it('is made once, stored, and loaded again with the same public key', async () => {
    const store = memoryStore();
    const first = await loadOrCreateOperatorKey(store, crypto);
    expect(first.persisted).toBe(true);
    expect(store.record?.privateKey.extractable).toBe(false);
    const second = await loadOrCreateOperatorKey(store, crypto);
    expect(second.publicKey).toEqual(first.publicKey);
    expect(second.persisted).toBe(true);
    expect(store.saves).toBe(1);
    const message = utf8('hello');
    expect(verifyEd25519Strict(await second.sign(message), message, first.publicKey)).toBe(true);
    expect(second.kid).toHaveLength(32);
  });

  it.each([
    { name: 'a 31-byte public key', damage: (r: KeyRecord) => ({ ...r, publicKey: r.publicKey.slice(1) }) },
    // The stored public key with another pair's private key: only the self-test tells them apart.
    { name: 'halves that do not belong together', damage: async (r: KeyRecord) => ({ ...r, privateKey: (await otherPair()).privateKey }) },
    { name: 'a private key that is not a key', damage: (r: KeyRecord) => ({ ...r, privateKey: {} as CryptoKey }) },
  ])('replaces a record with $name', async ({ damage }) => {
    const store = memoryStore();
    const original = await loadOrCreateOperatorKey(store, crypto);
    const damaged = await damage(store.record!);
    store.record = damaged;
    const replaced = await loadOrCreateOperatorKey(store, crypto);
    expect(replaced.persisted).toBe(true);
    expect(replaced.publicKey).not.toEqual(original.publicKey);
    expect(replaced.publicKey).not.toEqual(damaged.publicKey);
    expect(store.record?.publicKey).toEqual(replaced.publicKey);
    expect(store.saves).toBe(2);
    const message = utf8('after the repair');
    expect(verifyEd25519Strict(await replaced.sign(message), message, replaced.publicKey)).toBe(true);
  });

  it('serves an unsaved key for this run only', async () => {
    const store = memoryStore({ canSave: false });
    const a = await loadOrCreateOperatorKey(store, crypto);
    const b = await loadOrCreateOperatorKey(store, crypto);
    expect([a.persisted, b.persisted]).toEqual([false, false]);
    expect(a.publicKey).not.toEqual(b.publicKey);
  });

  it('refuses an exportable private key and stores nothing', async () => {
    const leaky = {
      subtle: {
        generateKey: async () => crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']),
        exportKey: crypto.subtle.exportKey.bind(crypto.subtle),
        sign: crypto.subtle.sign.bind(crypto.subtle),
      },
    } as unknown as Crypto;
    const store = memoryStore();
    expect(await reason(loadOrCreateOperatorKey(store, leaky))).toBe('extractable');
    expect(store.record).toBeUndefined();
    expect(await probeKeySupport(leaky)).toEqual({ ok: false, reason: 'extractable' });
  });

  it('reports the missing pieces', async () => {
    expect(await reason(loadOrCreateOperatorKey(memoryStore(), {} as Crypto))).toBe('no_webcrypto');
    const noEd = { subtle: { generateKey: async () => Promise.reject(new Error('NotSupportedError')) } } as unknown as Crypto;
    expect(await reason(loadOrCreateOperatorKey(memoryStore(), noEd))).toBe('no_ed25519');
    const liar = { subtle: { ...crypto.subtle, generateKey: crypto.subtle.generateKey.bind(crypto.subtle), exportKey: crypto.subtle.exportKey.bind(crypto.subtle), sign: async () => new Uint8Array(64).buffer } } as unknown as Crypto;
    expect(await probeKeySupport(liar)).toEqual({ ok: false, reason: 'self_test' });
    const shortKey = { subtle: { generateKey: crypto.subtle.generateKey.bind(crypto.subtle), exportKey: async () => new Uint8Array(31).buffer } } as unknown as Crypto;
    expect(await reason(loadOrCreateOperatorKey(memoryStore(), shortKey))).toBe('no_ed25519');
    expect(await probeKeySupport(crypto)).toEqual({ ok: true });
  });
});
