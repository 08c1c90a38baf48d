import { describe, expect, it } from 'vitest';
import { ProtocolError, base64urlEncode, concatBytes, utf8 } from '../signing';
import { AccessTokenError, readOperatorIdentity } from './identity';
import { OPERATOR_ID, TENANT_ID, bytes } from './test-support';

const SUB = base64urlEncode(OPERATOR_ID);
const TENANT = base64urlEncode(TENANT_ID);
const segment = (raw: Uint8Array) => base64urlEncode(raw);
const token = (claims: unknown) =>
  `eyJhbGciOiJFZERTQSJ9.${segment(utf8(JSON.stringify(claims)))}.sig`;

// Claims whose encoding ends two characters into a group, so "==" pads them and "=" alone is wrong.
const twoShort = { sub: SUB, tenant_id: TENANT, n: 'xxx' };
const onePad = `${segment(utf8(JSON.stringify(twoShort)))}=`;

// Claims whose encoding holds both "-" and "_", the two letters base64url has of its own.
const urlOnly = segment(utf8(JSON.stringify({ sub: SUB, tenant_id: TENANT, n: '???>>>' })));
const standard = urlOnly.replace(/-/g, '+').replace(/_/g, '/');

describe('operator identity from the access token', () => {
  it('reads sub and tenant_id as 16-byte ids, with or without padding', () => {
    expect(urlOnly).toMatch(/-.*_|_.*-/);
    expect(readOperatorIdentity(`h.${urlOnly}.s`)).toEqual({
      operatorId: OPERATOR_ID,
      tenantId: TENANT_ID,
    });
    expect(onePad.length % 4).toBe(3);
    expect(readOperatorIdentity(`h.${onePad}=.s`)).toEqual({
      operatorId: OPERATOR_ID,
      tenantId: TENANT_ID,
    });
    const claims = { sub: SUB, tenant_id: TENANT, name: 'João S' };
    expect(readOperatorIdentity(token(claims))).toEqual({
      operatorId: OPERATOR_ID,
      tenantId: TENANT_ID,
    });
    const middle = segment(utf8(JSON.stringify(claims)));
    const padded = middle + '='.repeat((4 - (middle.length % 4)) % 4);
    expect(padded).not.toBe(middle);
    expect(readOperatorIdentity(`h.${padded}`)).toEqual({
      operatorId: OPERATOR_ID,
      tenantId: TENANT_ID,
    });
  });

  it.each([
    { name: 'one segment', t: 'eyJzdWIiOiJ4In0', message: 'token de acesso não é JWS' },
    { name: 'a segment outside base64url', t: 'h.eyJ+c3ViIjoi.s', message: 'claims ilegíveis' },
    {
      name: 'one padding character where two belong',
      t: `h.${onePad}.s`,
      message: 'claims ilegíveis',
    },
    {
      name: 'three padding characters',
      t: `h.${segment(utf8('{"sub":1}'))}===.s`,
      message: 'claims ilegíveis',
    },
    {
      name: 'bytes that are not UTF-8',
      t: `h.${segment(concatBytes(utf8('{"sub":"'), Uint8Array.of(0xff), utf8(`","tenant_id":"${TENANT}"}`)))}.s`,
      message: 'claims ilegíveis',
    },
    {
      name: 'text that is not JSON',
      t: `h.${segment(utf8('{sub}'))}.s`,
      message: 'claims ilegíveis',
    },
    { name: 'claims that are a list', t: token([SUB]), message: 'token sem sub' },
    { name: 'claims that are null', t: token(null), message: 'token sem sub' },
    { name: 'the standard base64 alphabet', t: `h.${standard}.s`, message: 'claims ilegíveis' },
    { name: 'no sub', t: token({ tenant_id: TENANT }), message: 'token sem sub' },
    {
      name: 'a sub that is no text',
      t: token({ sub: 7, tenant_id: TENANT }),
      message: 'token sem sub',
    },
    { name: 'no tenant_id', t: token({ sub: SUB }), message: 'token sem contratante selecionado' },
    {
      name: 'a null tenant_id',
      t: token({ sub: SUB, tenant_id: null }),
      message: 'token sem contratante selecionado',
    },
  ])('refuses $name', ({ t, message }) => {
    expect(() => readOperatorIdentity(t)).toThrow(new AccessTokenError(message));
  });

  it.each([
    {
      name: 'a sub of 15 bytes',
      claims: { sub: base64urlEncode(bytes(15, 1)), tenant_id: TENANT },
    },
    {
      name: 'a tenant_id of 17 bytes',
      claims: { sub: SUB, tenant_id: base64urlEncode(bytes(17, 1)) },
    },
  ])('fails with the decoding error for $name', ({ claims }) => {
    expect(() => readOperatorIdentity(token(claims))).toThrow(ProtocolError);
  });
});
