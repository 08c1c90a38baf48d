import { describe, expect, it } from 'vitest';
import { TenantApiError, tenantTransport } from './tenant-transport';

const refusedWith = async (body: string) => {
  const fetch = async () => new Response(body, { status: 409 });
  const failure = await tenantTransport('https://api.example', () => 'pt-BR', fetch)(
    'GET',
    '/v1/tenants/x/devices',
    'A',
  ).catch((e: unknown) => e);
  expect(failure).toBeInstanceOf(TenantApiError);
  return (failure as TenantApiError).code;
};

describe('the code of a refusal', () => {
  it.each([
    { name: 'a text', body: '{"code":"ja_membro"}', code: 'ja_membro' },
    { name: 'a number', body: '{"code":12}', code: '12' },
    { name: 'null', body: '{"code":null}', code: 'erro' },
    { name: 'an object', body: '{"code":{"x":1}}', code: 'erro' },
    { name: 'an array', body: '{"code":["x"]}', code: 'erro' },
    { name: 'an empty text', body: '{"code":""}', code: 'erro' },
    { name: 'true', body: '{"code":true}', code: 'erro' },
    { name: 'no code member', body: '{"title":"t"}', code: 'erro' },
  ])('is $code for $name', async ({ body, code }) => expect(await refusedWith(body)).toBe(code));
});
