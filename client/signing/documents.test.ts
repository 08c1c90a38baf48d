import { describe, expect, it } from 'vitest';
import { decodeDeterministic } from './cbor-decode';
import { encodeDeterministic, type CborValue } from './cbor';
import { verifySign1 } from './cose';
import { DOMAINS } from './domains';
import { AUDIENCE, NOW, authzMap, bytes, listOf, signAuthz } from './fixtures';
import { operatorRequestPayload, signOperatorAuthProof, signOperatorRequest, type OperatorRequestFields } from './operator-docs';
import { decodeSessionAuthz, verifySessionAuthz } from './session-authz';
import { outcome, testSigner } from './test-support';

const decode = (overrides: Record<number, CborValue | undefined>, scope?: 'host' | 'quick_support') =>
  outcome(() => decodeSessionAuthz(encodeDeterministic(authzMap(overrides, scope))));

describe('reading a session authorization', () => {
  it('reads both scopes', () => {
    const host = decodeSessionAuthz(encodeDeterministic(authzMap()));
    expect(host).toMatchObject({ fmtVer: 1, docType: 'session-authz', scope: 'host', accessType: 'supervised' });
    expect(host.operator.display).toEqual({ name: 'Ana', email: 'ana@lab.test', company: 'Lab' });
    expect(host.device).toMatchObject({ form: 'host', deviceEpoch: 1 });
    expect(host.permissionsMax).toEqual(['clipboard', 'keyboard', 'mouse', 'view']);
    const qs = decodeSessionAuthz(encodeDeterministic(authzMap({}, 'quick_support')));
    expect(qs.device).toMatchObject({ form: 'quick_support', publicId: '123456789' });
    expect(qs.pakeResultRef).toEqual(bytes(32, 20));
    expect(decodeSessionAuthz(encodeDeterministic(authzMap({ 21: bytes(16, 1) }))).prevAuthzId).toEqual(bytes(16, 1));
  });

  const schema = (m: string) => `payload_schema: ${m}`;
  it.each([
    { name: 'exp − iat = 120', o: {}, error: undefined },
    { name: 'exp − iat = 121', o: { 8: NOW + 121, 19: new Map<number, CborValue>([[1, bytes(16, 1)], [2, NOW + 200]]) }, error: schema('validade fora do limite') },
    { name: 'exp = iat', o: { 8: NOW }, error: schema('validade fora do limite') },
    { name: 'renew_by = iat', o: { 22: NOW }, error: schema('renew_by anterior ao iat') },
    { name: 'reservation before exp', o: { 19: new Map<number, CborValue>([[1, bytes(16, 1)], [2, NOW + 119]]) }, error: schema('reserva expira antes da autorização') },
    { name: 'permissions out of order', o: { 13: ['clipboard', 'view', 'keyboard'] }, error: schema('permissions_max deve ser ordenado e sem repetição') },
    { name: 'a repeated permission', o: { 13: ['keyboard', 'keyboard'] }, error: schema('permissions_max deve ser ordenado e sem repetição') },
    { name: 'no permissions', o: { 13: [] }, error: undefined },
    { name: 'proto_ver_min 0', o: { 16: 0 }, error: undefined },
    { name: 'an upper-case permission', o: { 13: ['View'] }, error: schema('permissions_max inválido') },
    { name: 'a 33-character permission', o: { 13: ['a'.repeat(33)] }, error: schema('permissions_max inválido') },
    { name: 'a host authorization with label 20', o: { 20: bytes(32, 1) }, error: schema('rótulos ausentes ou extras') },
    { name: 'label 25', o: { 25: 1 }, error: schema('rótulos ausentes ou extras') },
    { name: 'a missing label 24', o: { 24: undefined }, error: schema('rótulos ausentes ou extras') },
    { name: 'a fourth display label', o: { 10: new Map<number, CborValue>([[1, bytes(16, 1)], [2, bytes(32, 1)], [3, new Map<number, CborValue>([[1, 'a'], [2, 'b'], [3, 'c'], [4, 'd']])]]) }, error: schema('rótulos ausentes ou extras') },
    { name: 'the operator as an array', o: { 10: [] }, error: schema('rótulo 10: esperado mapa') },
    { name: 'access type quick_support on a host', o: { 6: 'quick_support' }, error: schema('combinação de escopo/acesso/dispositivo inválida') },
    { name: 'iat of 2^53', o: { 7: 2n ** 53n }, error: schema('rótulo 7: esperado uint') },
    { name: 'fmt_ver 2', o: { 1: 2 }, error: schema('fmt_ver fora do intervalo aceito') },
    { name: 'no fmt_ver', o: { 1: undefined }, error: schema('rótulo 1 ausente') },
    { name: 'no doc_type', o: { 2: undefined }, error: schema('rótulo 2 ausente') },
    { name: 'another doc_type', o: { 2: 'operator-key' }, error: schema('rótulo 2: constante divergente') },
    { name: 'an unknown scope', o: { 5: 'fleet' }, error: schema('escopo desconhecido') },
    { name: 'a numeric scope', o: { 5: 1 }, error: schema('rótulo 5: esperado tstr') },
    { name: 'an unknown access type', o: { 6: 'remote' }, error: schema('access_type desconhecido') },
    { name: 'a short session id', o: { 4: bytes(15, 1) }, error: schema('rótulo 4: esperado bstr .size 16') },
    { name: 'a short operator key', o: { 10: new Map<number, CborValue>([[1, bytes(16, 1)], [2, bytes(31, 1)], [3, new Map<number, CborValue>([[1, 'a'], [2, 'b'], [3, 'c']])]]) }, error: schema('rótulo 2: esperado bstr .size 32') },
    { name: 'methods not text', o: { 14: [1] }, error: schema('rótulo 14: esperado [* tstr]') },
    { name: 'methods not an array', o: { 14: 'pin' }, error: schema('rótulo 14: esperado array') },
    { name: 'no methods', o: { 14: [] }, error: schema('offered_methods vazio') },
    { name: 'a host device with a fourth label', o: { 12: new Map<number, CborValue>([[1, bytes(16, 1)], [2, bytes(32, 1)], [3, 1], [4, '123456789']]) }, error: schema('rótulos ausentes ou extras') },
    { name: 'a host device without its epoch', o: { 12: new Map<number, CborValue>([[1, bytes(16, 1)], [2, bytes(32, 1)]]) }, error: schema('rótulos ausentes ou extras') },
    { name: 'a quick-support device on a host', o: { 12: new Map<number, CborValue>([[4, '123456789'], [5, bytes(32, 1)]]) }, error: schema('rótulos ausentes ou extras') },
    { name: 'a reservation with a third label', o: { 19: new Map<number, CborValue>([[1, bytes(16, 1)], [2, NOW + 120], [3, 0]]) }, error: schema('rótulos ausentes ou extras') },
    { name: 'a reservation without its end', o: { 19: new Map<number, CborValue>([[1, bytes(16, 1)]]) }, error: schema('rótulos ausentes ou extras') },
  ])('$name', async ({ o, error }) => {
    expect(await decode(o as Record<number, CborValue | undefined>)).toBe(error);
  });

  it.each([
    { name: 'without label 20', o: { 20: undefined }, error: 'payload_schema: rótulos ausentes ou extras' },
    { name: 'with a 17-digit public id', o: { 12: new Map<number, CborValue>([[4, '12345678901234567'], [5, bytes(32, 1)]]) }, error: 'payload_schema: public_id inválido' },
    { name: 'with access type supervised', o: { 6: 'supervised' }, error: 'payload_schema: combinação de escopo/acesso/dispositivo inválida' },
    { name: 'with a device that also has a host label', o: { 12: new Map<number, CborValue>([[1, bytes(16, 1)], [4, '123456789'], [5, bytes(32, 1)]]) }, error: 'payload_schema: rótulos ausentes ou extras' },
  ])('quick support $name', async ({ o, error }) => {
    expect(await decode(o as Record<number, CborValue | undefined>, 'quick_support')).toBe(error);
  });

  it('refuses a payload that is not a map', async () => {
    expect(await outcome(() => decodeSessionAuthz(encodeDeterministic([1])))).toBe('payload_schema: payload não é mapa');
  });
});

