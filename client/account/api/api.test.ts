import { describe, expect, it, vi } from 'vitest';
import { TenantApiError, tenantTransport } from '../../admin/tenant-transport';
import { AccountClient, AuthClient, UnavailableAccountClient } from '../clients';
import { JsonRequester } from './json-requester';
import { ApiError, classifyError, invalidFieldNames } from './problem';

type Call = { url: string; init: RequestInit };
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const failureOf = (e: unknown): any => e;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const noFailure = (): any => undefined;

function fakeFetch(status: number, body: string) {
  const calls: Call[] = [];
  const fn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    calls.push({ url: String(url), init: init! });
    return new Response(status === 204 ? null : body, { status });
  });
  return { fn: fn as unknown as typeof fetch, calls };
}

const header = (call: Call, name: string) => new Headers(call.init.headers).get(name);

describe('JsonRequester', () => {
  it('joins base and path with one slash and sets the headers', async () => {
    const f = fakeFetch(200, '{"ok":true}');
    const r = new JsonRequester({ baseUrl: 'https://api.example//', locale: () => 'en', fetch: f.fn });
    expect(await r.request('POST', '/v1/auth/login', { body: { a: 1 }, bearer: 'T' })).toEqual({ ok: true });
    const call = f.calls[0]!;
    expect(call.url).toBe('https://api.example/v1/auth/login');
    expect(header(call, 'accept')).toBe('application/json');
    expect(header(call, 'content-type')).toBe('application/json');
    expect(header(call, 'accept-language')).toBe('en');
    expect(header(call, 'authorization')).toBe('Bearer T');
    expect(call.init.credentials).toBe('omit');
    expect(call.init.cache).toBe('no-store');
    expect(call.init.body).toBe('{"a":1}');
  });

  it('sends no body, no content type and no language when there are none', async () => {
    const f = fakeFetch(200, '');
    expect(await new JsonRequester({ fetch: f.fn }).request('GET', '/x')).toBeUndefined();
    const call = f.calls[0]!;
    expect(call.url).toBe('/x');
    expect('body' in call.init).toBe(false);
    expect(header(call, 'content-type')).toBeNull();
    expect(header(call, 'accept-language')).toBeNull();
  });

  it('lets a caller replace Accept but not Authorization or Content-Type', async () => {
    const f = fakeFetch(200, '');
    await new JsonRequester({ fetch: f.fn }).request('POST', '/x', {
      body: {},
      bearer: 'T',
      headers: { accept: 'text/plain', Authorization: 'Basic x', 'Content-Type': 'text/plain', 'Idempotency-Key': 'k' },
    });
    const call = f.calls[0]!;
    expect(header(call, 'accept')).toBe('text/plain');
    expect(header(call, 'authorization')).toBe('Bearer T');
    expect(header(call, 'content-type')).toBe('application/json');
    expect(header(call, 'idempotency-key')).toBe('k');
  });

  it.each([
    { status: 400, body: '{"code":"x"}', problem: false, message: 'http_400', codes: [], names: [] },
    { status: 422, body: '{"code":"invalido","status":422,"title":"t","invalid_params":[{"name":"documento","code":"cpf"}]}', problem: true, message: 'invalido', codes: ['invalido', 'cpf'], names: ['documento'] },
    { status: 502, body: '<html>bad gateway</html>', problem: false, message: 'http_502', codes: [], names: [] },
    { status: 409, body: '{"code":"c","status":"409","title":"t"}', problem: false, message: 'http_409', codes: [], names: [] },
    // Bad entries of invalid_params go; the problem and the good entries stay.
    { status: 401, body: '{"code":"c","status":401,"title":"t","invalid_params":[{"name":1}]}', problem: true, message: 'c', codes: ['c'], names: [] },
    { status: 422, body: '{"code":"c","status":422,"title":"t","invalid_params":[null,{"name":"a","code":"x"},{"name":"b"},"e",{"name":"d","code":"y"}]}', problem: true, message: 'c', codes: ['c', 'x', 'y'], names: ['a', 'd'] },
    { status: 422, body: '{"code":"c","status":422,"title":"t","invalid_params":{"name":"a","code":"x"}}', problem: true, message: 'c', codes: ['c'], names: [] },
  ])('raises ApiError $status ($message) for $body', async ({ status, body, problem, message, codes, names }) => {
    const failure = await new JsonRequester({ fetch: fakeFetch(status, body).fn }).request('GET', '/x').then(noFailure, failureOf);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure.status).toBe(status);
    expect(failure.message).toBe(message);
    expect(failure.problem !== undefined).toBe(problem);
    if (problem) expect(failure.problem).toMatchObject({ code: message, status, title: 't' });
    expect(classifyError(failure)).toEqual({ status, codes });
    expect(invalidFieldNames(failure)).toEqual(names);
  });

  it('passes a network failure through unchanged', async () => {
    const boom = new TypeError('Failed to fetch');
    const r = new JsonRequester({ fetch: () => Promise.reject(boom) });
    await expect(r.request('GET', '/x')).rejects.toBe(boom);
    expect(classifyError(boom)).toEqual({ status: 0, codes: [] });
  });
});

