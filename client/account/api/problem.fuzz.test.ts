// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { TenantApiError, tenantTransport } from '../../admin/tenant-transport';
import {
  FUZZ_TIMEOUT_MS,
  anyJson,
  errorOf,
  mutatedJson,
  mutatedJsonText,
  onlyTyped,
  onlyTypedAsync,
  runs,
} from '../../core/fuzz-support';
import { JsonRequester } from './json-requester';
import { ApiError, classifyError, invalidFieldNames, parseProblemDocument } from './problem';

const PROBLEM = {
  type: 'about:blank',
  code: 'validacao',
  status: 422,
  title: 'Dados inválidos',
  invalid_params: [
    { name: 'email', code: 'formato' },
    { name: 'senha', code: 'curta', reason: 'x' },
  ],
};
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const statuses = fc.constantFrom(200, 201, 204, 400, 401, 404, 409, 422, 500, 503);
const bodies = fc.oneof(
  mutatedJsonText(PROBLEM),
  anyJson.map((code) => JSON.stringify({ code }) ?? '{}'),
  fc.constantFrom('', ' ', 'null', '<html>'),
);
const response = (status: number, body: string) => async () =>
  new Response(status === 204 ? null : body, { status });

describe('problem documents on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('parseProblemDocument keeps exactly the well-formed members and never throws', () => {
    fc.assert(
      fc.property(fc.oneof(mutatedJson(PROBLEM), anyJson), (value) => {
        const problem = onlyTyped(
          () => parseProblemDocument(value),
          () => false,
        );
        const v = isObject(value) ? value : {};
        const formed =
          typeof v.code === 'string' && typeof v.status === 'number' && typeof v.title === 'string';
        expect(problem !== undefined).toBe(formed);
        if (!problem) return;
        const params = Array.isArray(v.invalid_params)
          ? v.invalid_params
              .filter(
                (p) => isObject(p) && typeof p.name === 'string' && typeof p.code === 'string',
              )
              .map((p) => ({ name: p.name, code: p.code }))
          : undefined;
        expect(problem).toStrictEqual({
          code: v.code,
          status: v.status,
          title: v.title,
          ...(params ? { invalid_params: params } : {}),
        });
      }),
      { numRuns: runs(2000) },
    );
  });

  it('the account requester gives the body or an ApiError with the problem, and screens read its codes', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        const requester = new JsonRequester({
          baseUrl: 'https://api.example',
          fetch: response(status, body),
        });
        let failure: unknown;
        await onlyTypedAsync(
          () =>
            requester.request('GET', '/v1/x').catch((e: unknown) => Promise.reject((failure = e))),
          errorOf(ApiError),
        );
        expect(failure !== undefined).toBe(status < 200 || status > 299);
        if (!(failure instanceof ApiError)) return;
        expect(failure.status).toBe(status);
        const { codes } = classifyError(failure);
        expect(codes.every((c) => typeof c === 'string')).toBe(true);
        expect(invalidFieldNames(failure).every((n) => typeof n === 'string')).toBe(true);
      }),
      { numRuns: runs(300) },
    );
  });

  it('the customer-account transport refuses with a TenantApiError whose code is a text', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        const request = tenantTransport(
          'https://api.example',
          () => 'pt-BR',
          response(status, body),
        );
        let failure: unknown;
        await onlyTypedAsync(
          () => request('GET', '/v1/x', 'A').catch((e: unknown) => Promise.reject((failure = e))),
          errorOf(TenantApiError),
        );
        expect(failure !== undefined).toBe(status < 200 || status > 299);
        if (failure instanceof TenantApiError) expect(failure.code).toMatch(/./);
      }),
      { numRuns: runs(300) },
    );
  });
});
