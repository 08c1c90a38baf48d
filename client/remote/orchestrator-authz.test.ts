import { describe, expect, it } from 'vitest';
import type { SessionAuthz } from '../signing';
import { authorizationProblem, raiseMarks, type AuthzHistory } from './orchestrator-authz';
import { DEVICE_ID, T0, authzRecord, bytes, identity, target } from './orchestrator-fixtures';

const NOW = T0 + 10;
const ID = bytes(16, 0x31);
const EARLIER = bytes(16, 0x30);
const fresh: AuthzHistory = {
  seen: [],
  marks: { device: 0, tenant: 0, operator: 0 },
  lastAuthzId: undefined,
  liveAuthzId: undefined,
};

interface Row {
  name: string;
  change: (a: SessionAuthz) => SessionAuthz;
  history?: Partial<AuthzHistory>;
  now?: number;
  /** The check's own diagnostic; undefined where the changed value is still acceptable. */
  problem: string | undefined;
  /** A further case of a check already in the order test, whose history excludes the first. */
  variant?: boolean;
}

const host = (a: SessionAuthz) => {
  if (a.device.form !== 'host') throw new Error('fixture');
  return a.device;
};

// One row per check, in the order they are made; boundary rows that pass sit beside them.
const rows: Row[] = [
  {
    name: '1 scope',
    change: (a) => ({ ...a, scope: 'quick_support' }),
    problem: 'scope não é host',
  },
  {
    name: '2 session_id',
    change: (a) => ({ ...a, sessionId: bytes(16, 1) }),
    problem: 'session_id diverge',
  },
  {
    name: '3 operator_request_id',
    change: (a) => ({ ...a, operatorRequestId: bytes(16, 2) }),
    problem: 'operator_request_id diverge',
  },
  {
    name: '4 device kind',
    change: (a) => ({
      ...a,
      device: { form: 'quick_support', publicId: '123456789', agentPk: bytes(32, 3) },
    }),
    problem: 'dispositivo não é host',
  },
  {
    name: '5 device_id',
    change: (a) => ({ ...a, device: { ...host(a), deviceId: bytes(16, 4) } }),
    problem: 'device_id diverge',
  },
  {
    name: '6 operator_id',
    change: (a) => ({ ...a, operator: { ...a.operator, operatorId: bytes(16, 5) } }),
    problem: 'operator_id diverge',
  },
  {
    name: '7 operator_pk',
    change: (a) => ({ ...a, operator: { ...a.operator, operatorPk: bytes(32, 6) } }),
    problem: 'operator_pk diverge',
  },
  { name: '8 tenant', change: (a) => ({ ...a, tenant: bytes(16, 7) }), problem: 'tenant diverge' },
  {
    name: '9 iat 61 s ahead',
    change: (a) => ({ ...a, iat: NOW + 61 }),
    problem: 'autorização ainda não válida',
  },
  { name: '9 iat 60 s ahead passes', change: (a) => ({ ...a, iat: NOW + 60 }), problem: undefined },
  {
    name: '9 now at exp + 60',
    change: (a) => ({ ...a, exp: NOW - 60 }),
    problem: 'autorização expirada',
  },
  {
    name: '9 now at exp + 59 passes',
    change: (a) => ({ ...a, exp: NOW - 59 }),
    problem: undefined,
  },
  {
    name: '10 authz_id seen',
    change: (a) => a,
    history: { seen: [EARLIER, ID] },
    problem: 'authz_id já aceito',
  },
  {
    name: '11 device_epoch below its mark',
    change: (a) => ({ ...a, device: { ...host(a), deviceEpoch: 4 } }),
    history: { marks: { device: 5, tenant: 0, operator: 0 } },
    problem: 'device_epoch abaixo da marca',
  },
  {
    name: '11 tenant_epoch below its mark',
    change: (a) => ({ ...a, tenantEpoch: 4 }),
    history: { marks: { device: 0, tenant: 5, operator: 0 } },
    problem: 'tenant_epoch abaixo da marca',
  },
  {
    name: '11 operator_authz_epoch below its mark',
    change: (a) => ({ ...a, operatorAuthzEpoch: 4 }),
    history: { marks: { device: 0, tenant: 0, operator: 5 } },
    problem: 'operator_authz_epoch abaixo da marca',
  },
  {
    name: '11 epochs equal to the marks pass',
    change: (a) => ({
      ...a,
      device: { ...host(a), deviceEpoch: 5 },
      tenantEpoch: 5,
      operatorAuthzEpoch: 5,
    }),
    history: { marks: { device: 5, tenant: 5, operator: 5 } },
    problem: undefined,
  },
  {
    name: '12 proto_ver_min 2',
    change: (a) => ({ ...a, protoVerMin: 2 }),
    problem: 'proto_ver_min acima do suportado',
  },
  {
    name: '13 min_auth_method not offered',
    change: (a) => ({ ...a, minAuthMethod: 'password' }),
    problem: 'min_auth_method não oferecido',
  },
  {
    name: '14 access_type',
    change: (a) => ({ ...a, accessType: 'unattended' }),
    problem: 'access_type diverge',
  },
  {
    name: '15 permissions_max beyond the request',
    change: (a) => ({ ...a, permissionsMax: ['clipboard', 'files', 'view'] }),
    problem: 'permissions_max além do pedido',
  },
  {
    name: '16 renewal while live without prev_authz_id',
    change: (a) => a,
    history: { seen: [EARLIER], lastAuthzId: EARLIER, liveAuthzId: EARLIER },
    problem: 'prev_authz_id ausente na renovação',
  },
  {
    name: '16 renewal while live naming another authorization',
    variant: true,
    change: (a) => ({ ...a, prevAuthzId: bytes(16, 8) }),
    history: { seen: [EARLIER], lastAuthzId: EARLIER, liveAuthzId: EARLIER },
    problem: 'prev_authz_id não é a autorização em vigor',
  },
  {
    name: '16 prev_authz_id with no earlier authorization',
    variant: true,
    change: (a) => ({ ...a, prevAuthzId: EARLIER }),
    problem: 'prev_authz_id sem autorização anterior',
  },
  {
    name: '16 prev_authz_id not the last accepted',
    variant: true,
    change: (a) => ({ ...a, prevAuthzId: bytes(16, 8) }),
    history: { seen: [EARLIER], lastAuthzId: EARLIER },
    problem: 'prev_authz_id não é a última aceita',
  },
];