describe('account clients', () => {
  it.each([
    { name: 'login answer of the wrong shape', call: (c: AuthClient) => c.login({ email: 'a', password: 'b' }), body: '{"status":"ok"}' },
    { name: 'session lacking refresh_expires_at', call: (c: AuthClient) => c.renew('r'), body: '{"status":"authenticated","access_token":"a","refresh_token":"r","expires_at":"x"}' },
  ])('turn a $name into ApiError 502', async ({ call, body }) => {
    const failure = await call(new AuthClient({ fetch: fakeFetch(200, body).fn })).then(noFailure, failureOf);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure.status).toBe(502);
  });

  it('accept empty success bodies for registration and verification', async () => {
    const client = new AccountClient({ fetch: fakeFetch(204, '').fn });
    await expect(client.register({})).resolves.toBeUndefined();
    await expect(client.verifyEmail('t')).resolves.toBeUndefined();
  });

  it('checks every listed customer account', async () => {
    const item = { tenant_id: 't', vinculo_id: 'v', tipo: 'PF', nome: 'n', perfil: 'tecnico', estado: 'ativo' };
    const ok = new AccountClient({ fetch: fakeFetch(200, JSON.stringify({ items: [item] })).fn });
    expect(await ok.listTenants('a')).toEqual([item]);
    const bad = new AccountClient({ fetch: fakeFetch(200, JSON.stringify({ items: [item, { ...item, tipo: 'PX' }] })).fn });
    expect((await bad.listTenants('a').then(noFailure, failureOf)).status).toBe(502);
  });

  it('has an unavailable stand-in failing with 503 at once', async () => {
    const failure = await new UnavailableAccountClient().listTenants().then(noFailure, failureOf);
    expect(failure).toBeInstanceOf(ApiError);
    expect([failure.status, failure.problem]).toEqual([503, undefined]);
  });
});

describe('customer-account transport', () => {
  const run = async (status: number, body: string) =>
    tenantTransport('https://api.example', () => 'es', fakeFetch(status, body).fn)('POST', '/v1/tenants/x', 'A').then((v) => v, failureOf);

  it.each([
    { status: 409, body: '{"code":12}', code: '12' },
    { status: 500, body: '', code: 'erro' },
    { status: 403, body: '["code"]', code: 'erro' },
    { status: 404, body: '{"code":"nao_encontrado"}', code: 'nao_encontrado' },
  ])('$status $body → $code', async ({ status, body, code }) => {
    const failure = await run(status, body);
    expect(failure).toBeInstanceOf(TenantApiError);
    expect([failure.status, failure.code, failure.message]).toEqual([status, code, code]);
  });

  it('returns nothing for 204 and parsed JSON otherwise', async () => {
    expect(await run(204, 'ignored')).toBeUndefined();
    expect(await run(200, '{"a":1}')).toEqual({ a: 1 });
  });

  it('sends bearer and language, no Accept, no referrer', async () => {
    const f = fakeFetch(200, '{}');
    await tenantTransport('https://api.example', () => 'pt-BR', f.fn)('GET', '/v1/tenants/x', 'A');
    const call = f.calls[0]!;
    expect(header(call, 'authorization')).toBe('Bearer A');
    expect(header(call, 'accept-language')).toBe('pt-BR');
    expect(header(call, 'accept')).toBeNull();
    expect(header(call, 'content-type')).toBeNull();
    expect(call.init.referrerPolicy).toBe('no-referrer');
  });

  it('fails without an origin and on network failure with its own codes', async () => {
    const noOrigin = await tenantTransport(undefined, () => 'en')('GET', '/x', 'A').then(noFailure, failureOf);
    expect([noOrigin.status, noOrigin.code]).toEqual([503, 'indisponivel']);
    const net = await tenantTransport('https://x', () => 'en', () => Promise.reject(new TypeError('x')))('GET', '/x', 'A').then(noFailure, failureOf);
    expect([net.status, net.code]).toEqual([0, 'rede']);
  });
});
