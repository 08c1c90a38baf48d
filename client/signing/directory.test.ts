import { describe, expect, it } from 'vitest';
import { encodeDeterministic, type CborValue } from './cbor';
import { AuthzKeyDirectory, fetchSignedKeyList, type ListMark, type ListMarkStore } from './directory';
import { base64urlEncode } from './base64url';
import { DOMAINS } from './domains';
import { NOW, AUDIENCE, authzMap, envelopeWith, externalAad, keyListPayload, protectedHeader, signAuthz, signedKeyList } from './fixtures';
import { verifyAuthzKeyList } from './keylist';
import { decodeDeterministic } from './cbor-decode';
import { outcome, testSigner } from './test-support';

const root = testSigner(50);
const k1 = testSigner(51);
const k2 = testSigner(52);

describe('key list', () => {
  const list = (payload: Uint8Array, signer = root) => signedKeyList(signer, payload);
  const editPayload = (edit: (m: Map<number, CborValue>) => void) => {
    const m = decodeDeterministic(keyListPayload([{ pk: k1.publicKey }])) as Map<number, CborValue>;
    edit(m);
    return encodeDeterministic(m);
  };
  const keys = (n: number) => Array.from({ length: n }, (_, i) => ({ pk: testSigner(100 + i).publicKey }));

  it.each([
    { name: 'one key', payload: () => keyListPayload(keys(1)), now: NOW, error: undefined },
    { name: 'sixteen keys', payload: () => keyListPayload(keys(16)), now: NOW, error: undefined },
    { name: 'no key', payload: () => keyListPayload([]), now: NOW, error: 'payload_schema: quantidade de chaves fora do limite' },
    { name: 'seventeen keys', payload: () => keyListPayload(keys(17)), now: NOW, error: 'payload_schema: quantidade de chaves fora do limite' },
    { name: 'validity of 30 days', payload: () => keyListPayload(keys(1), NOW, NOW + 2592000), now: NOW, error: undefined },
    { name: 'validity of 30 days and 1 s', payload: () => keyListPayload(keys(1), NOW, NOW + 2592001), now: NOW, error: 'payload_schema: validade da lista fora do limite' },
    { name: 'iat = now + 300', payload: () => keyListPayload(keys(1), NOW + 300), now: NOW, error: undefined },
    { name: 'iat = now + 301', payload: () => keyListPayload(keys(1), NOW + 301), now: NOW, error: 'payload_schema: lista vencida ou fora da janela' },
    { name: 'now = not_after', payload: () => keyListPayload(keys(1)), now: NOW + 86400, error: 'payload_schema: lista vencida ou fora da janela' },
    { name: 'a repeated kid', payload: () => keyListPayload([{ pk: k1.publicKey }, { pk: k1.publicKey }]), now: NOW, error: 'payload_schema: kid repetido' },
    { name: 'status revoked', payload: () => keyListPayload([{ pk: k1.publicKey, status: 'revoked' }]), now: NOW, error: 'payload_schema: estado de chave' },
    { name: 'a kid of another key', payload: () => editPayload((m) => ((m.get(4) as Map<number, CborValue>[])[0]!.set(2, k2.publicKey))), now: NOW, error: 'payload_schema: kid ≠ SHA-256(pk)' },
    { name: 'version 2', payload: () => editPayload((m) => m.set(1, 2)), now: NOW, error: 'payload_schema: versão da lista' },
    { name: 'an extra label', payload: () => editPayload((m) => m.set(5, 0)), now: NOW, error: 'payload_schema: rótulos ausentes ou extras' },
    { name: 'another purpose', payload: () => editPayload((m) => ((m.get(4) as Map<number, CborValue>[])[0]!.set(3, 'update'))), now: NOW, error: 'payload_schema: rótulo 3: constante divergente' },
    { name: 'an entry that is not a map', payload: () => editPayload((m) => m.set(4, [1])), now: NOW, error: 'payload_schema: entrada de chave não é mapa' },
    ...[-1, 2n ** 53n, 'x', true].map((end) => ({
      name: `a key ending at ${String(end)}`,
      payload: () => editPayload((m) => (m.get(4) as Map<number, CborValue>[])[0]!.set(5, end)),
      now: NOW,
      error: 'payload_schema: rótulo 5: esperado uint',
    })),
    { name: 'a key ending after the list', payload: () => keyListPayload([{ pk: k1.publicKey, notAfter: NOW + 90 * 86400 }]), now: NOW, error: undefined },
    { name: 'not_after = iat', payload: () => keyListPayload(keys(1), NOW, NOW), now: NOW - 1, error: 'payload_schema: validade da lista fora do limite' },
    { name: 'a payload that is not a map', payload: () => encodeDeterministic([1]), now: NOW, error: 'payload_schema: payload não é mapa' },
    { name: 'an entry with a sixth label', payload: () => editPayload((m) => (m.get(4) as Map<number, CborValue>[])[0]!.set(6, 0)), now: NOW, error: 'payload_schema: rótulos ausentes ou extras' },
    {
      name: 'an entry with label 6 in place of 5',
      payload: () => editPayload((m) => {
        const entry = (m.get(4) as Map<number, CborValue>[])[0]!;
        entry.set(6, entry.get(5)!).delete(5);
      }),
      now: NOW,
      error: 'payload_schema: rótulos ausentes ou extras',
    },
    { name: 'an entry without its end', payload: () => editPayload((m) => (m.get(4) as Map<number, CborValue>[])[0]!.delete(5)), now: NOW, error: 'payload_schema: rótulos ausentes ou extras' },
  ])('$name', async ({ payload, now, error }) => {
    const envelope = await list(payload());
    expect(await outcome(() => verifyAuthzKeyList(envelope, root.publicKey, now))).toBe(error);
  });

  it.each([
    { name: 'another key under the root kid', signer: () => k1, aad: () => externalAad(DOMAINS.AuthzKeys.label, 'root') },
    { name: 'the root under another domain', signer: () => root, aad: () => externalAad(DOMAINS.SessionCtx.label, 'agent') },
  ])('refuses a list signed by $name', async ({ signer, aad }) => {
    const envelope = await envelopeWith(signer(), protectedHeader(root.kid), keyListPayload(keys(1)), aad());
    expect(await outcome(() => verifyAuthzKeyList(envelope, root.publicKey, NOW))).toBe('cose_signature: assinatura da raiz inválida');
  });

  it('refuses a list not signed by the root before looking at the signature', async () => {
    const envelope = await list(keyListPayload(keys(1)), k1);
    expect(await outcome(() => verifyAuthzKeyList(envelope, root.publicKey, NOW))).toBe('cose_kid: lista não assinada pela raiz fixada');
  });
});

