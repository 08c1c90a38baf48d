import { describe, expect, it } from 'vitest';
import { concatBytes, fromHex, toHex, utf8 } from './bytes';
import { Tagged, encodeDeterministic } from './cbor';
import { keyId, parseSign1, protectedHeader, sigStructure, signSign1, verifySign1 } from './cose';
import { externalAad, normalizeAudience } from './domains';
import { ProtocolError } from './errors';
import { testSigner } from './test-support';

async function failureOf(fn: () => unknown): Promise<{ code: string; message: string } | undefined> {
  try {
    await fn();
    return undefined;
  } catch (e) {
    expect(e).toBeInstanceOf(ProtocolError);
    return { code: (e as ProtocolError).code, message: (e as ProtocolError).message };
  }
}

const signer = testSigner(7);
const other = testSigner(8);
const AUD = 'https://api.example.com';
const opKey = { domain: 'vorna-desk/operator-key/v1', role: 'operator', audience: AUD };

describe('audience', () => {
  it.each([
    { url: 'wss://API.Example.com:443/v1/signaling/sessions/x?y#z', audience: 'https://api.example.com' },
    { url: 'wss://api.example.com:8443/v1/s', audience: 'https://api.example.com:8443' },
    { url: 'https://api.lab.localhost:8443', audience: 'https://api.lab.localhost:8443' },
    { url: 'https://xn--caf-dma.example/', audience: 'https://xn--caf-dma.example' },
  ])('$url → $audience', ({ url, audience }) => {
    expect(normalizeAudience(url)).toBe(audience);
  });

  it.each([
    { url: 'not a url', message: 'URL inválida para audiência' },
    { url: 'http://api.example.com', message: 'audiência exige https/wss sem credenciais' },
    { url: 'https://user:pw@api.example.com', message: 'audiência exige https/wss sem credenciais' },
    { url: 'https://user@api.example.com', message: 'audiência exige https/wss sem credenciais' },
    { url: 'https://:pw@api.example.com', message: 'audiência exige https/wss sem credenciais' },
  ])('refuses $url', async ({ url, message }) => {
    expect(await failureOf(() => normalizeAudience(url))).toEqual({ code: 'aad', message });
  });
});

describe('external data', () => {
  it('encodes (SessionCtx, agent) in 34 bytes', () => {
    const aad = externalAad('vorna-desk/session-ctx/v1', 'agent');
    expect(aad.length).toBe(34);
    expect(toHex(aad.subarray(0, 3))).toBe('827819');
    expect(toHex(aad.subarray(28))).toBe('65' + toHex(utf8('agent')));
  });

  it.each([
    { d: 'vorna-desk/nope/v1', r: 'x', a: undefined, message: 'domínio desconhecido' },
    { d: 'vorna-desk/operator-key/v1', r: 'agent', a: AUD, message: 'papel não registrado para o domínio' },
    { d: 'vorna-desk/operator-key/v1', r: 'operator', a: undefined, message: 'audiência ausente ou não canônica' },
    { d: 'vorna-desk/session-ctx/v1', r: 'agent', a: AUD, message: 'domínio sem audiência no external_aad' },
    ...['https://api.example.com/', 'https://api.example.com/v1', 'https://[::1]:443', 'https://api.example.com:0', 'https://api.example.com:08443', 'https://API.example.com', 'wss://api.example.com', 'xhttps://api.example.com', 'https://api.example.com:123456'].map(
      (a) => ({ d: 'vorna-desk/operator-key/v1', r: 'operator', a, message: 'audiência ausente ou não canônica' }),
    ),
  ])('refuses $d / $r / $a', async ({ d, r, a, message }) => {
    expect(await failureOf(() => externalAad(d, r, a))).toEqual({ code: 'aad', message });
  });
});

