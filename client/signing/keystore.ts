// The operator key: a non-exportable Ed25519 key from the platform's key
// service, kept as a handle in IndexedDB across restarts, self-tested before use.
import { keyId, type Signer } from './cose';
import { utf8 } from './bytes';
import { verifyEd25519Strict } from './ed25519';

export type UnsupportedReason = 'no_webcrypto' | 'no_ed25519' | 'extractable' | 'self_test' | 'config';

export class UnsupportedKeyError extends Error {
  readonly reason: UnsupportedReason;

  constructor(reason: UnsupportedReason) {
    super(`chave não extraível indisponível: ${reason}`);
    this.name = 'UnsupportedKeyError';
    this.reason = reason;
  }
}

export interface KeyRecord {
  privateKey: CryptoKey;
  publicKey: Uint8Array;
}

export interface KeyStore {
  load(): Promise<KeyRecord | undefined>;
  save(record: KeyRecord): Promise<boolean>;
  clear(): Promise<void>;
}

export const DB_NAME = 'vorna-remote';
export const STORE_NAME = 'keys';
export const RECORD_KEY = 'operator-instance';
export const SELF_TEST_MESSAGE = 'vorna-desk/self-test/v1';

const ALGORITHM = { name: 'Ed25519' } as const;

function subtleOf(crypto: Crypto | undefined): SubtleCrypto | undefined {
  return crypto?.subtle;
}

async function generatePair(subtle: SubtleCrypto | undefined): Promise<KeyRecord> {
  if (!subtle) throw new UnsupportedKeyError('no_webcrypto');
  let pair: CryptoKeyPair;
  let raw: ArrayBuffer;
  try {
    pair = (await subtle.generateKey(ALGORITHM, false, ['sign', 'verify'])) as CryptoKeyPair;
    if (pair.privateKey.extractable) throw new UnsupportedKeyError('extractable');
    raw = await subtle.exportKey('raw', pair.publicKey);
  } catch (e) {
    if (e instanceof UnsupportedKeyError) throw e;
    throw new UnsupportedKeyError('no_ed25519');
  }
  const publicKey = new Uint8Array(raw);
  if (publicKey.length !== 32) throw new UnsupportedKeyError('no_ed25519');
  return { privateKey: pair.privateKey, publicKey };
}

function signerOf(subtle: SubtleCrypto, record: KeyRecord, persisted: boolean): Signer {
  return {
    publicKey: record.publicKey.slice(),
    kid: keyId(record.publicKey),
    persisted,
    sign: async (bytes) => new Uint8Array(await subtle.sign(ALGORITHM, record.privateKey, bytes as Uint8Array<ArrayBuffer>)),
  };
}

async function selfTest(signer: Signer): Promise<void> {
  const message = utf8(SELF_TEST_MESSAGE);
  const signature = await signer.sign(message);
  if (!verifyEd25519Strict(signature, message, signer.publicKey)) throw new UnsupportedKeyError('self_test');
}

export async function probeKeySupport(
  crypto: Crypto | undefined = globalThis.crypto,
): Promise<{ ok: true } | { ok: false; reason: UnsupportedReason }> {
  try {
    const subtle = subtleOf(crypto);
    const record = await generatePair(subtle);
    await selfTest(signerOf(subtle!, record, false));
    return { ok: true };
  } catch (e) {
    return { ok: false, reason: e instanceof UnsupportedKeyError ? e.reason : 'no_ed25519' };
  }
}

function usable(record: KeyRecord | undefined): record is KeyRecord {
  if (!record) return false;
  const key = record.privateKey as unknown;
  return (
    typeof CryptoKey !== 'undefined' &&
    key instanceof CryptoKey &&
    !key.extractable &&
    key.algorithm.name === 'Ed25519' &&
    record.publicKey instanceof Uint8Array &&
    record.publicKey.length === 32
  );
}

export async function loadOrCreateOperatorKey(store: KeyStore, crypto: Crypto | undefined = globalThis.crypto): Promise<Signer> {
  const subtle = subtleOf(crypto);
  const record = await store.load().catch(() => undefined);
  if (record) {
    if (usable(record) && subtle) {
      const signer = signerOf(subtle, record, true);
      try {
        await selfTest(signer);
        return signer;
      } catch {
        // a damaged record is replaced below
      }
    }
    await store.clear().catch(() => {});
  }
  const fresh = await generatePair(subtle);
  const saved = await store.save(fresh).catch(() => false);
  const signer = signerOf(subtle!, fresh, saved);
  await selfTest(signer);
  return signer;
}

// ---- the IndexedDB store ---------------------------------------------------

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((ok, fail) => {
    req.onsuccess = () => ok(req.result);
    req.onerror = () => fail(req.error ?? new Error('IndexedDB'));
  });
}

function open(idb: IDBFactory): Promise<IDBDatabase> {
  const req = idb.open(DB_NAME, 1);
  req.onupgradeneeded = () => {
    if (!req.result.objectStoreNames.contains(STORE_NAME)) req.result.createObjectStore(STORE_NAME);
  };
  return request(req);
}

async function run<T>(idb: IDBFactory, mode: IDBTransactionMode, op: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await open(idb);
  try {
    const tx = db.transaction(STORE_NAME, mode);
    const done = new Promise<void>((ok, fail) => {
      tx.oncomplete = () => ok();
      tx.onerror = () => fail(tx.error ?? new Error('IndexedDB'));
      tx.onabort = () => fail(tx.error ?? new Error('IndexedDB'));
    });
    const result = await request(op(tx.objectStore(STORE_NAME)));
    await done;
    return result;
  } finally {
    db.close();
  }
}

export function indexedDbKeyStore(idb: IDBFactory | undefined = globalThis.indexedDB): KeyStore {
  if (!idb) {
    return { load: async () => undefined, save: async () => false, clear: async () => {} };
  }
  return {
    async load() {
      const value = (await run(idb, 'readonly', (s) => s.get(RECORD_KEY))) as unknown;
      if (typeof value !== 'object' || value === null) return undefined;
      const { privateKey, publicKey } = value as Partial<KeyRecord>;
      if (privateKey === undefined || publicKey === undefined) return undefined;
      return { privateKey, publicKey: publicKey instanceof Uint8Array ? publicKey.slice() : publicKey };
    },
    async save(record) {
      await run(idb, 'readwrite', (s) => s.put({ privateKey: record.privateKey, publicKey: record.publicKey }, RECORD_KEY));
      return true;
    },
    async clear() {
      await run(idb, 'readwrite', (s) => s.delete(RECORD_KEY));
    },
  };
}