describe('fetching the key list', () => {
  const respond = (status: number, body: string) => async () => new Response(body, { status });
  it.each([
    { name: 'a signed list', fetch: respond(200, JSON.stringify({ signed_list: base64urlEncode(new Uint8Array([1, 2])) })), error: undefined },
    { name: 'status 500', fetch: respond(500, '{}'), error: 'Error: authz-keys: HTTP 500' },
    { name: 'no signed_list', fetch: respond(200, '{"list":"x"}'), error: 'Error: authz-keys sem signed_list' },
    { name: 'a redirect', fetch: async () => Promise.reject(new TypeError('Failed to fetch: redirect')), error: 'Error: Failed to fetch: redirect' },
    { name: 'a padded list', fetch: respond(200, JSON.stringify({ signed_list: 'AQI=' })), error: 'base64url: base64url inválido' },
  ])('$name', async ({ fetch, error }) => {
    let seen: RequestInit | undefined;
    const spy = (async (_: unknown, init?: RequestInit) => {
      seen = init;
      return fetch();
    }) as unknown as typeof globalThis.fetch;
    expect(await outcome(() => fetchSignedKeyList('https://api.example', spy))).toBe(error);
    expect(seen).toMatchObject({ credentials: 'omit', redirect: 'error' });
  });

  it('gives up on a service that never answers, within its limit', async () => {
    // Settles only when aborted, as the platform's fetch does; without the limit the test times out.
    const silent = ((_: unknown, init?: RequestInit) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(init.signal!.reason));
      })) as unknown as typeof globalThis.fetch;
    expect(await outcome(() => fetchSignedKeyList('https://api.example', silent, 50))).toMatch(/timed out/);
  });
});