describe('COSE_Sign1', () => {
  it('writes the fixed envelope form and reads it back', async () => {
    const payload = utf8('payload');
    const envelope = await signSign1(payload, signer, opKey);
    expect(toHex(envelope.subarray(0, 4))).toBe('d2845826');
    expect(envelope.subarray(4, 42)).toEqual(protectedHeader(keyId(signer.publicKey)));
    expect(toHex(protectedHeader(signer.kid).subarray(0, 6))).toBe('a20127045820');
    expect(envelope[42]).toBe(0xa0);
    expect(toHex(sigStructure(new Uint8Array(), new Uint8Array(), payload).subarray(0, 2))).toBe('846a');
    expect(verifySign1(envelope, signer.publicKey, opKey)).toEqual(payload);
    expect(parseSign1(envelope).kid).toEqual(signer.kid);
  });

  it.each([
    { name: 'another audience', key: () => signer.publicKey, ctx: { ...opKey, audience: 'https://other.example.com' }, code: 'cose_signature', message: 'assinatura inválida' },
    { name: 'another key', key: () => other.publicKey, ctx: opKey, code: 'cose_kid', message: 'kid não corresponde à chave' },
    { name: 'a bad audience, before the envelope is read', key: () => signer.publicKey, ctx: { ...opKey, audience: 'x' }, code: 'aad', message: 'audiência ausente ou não canônica' },
  ])('does not verify for $name', async ({ key, ctx, code, message }) => {
    const envelope = await signSign1(utf8('p'), signer, opKey);
    expect(await failureOf(() => verifySign1(envelope, key(), ctx))).toEqual({ code, message });
  });

  const sig = new Uint8Array(64);
  const prot = protectedHeader(signer.kid);
  const env = (content: unknown, tag = 18) => encodeDeterministic(new Tagged(tag, content as never));
  it.each([
    { name: 'no tag 18', bytes: () => encodeDeterministic([prot, new Map(), utf8('p'), sig]), code: 'cose_structure', message: 'COSE_Sign1 sem tag 18' },
    { name: 'another tag', bytes: () => env([prot, new Map(), utf8('p'), sig], 17), code: 'cbor_unsupported', message: 'tag 17 não permitida' },
    { name: 'three elements', bytes: () => env([prot, new Map(), utf8('p')]), code: 'cose_structure', message: 'COSE_Sign1 deve ser array de 4' },
    { name: 'protected as a map', bytes: () => env([new Map(), new Map(), utf8('p'), sig]), code: 'cose_structure', message: 'protected não é bstr' },
    { name: 'unprotected {4: kid}', bytes: () => env([prot, new Map([[4, signer.kid]]), utf8('p'), sig]), code: 'cose_header', message: 'cabeçalho não protegido deve ser {}' },
    { name: 'empty payload', bytes: () => env([prot, new Map(), new Uint8Array(), sig]), code: 'cose_structure', message: 'payload ausente, destacado ou vazio' },
    { name: 'detached (null) payload', bytes: () => concatBytes(fromHex('d284'), encodeDeterministic(prot), fromHex('a0f6'), encodeDeterministic(sig)), code: 'cbor_unsupported', message: 'tipo fora do perfil (null/undefined/simples)' },
    { name: 'a 63-byte signature', bytes: () => env([prot, new Map(), utf8('p'), new Uint8Array(63)]), code: 'cose_structure', message: 'assinatura deve ter 64 bytes' },
    { name: 'label 3 in the protected header', bytes: () => env([encodeDeterministic(new Map<number, never>([[1, -8 as never], [3, 0 as never], [4, signer.kid as never]])), new Map(), utf8('p'), sig]), code: 'cose_header', message: 'cabeçalho protegido deve ser exatamente {1, 4}' },
    { name: 'alg -7', bytes: () => env([encodeDeterministic(new Map<number, never>([[1, -7 as never], [4, signer.kid as never]])), new Map(), utf8('p'), sig]), code: 'cose_header', message: 'alg deve ser -8 (EdDSA)' },
    { name: 'a 31-byte kid', bytes: () => env([encodeDeterministic(new Map<number, never>([[1, -8 as never], [4, new Uint8Array(31) as never]])), new Map(), utf8('p'), sig]), code: 'cose_header', message: 'kid deve ser bstr de 32 bytes' },
    { name: 'an empty protected header', bytes: () => env([new Uint8Array(), new Map(), utf8('p'), sig]), code: 'cbor_decode', message: 'entrada vazia' },
  ])('refuses $name', async ({ bytes, code, message }) => {
    expect(await failureOf(() => parseSign1(bytes()))).toEqual({ code, message });
  });

  it('refuses to sign an empty payload or take a bad signature', async () => {
    expect(await failureOf(() => signSign1(new Uint8Array(), signer, opKey))).toEqual({ code: 'cose_structure', message: 'payload vazio' });
    const broken = { ...signer, sign: async () => new Uint8Array(63) };
    expect(await failureOf(() => signSign1(utf8('p'), broken, opKey))).toEqual({ code: 'key', message: 'assinante devolveu assinatura inválida' });
    expect(await failureOf(() => keyId(new Uint8Array(31)))).toEqual({ code: 'key', message: 'chave pública Ed25519 deve ter 32 bytes' });
    expect(await failureOf(() => protectedHeader(new Uint8Array(31)))).toEqual({ code: 'key', message: 'kid deve ter 32 bytes' });
  });

  it('checks the signer key before the external data', async () => {
    const short = { ...signer, publicKey: signer.publicKey.slice(1) };
    expect(await failureOf(() => signSign1(utf8('p'), short, { ...opKey, audience: 'x' }))).toEqual({ code: 'key', message: 'chave pública Ed25519 deve ter 32 bytes' });
  });
});
