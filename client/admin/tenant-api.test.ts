import { describe, expect, it, vi } from 'vitest';
import { TenantApi } from './tenant-api';
import { TenantApiError } from './tenant-transport';

const ORIGIN = 'https://api.example';
const T = 'aZ09-_aZ09-_aZ09-_aZ0A';
// One answer every reader accepts, so each case tests only its request.
const ANSWER = {
  items: [],
  next_cursor: null,
  kid: 'k',
  fingerprint: 'f',
  device_id: 'd',
  aceite_ate: 'x',
};

function recorded() {
  const calls: { method: string; url: string; body: unknown }[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    calls.push({
      method: init?.method ?? 'GET',
      url: String(url),
      body: init?.body === undefined ? undefined : JSON.parse(String(init.body)),
    });
    return new Response(JSON.stringify(ANSWER), { status: 200 });
  });
  return { api: new TenantApi(ORIGIN, () => 'pt-BR', fetch), calls, fetch };
}

type Call = (api: TenantApi) => Promise<unknown>;

const OPERATIONS: { name: string; call: Call; method: string; path: string; body?: unknown }[] = [
  {
    name: 'listDevices',
    call: (a) => a.listDevices('A', T),
    method: 'GET',
    path: `/v1/tenants/${T}/devices`,
  },
  {
    name: 'listDevices with a cursor',
    call: (a) => a.listDevices('A', T, 'c 1'),
    method: 'GET',
    path: `/v1/tenants/${T}/devices?cursor=c%201`,
  },
  {
    name: 'listDevices with an empty cursor',
    call: (a) => a.listDevices('A', T, ''),
    method: 'GET',
    path: `/v1/tenants/${T}/devices`,
  },
  {
    name: 'lookupPairing',
    call: (a) => a.lookupPairing('A', T, 'ab-cd'),
    method: 'POST',
    path: `/v1/tenants/${T}/pairing-lookups`,
    body: { code: 'ab-cd' },
  },
  {
    name: 'confirmPairing',
    call: (a) => a.confirmPairing('A', T, { code: 'ab-cd', kid: 'k1', nome: 'PC' }),
    method: 'POST',
    path: `/v1/tenants/${T}/pairing-confirmations`,
    body: { code: 'ab-cd', kid: 'k1', nome: 'PC' },
  },
  {
    name: 'revokeDevice',
    call: (a) => a.revokeDevice('A', T, 'd/1'),
    method: 'POST',
    path: `/v1/tenants/${T}/devices/d%2F1/revocation`,
    body: { motivo: 'desativado' },
  },
  {
    name: 'listMembers',
    call: (a) => a.listMembers('A', T),
    method: 'GET',
    path: `/v1/tenants/${T}/members`,
  },
  {
    name: 'listInvitations',
    call: (a) => a.listInvitations('A', T),
    method: 'GET',
    path: `/v1/tenants/${T}/invitations`,
  },
  {
    name: 'invite',
    call: (a) => a.invite('A', T, { email: 'a@b.c', perfil: 'gestor' }),
    method: 'POST',
    path: `/v1/tenants/${T}/invitations`,
    body: { email: 'a@b.c', perfil: 'gestor' },
  },
  {
    name: 'revokeInvitation',
    call: (a) => a.revokeInvitation('A', T, 'i?1'),
    method: 'DELETE',
    path: `/v1/tenants/${T}/invitations/i%3F1`,
  },
  {
    name: 'listSessions, running-only off, no cursor',
    call: (a) => a.listSessions('A', T, { ativas: false }),
    method: 'GET',
    path: `/v1/tenants/${T}/sessions`,
  },
  {
    name: 'listSessions without options',
    call: (a) => a.listSessions('A', T),
    method: 'GET',
    path: `/v1/tenants/${T}/sessions`,
  },
  {
    name: 'listSessions, running only',
    call: (a) => a.listSessions('A', T, { ativas: true }),
    method: 'GET',
    path: `/v1/tenants/${T}/sessions?ativas=true`,
  },
  {
    name: 'listSessions, running only, with a cursor',
    call: (a) => a.listSessions('A', T, { ativas: true, cursor: 'c+2' }),
    method: 'GET',
    path: `/v1/tenants/${T}/sessions?ativas=true&cursor=c%2B2`,
  },
  {
    name: 'listSessions, a cursor alone',
    call: (a) => a.listSessions('A', T, { cursor: 'c2' }),
    method: 'GET',
    path: `/v1/tenants/${T}/sessions?cursor=c2`,
  },
  {
    name: 'terminateSession',
    call: (a) => a.terminateSession('A', T, 's#1'),
    method: 'POST',
    path: `/v1/tenants/${T}/sessions/s%231/termination`,
    body: {},
  },
];

describe('TenantApi requests', () => {
  it.each(OPERATIONS)('$name', async ({ call, method, path, body }) => {
    const { api, calls } = recorded();
    await call(api);
    expect(calls).toEqual([{ method, url: ORIGIN + path, body }]);
  });

  it('answers with what the screens read', async () => {
    const { api } = recorded();
    expect(await api.listDevices('A', T)).toEqual({ items: [], nextCursor: null });
    expect(await api.lookupPairing('A', T, 'abcd')).toEqual({ kid: 'k', fingerprint: 'f' });
    expect(await api.confirmPairing('A', T, { code: 'abcd', kid: 'k' })).toEqual({
      device_id: 'd',
      aceite_ate: 'x',
    });
    expect(await api.listMembers('A', T)).toEqual({ items: [] });
    expect(await api.invite('A', T, { email: 'a@b.c', perfil: 'tecnico' })).toBeUndefined();
  });

  it('sends nothing for a dot segment', async () => {
    const { api, fetch } = recorded();
    const failure = await api.revokeInvitation('A', T, '..').catch((e: unknown) => e);
    expect((failure as TenantApiError).code).toBe('nao_encontrado');
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('TenantApi without an API origin', () => {
  it.each([
    ...OPERATIONS.map(({ name, call }) => ({ name, call })),
    { name: 'a dot identifier', call: ((a) => a.terminateSession('A', T, '..')) as Call },
  ])('$name fails at once with 503 indisponivel', async ({ call }) => {
    const fetch = vi.fn();
    const api = new TenantApi(undefined, () => 'pt-BR', fetch);
    expect(api.available).toBe(false);
    const failure = await call(api).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TenantApiError);
    expect(failure).toMatchObject({ status: 503, code: 'indisponivel' });
    expect(fetch).not.toHaveBeenCalled();
  });
});