const passing: Row[] = [
  { name: 'the valid authorization', change: (a) => a, problem: undefined },
  {
    name: 'a renewal while live naming the authorization in force',
    change: (a) => ({ ...a, prevAuthzId: EARLIER }),
    history: { seen: [EARLIER], lastAuthzId: EARLIER, liveAuthzId: EARLIER },
    problem: undefined,
  },
  {
    name: 'not live, without prev_authz_id after an earlier one',
    change: (a) => a,
    history: { seen: [EARLIER], lastAuthzId: EARLIER },
    problem: undefined,
  },
  {
    name: 'not live, naming the last accepted',
    change: (a) => ({ ...a, prevAuthzId: EARLIER }),
    history: { seen: [EARLIER], lastAuthzId: EARLIER },
    problem: undefined,
  },
  {
    name: 'permissions_max narrower than the request',
    change: (a) => ({ ...a, permissionsMax: ['view'] }),
    problem: undefined,
  },
  {
    name: 'min_auth_method the last offered',
    change: (a) => ({ ...a, minAuthMethod: 'consent' }),
    problem: undefined,
  },
  { name: 'proto_ver_min 0', change: (a) => ({ ...a, protoVerMin: 0 }), problem: undefined },
];

const check = (row: Row) =>
  authorizationProblem(
    row.change(authzRecord()),
    target,
    identity,
    { ...fresh, ...row.history },
    row.now ?? NOW,
  );

describe('authorization checks', () => {
  it.each([...passing, ...rows])('$name', (row) => {
    expect(check(row)).toBe(row.problem);
  });

  // Each failing row breaks its own check and every later one: the first check
  // still names itself, so a check moved after another shows here.
  const failing = rows.filter((r) => r.problem !== undefined && !r.variant);
  it.each(failing.map((r, i) => ({ name: r.name, i })))(
    '$name comes before the later checks',
    ({ i }) => {
      const later = failing.slice(i);
      const a = later.reduceRight((acc, r) => r.change(acc), authzRecord());
      const history = later.reduce<AuthzHistory>((h, r) => mergeHistory(h, r.history), fresh);
      expect(authorizationProblem(a, target, identity, history, NOW)).toBe(failing[i]!.problem);
    },
  );

  it('keeps the target device when the fixture is valid', () => {
    expect(host(authzRecord()).deviceId).toEqual(DEVICE_ID);
  });
});

function mergeHistory(h: AuthzHistory, over: Partial<AuthzHistory> | undefined): AuthzHistory {
  if (!over) return h;
  const marks = over.marks
    ? {
        device: Math.max(h.marks.device, over.marks.device),
        tenant: Math.max(h.marks.tenant, over.marks.tenant),
        operator: Math.max(h.marks.operator, over.marks.operator),
      }
    : h.marks;
  return {
    seen: [...h.seen, ...(over.seen ?? [])],
    marks,
    lastAuthzId: over.lastAuthzId ?? h.lastAuthzId,
    liveAuthzId: over.liveAuthzId ?? h.liveAuthzId,
  };
}

describe('epoch marks', () => {
  it('rise to each epoch that is higher and stay where it is lower', () => {
    const a = authzRecord();
    const raised = raiseMarks(
      { device: 0, tenant: 9, operator: 3 },
      { ...a, tenantEpoch: 4, operatorAuthzEpoch: 8 },
    );
    expect(raised).toEqual({ device: 1, tenant: 9, operator: 8 });
  });

  it('leave the device mark alone for an authorization without a host device', () => {
    const a = authzRecord();
    const qs = {
      ...a,
      device: { form: 'quick_support' as const, publicId: '123456789', agentPk: bytes(32, 1) },
    };
    expect(raiseMarks({ device: 4, tenant: 0, operator: 0 }, qs).device).toBe(4);
  });
});