describe('directory', () => {
  async function setup(initial: { pk: Uint8Array }[]) {
    let clock = 5_000_000; // the monotonic clock does not start at zero
    let keys = initial;
    // The service issues a changed list later than the one before.
    let iat = NOW - 10;
    let fetches = 0;
    const dir = new AuthzKeyDirectory(
      root.publicKey,
      async () => {
        fetches++;
        return signedKeyList(root, keyListPayload(keys, iat));
      },
      () => clock,
    );
    return {
      dir,
      advance: (ms: number) => (clock += ms),
      rotate: (next: { pk: Uint8Array }[]) => {
        keys = next;
        iat += 1;
      },
      fetches: () => fetches,
    };
  }
  const authz = (signer = k2) => signAuthz(signer, encodeDeterministic(authzMap()));

  it('picks up a rotated key through one forced refresh', async () => {
    const s = await setup([{ pk: k1.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.rotate([{ pk: k1.publicKey }, { pk: k2.publicKey }]);
    s.advance(30_000);
    const verified = await s.dir.verify(await authz(), AUDIENCE, NOW);
    expect(verified.kid).toEqual(k2.kid);
    expect(s.fetches()).toBe(2);
  });

  it('fetches once for two unknown kids within 30 s', async () => {
    const s = await setup([{ pk: k1.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.advance(30_000);
    expect(await outcome(async () => s.dir.verify(await authz(), AUDIENCE, NOW))).toBe('cose_kid: kid desconhecido ou não ativo');
    s.advance(10_000);
    expect(await outcome(async () => s.dir.verify(await authz(), AUDIENCE, NOW))).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(s.fetches()).toBe(2);
  });

  it('does not force a refresh within 30 s of the start-of-attempt fetch', async () => {
    const s = await setup([{ pk: k1.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.rotate([{ pk: k2.publicKey }]);
    s.advance(29_999);
    expect(await outcome(async () => s.dir.verify(await authz(), AUDIENCE, NOW))).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(s.fetches()).toBe(1);
  });

  it('never refreshes for a bad signature by a known key', async () => {
    const s = await setup([{ pk: k2.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.advance(30_000); // past the spacing: only the rule itself can hold the fetch back
    expect(await outcome(async () => s.dir.verify(await authz(), 'https://other.example', NOW))).toBe('cose_signature: assinatura inválida');
    expect(s.fetches()).toBe(1);
  });

  it('reports no list when none was ever installed, then recovers after 30 s', async () => {
    let fail = true;
    let clock = 5_000_000;
    let fetches = 0;
    const dir = new AuthzKeyDirectory(
      root.publicKey,
      async () => {
        fetches++;
        if (fail) throw new Error('authz-keys: HTTP 503');
        return signedKeyList(root, keyListPayload([{ pk: k2.publicKey }]));
      },
      () => clock,
    );
    await dir.ensureFresh(NOW);
    clock += 10_000;
    fail = false;
    expect(await outcome(async () => dir.verify(await authz(), AUDIENCE, NOW))).toBe('cose_kid: lista de chaves indisponível');
    expect(fetches).toBe(1);
    clock += 20_000;
    expect(await outcome(async () => dir.verify(await authz(), AUDIENCE, NOW))).toBeUndefined();
    expect(fetches).toBe(2);
  });

  it('asks a recovered service again at the start of the next session attempt', async () => {
    let fail = true;
    let clock = 5_000_000;
    let fetches = 0;
    const dir = new AuthzKeyDirectory(
      root.publicKey,
      async () => {
        fetches++;
        if (fail) throw new Error('authz-keys: HTTP 503');
        return signedKeyList(root, keyListPayload([{ pk: k2.publicKey }]));
      },
      () => clock,
    );
    await dir.ensureFresh(NOW);
    clock += 1_000;
    fail = false;
    await dir.ensureFresh(NOW); // the operator's retry
    expect(fetches).toBe(2);
    expect((await dir.verify(await authz(), AUDIENCE, NOW)).kid).toEqual(k2.kid);
    expect(fetches).toBe(2);
  });

  it('answers whether a list was installed, and never fetches a forced refresh within 30 s', async () => {
    const s = await setup([{ pk: k2.publicKey }]);
    expect(await s.dir.refresh(NOW, false)).toBe(true);
    s.advance(29_999);
    expect(await s.dir.refresh(NOW, true)).toBe(false);
    expect(s.fetches()).toBe(1);
    s.rotate([]); // an invalid list
    expect(await s.dir.refresh(NOW, false)).toBe(false);
    expect(s.fetches()).toBe(2);
  });

  it('refetches a day-old list even 10 s after a failed forced attempt', async () => {
    const s = await setup([{ pk: k2.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.advance(86_390_000);
    s.rotate([]); // the service answers an invalid list for a while
    expect(await outcome(async () => s.dir.verify(await authz(k1), AUDIENCE, NOW))).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(s.fetches()).toBe(2);
    s.rotate([{ pk: k1.publicKey }]);
    s.advance(10_000);
    await s.dir.ensureFresh(NOW);
    expect(s.fetches()).toBe(3);
    expect((await s.dir.verify(await authz(k1), AUDIENCE, NOW)).kid).toEqual(k1.kid);
  });

  it('refetches after 24 hours of monotonic time and keeps the old list when that fails', async () => {
    const s = await setup([{ pk: k2.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.advance(86_399_999);
    await s.dir.ensureFresh(NOW);
    expect(s.fetches()).toBe(1);
    s.advance(1);
    s.rotate([]); // the next list is invalid (no keys)
    await s.dir.ensureFresh(NOW);
    expect(s.fetches()).toBe(2);
    expect((await s.dir.verify(await authz(), AUDIENCE, NOW)).kid).toEqual(k2.kid);
  });

  it('refreshes when the list no longer yields keys', async () => {
    const s = await setup([{ pk: k2.publicKey }]);
    await s.dir.ensureFresh(NOW);
    s.advance(30_000);
    // At not_after the list gives no keys; a forced refresh at that time fails the window too.
    expect(await outcome(async () => s.dir.verify(await authz(), AUDIENCE, NOW + 86400))).toBe('cose_kid: kid desconhecido ou não ativo');
    expect(s.fetches()).toBe(2);
  });
});

describe('the directory only moves forward', () => {
  const K1 = [{ pk: k1.publicKey }];
  const K2_K1_RETIRED = [{ pk: k2.publicKey }, { pk: k1.publicKey, status: 'retired' }];
  /** A store shared by the directories of successive runs of the application. */
  function memoryStore(): ListMarkStore & { mark: ListMark | undefined } {
    return {
      mark: undefined,
      read() {
        return this.mark;
      },
      write(m) {
        this.mark = m;
      },
    };
  }
  function directory(serve: () => Uint8Array, store = memoryStore()) {
    let clock = 5_000_000;
    const dir = new AuthzKeyDirectory(root.publicKey, async () => serve(), () => (clock += 30_000), store);
    return { dir, store };
  }
  const list = (keys: { pk: Uint8Array; status?: string }[], iat: number) =>
    signedKeyList(root, keyListPayload(keys, iat));

  it.each([
    { name: 'a newer list', next: { keys: K2_K1_RETIRED, iat: NOW - 5 }, installed: true },
    { name: 'the same list again', next: { keys: K1, iat: NOW - 10 }, installed: true },
    { name: 'the same age with other keys', next: { keys: K2_K1_RETIRED, iat: NOW - 10 }, installed: false },
    { name: 'an older list', next: { keys: K2_K1_RETIRED, iat: NOW - 11 }, installed: false },
  ])('after a list of NOW − 10, takes $name: $installed', async ({ next, installed }) => {
    let serving = await list(K1, NOW - 10);
    const { dir, store } = directory(() => serving);
    expect(await dir.refresh(NOW, false)).toBe(true);
    serving = await list(next.keys, next.iat);
    expect(await dir.refresh(NOW, false)).toBe(installed);
    expect(store.mark?.iat).toBe(installed ? next.iat : NOW - 10);
  });

  it('refuses a recorded older list that would bring a retired key back, across a restart', async () => {
    const recorded = await list(K1, NOW - 100);
    let serving = await list(K2_K1_RETIRED, NOW - 10);
    const first = directory(() => serving);
    expect(await first.dir.refresh(NOW, false)).toBe(true);
    // K1 signs: refused, and the forced refresh brings the recorded list, which is refused too.
    serving = recorded;
    expect(await outcome(async () => first.dir.verify(await signAuthz(k1, encodeDeterministic(authzMap())), AUDIENCE, NOW))).toBe('cose_kid: kid desconhecido ou não ativo');

    // The next run of the application starts with no list in memory, but with the stored mark.
    const second = directory(() => recorded, first.store);
    await second.dir.ensureFresh(NOW);
    expect(await outcome(async () => second.dir.verify(await signAuthz(k1, encodeDeterministic(authzMap())), AUDIENCE, NOW))).toBe('cose_kid: lista de chaves indisponível');
    // Another deployment's store (or none) knows nothing of it.
    expect(await directory(() => recorded).dir.refresh(NOW, false)).toBe(true);
  });

  it('heeds a newer list another window installed, and writes a lost mark back', async () => {
    const store = memoryStore();
    let served = await list(K1, NOW - 100);
    const one = directory(() => served, store);
    const other = directory(() => served, store);
    expect(await one.dir.refresh(NOW, false)).toBe(true);
    served = await list(K2_K1_RETIRED, NOW - 10);
    expect(await other.dir.refresh(NOW, false)).toBe(true); // the other window, newer
    served = await list(K1, NOW - 100); // replayed to the first window
    expect(await one.dir.refresh(NOW, false)).toBe(false);

    store.mark = undefined; // cleared meanwhile
    served = await list(K2_K1_RETIRED, NOW - 10);
    expect(await other.dir.refresh(NOW, false)).toBe(true);
    expect(store.read()?.iat).toBe(NOW - 10);
  });

  it('goes on in memory when the store cannot be read or written', async () => {
    const broken: ListMarkStore = {
      read: () => {
        throw new Error('indisponível');
      },
      write: () => {
        throw new Error('cheio');
      },
    };
    let serving = await list(K2_K1_RETIRED, NOW - 10);
    const { dir } = directory(() => serving, broken as ListMarkStore & { mark: undefined });
    expect(await dir.refresh(NOW, false)).toBe(true);
    serving = await list(K1, NOW - 100);
    expect(await dir.refresh(NOW, false)).toBe(false);
  });
});
