import { describe, expect, it } from 'vitest';
import { ApiError, type ProblemDocument } from './api/problem';
import {
  checkTenantForm,
  creationFailure,
  IdempotencyKeys,
  newIdempotencyKey,
  onboardingFailureKey,
} from './onboarding';

const problem = (status: number, code: string, params: [string, string][] = []): ApiError => {
  const doc: ProblemDocument = { code, status, title: 't' };
  if (params.length) doc.invalid_params = params.map(([name, c]) => ({ name, code: c }));
  return new ApiError(status, doc);
};

describe('onboarding mapping', () => {
  it.each([
    [
      'email not verified, whatever the status',
      problem(403, 'email_nao_verificado'),
      'onb.err.email_nao_verificado',
    ],
    [
      'email not verified among the field codes',
      problem(422, 'invalido', [['x', 'email_nao_verificado']]),
      'onb.err.email_nao_verificado',
    ],
    [
      'idempotency conflict',
      problem(409, 'idempotencia_conflito'),
      'onb.err.idempotencia_conflito',
    ],
    [
      'the first rule wins',
      problem(409, 'idempotencia_conflito', [['x', 'email_nao_verificado']]),
      'onb.err.email_nao_verificado',
    ],
    ['422 of any code', problem(422, 'documento_invalido'), 'onb.err.documento'],
    ['422 without a problem', new ApiError(422), 'onb.err.documento'],
    ['429', new ApiError(429), 'onb.err.rateLimited'],
    ['400', problem(400, 'invalido'), 'onb.err.unavailable'],
    ['the 502 of a malformed answer', new ApiError(502), 'onb.err.unavailable'],
    ['a network failure', new TypeError('Failed to fetch'), 'onb.err.unavailable'],
  ])('%s', (_name, failure, key) => expect(onboardingFailureKey(failure)).toBe(key));

  it.each([
    ['a 422', new ApiError(422), { key: 'onb.err.documento', atDocument: true, renewKey: false }],
    [
      'a 400 naming documento',
      problem(400, 'invalido', [['documento', 'digito']]),
      { key: 'onb.err.documento', atDocument: true, renewKey: false },
    ],
    [
      'a 400 naming another field',
      problem(400, 'invalido', [['nome', 'curto']]),
      { key: 'onb.err.unavailable', atDocument: false, renewKey: false },
    ],
    [
      'a conflict',
      problem(409, 'idempotencia_conflito'),
      { key: 'onb.err.idempotencia_conflito', atDocument: false, renewKey: true },
    ],
    [
      'a conflict that also names documento',
      problem(409, 'idempotencia_conflito', [['documento', 'digito']]),
      { key: 'onb.err.documento', atDocument: true, renewKey: true },
    ],
  ])('places %s', (_name, failure, expected) => expect(creationFailure(failure)).toEqual(expected));
});

describe('creation form checks', () => {
  it.each([
    {
      kind: 'PF',
      name: ' Ana Souza ',
      doc: '529.982.247-25',
      errors: {},
      record: { tipo: 'PF', nome: 'Ana Souza', documento: '52998224725' },
    },
    { kind: 'PF', name: 'A', doc: ' 529 982 247 25 ', errors: { name: 'onb.err.nameLength' } },
    {
      kind: 'PF',
      name: '   ',
      doc: '',
      errors: { name: 'onb.err.required', document: 'onb.err.required' },
    },
    {
      kind: 'PF',
      name: '😀'.repeat(120),
      doc: '529.982.247-24',
      errors: { document: 'onb.err.cpf' },
    },
    {
      kind: 'PF',
      name: 'x'.repeat(121),
      doc: '111.111.111-11',
      errors: { name: 'onb.err.nameLength', document: 'onb.err.cpf' },
    },
    {
      kind: 'PJ',
      name: 'Oficina Ltda',
      doc: '11.222.333/0001-82',
      errors: { document: 'onb.err.cnpj' },
    },
    {
      kind: 'PJ',
      name: 'Oficina Ltda',
      doc: '11.222.333/0001-81',
      errors: {},
      record: { tipo: 'PJ', nome: 'Oficina Ltda', documento: '11222333000181' },
    },
  ] as const)('$kind "$name" / "$doc"', ({ kind, name, doc, errors, ...rest }) => {
    const checked = checkTenantForm(kind, name, doc);
    expect(checked.errors).toEqual(errors);
    if ('record' in rest) expect(checked.record).toEqual(rest.record);
  });
});

describe('idempotency key', () => {
  it('is 22 base64url characters from 16 random bytes', () => {
    expect(newIdempotencyKey((b) => b.fill(0xff))).toBe('_____________________w');
    expect(newIdempotencyKey()).toMatch(/^[A-Za-z0-9_-]{21}[AQgw]$/);
  });

  it('is reused for the same JSON text and renewed for another, or after forget', () => {
    let n = 0;
    const keys = new IdempotencyKeys(() => `k${++n}`);
    const a = JSON.stringify({ tipo: 'PF', nome: 'Ana', documento: '52998224725' });
    const b = JSON.stringify({ tipo: 'PF', nome: 'Ana S', documento: '52998224725' });
    expect([keys.keyFor(a), keys.keyFor(a)]).toEqual(['k1', 'k1']);
    expect(keys.keyFor(b)).toBe('k2');
    expect(keys.keyFor(a)).toBe('k3');
    keys.forget();
    expect(keys.keyFor(a)).toBe('k4');
  });
});