describe('verifying a session authorization', () => {
  const a = testSigner(21);
  const b = testSigner(22);
  const payload = encodeDeterministic(authzMap());

  /** The list itself is valid for a day; only the key's own end varies. */
  const keyEndingAt = (notAfter: number) => ({ ...listOf(a), keys: listOf(a).keys.map((k) => ({ ...k, notAfter })) });

  it('verifies by the kid in the list and references the whole envelope', async () => {
    const byA = await signAuthz(a, payload);
    const byB = await signAuthz(b, payload);
    const list = listOf(a, b);
    const va = verifySessionAuthz(byA, list, AUDIENCE, NOW);
    const vb = verifySessionAuthz(byB, list, AUDIENCE, NOW);
    expect(va.kid).toEqual(a.kid);
    expect(va.authz.sessionId).toEqual(bytes(16, 4));
    expect(va.authorizationRef).not.toEqual(vb.authorizationRef);
  });

  it.each([
    { name: 'a retired key', list: () => ({ ...listOf(a), keys: listOf(a).keys.map((k) => ({ ...k, status: 'retired' as const })) }), now: NOW, error: 'cose_kid: kid desconhecido ou não ativo' },
    { name: 'an unknown key', list: () => listOf(b), now: NOW, error: 'cose_kid: kid desconhecido ou não ativo' },
    { name: 'a lapsed list', list: () => listOf(a), now: NOW + 86400, error: 'cose_kid: kid desconhecido ou não ativo' },
    { name: 'a key that ended inside a valid list', list: () => keyEndingAt(NOW), now: NOW, error: 'cose_kid: kid desconhecido ou não ativo' },
    { name: 'a key in its last second', list: () => keyEndingAt(NOW + 1), now: NOW, error: undefined },
    { name: 'a key that outlives its list', list: () => ({ ...keyEndingAt(NOW + 90 * 86400), notAfter: NOW + 1 }), now: NOW, error: undefined },
    { name: 'a key that outlives its lapsed list', list: () => ({ ...keyEndingAt(NOW + 90 * 86400), notAfter: NOW + 1 }), now: NOW + 1, error: 'cose_kid: kid desconhecido ou não ativo' },
  ])('$name', async ({ list, now, error }) => {
    const envelope = await signAuthz(a, payload);
    expect(await outcome(() => verifySessionAuthz(envelope, list(), AUDIENCE, now))).toBe(error);
  });

  it('refuses another audience by the signature', async () => {
    const envelope = await signAuthz(a, payload);
    expect(await outcome(() => verifySessionAuthz(envelope, listOf(a), 'https://other.example', NOW))).toBe('cose_signature: assinatura inválida');
  });
});

describe('operator documents', () => {
  const signer = testSigner(30);
  const fields: OperatorRequestFields = {
    operatorRequestId: bytes(16, 1),
    sub: bytes(16, 2),
    audience: AUDIENCE,
    iat: NOW,
    scope: 'host',
    tenantId: bytes(16, 3),
    target: bytes(16, 4),
    accessMode: 'unattended',
    requestedPermissions: ['keyboard', 'view'],
  };

  it('signs an operator request that verifies under its domain', async () => {
    const envelope = await signOperatorRequest(fields, signer);
    const payload = decodeDeterministic(
      verifySign1(envelope, signer.publicKey, { domain: DOMAINS.OperatorKey.label, role: 'operator', audience: AUDIENCE }),
    ) as Map<number, CborValue>;
    expect([...payload.keys()]).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(payload.get(2)).toBe('operator-key');
  });

  it.each([
    { name: 'a ten-digit id starting with 5', f: { target: '5123456789' }, error: 'numeric_id inválido' },
    { name: 'a ten-digit id starting with 1', f: { target: '1123456789' }, error: undefined },
    { name: 'permissions out of order', f: { requestedPermissions: ['view', 'keyboard'] }, error: 'requested_permissions: deve ser ordenado e sem repetição' },
    { name: 'an empty permission', f: { requestedPermissions: [''] }, error: 'requested_permissions: esperado [* tstr]' },
    { name: 'a 15-byte device', f: { target: bytes(15, 1) }, error: 'device_id: esperado 16 bytes' },
    { name: 'another access mode', f: { accessMode: 'quick' }, error: 'access_mode inválido' },
    { name: 'a quick-support target of 8 digits', f: { scope: 'quick_support', target: '12345678' }, error: 'public_id inválido' },
    { name: 'a quick-support target', f: { scope: 'quick_support', target: '123456789', accessMode: undefined }, error: undefined },
    { name: 'an eleven-digit id', f: { target: '11234567890' }, error: 'numeric_id inválido' },
    { name: 'a ten-digit id after a letter', f: { target: 'x1123456789' }, error: 'numeric_id inválido' },
    { name: 'a quick-support target of 17 digits', f: { scope: 'quick_support', target: '12345678901234567', accessMode: undefined }, error: 'public_id inválido' },
    { name: 'a quick-support target after a letter', f: { scope: 'quick_support', target: 'x123456789', accessMode: undefined }, error: 'public_id inválido' },
    { name: 'a repeated permission', f: { requestedPermissions: ['view', 'view'] }, error: 'requested_permissions: deve ser ordenado e sem repetição' },
    { name: 'an empty permission after a valid one', f: { requestedPermissions: ['keyboard', ''] }, error: 'requested_permissions: esperado [* tstr]' },
    { name: 'a bad id before a bad permission', f: { operatorRequestId: bytes(1, 1), requestedPermissions: ['b', 'a'] }, error: 'operator_request_id: esperado 16 bytes' },
    { name: 'iat 2^53', f: { iat: 2 ** 53 }, error: 'iat: esperado uint' },
  ])('$name', async ({ f, error }) => {
    const run = () => operatorRequestPayload({ ...fields, ...(f as Partial<OperatorRequestFields>) });
    expect(await outcome(run)).toBe(error === undefined ? undefined : `payload_schema: ${error}`);
  });

  it('checks the operator-authentication proof fields in order', async () => {
    const proof = { sessionId: bytes(16, 1), serverNonce: bytes(32, 2), tokenHash: bytes(31, 3), audience: AUDIENCE, iat: NOW, operatorId: bytes(16, 4), protocolVersion: -1 };
    await expect(signOperatorAuthProof(proof, signer)).rejects.toThrow('token_hash: esperado 32 bytes');
    await expect(signOperatorAuthProof({ ...proof, tokenHash: bytes(32, 3) }, signer)).rejects.toThrow('protocol_version: esperado uint');
  });
});
