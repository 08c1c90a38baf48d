import { describe, expect, it } from 'vitest';
import { path, segment, withQuery } from './query';
import { TenantApiError } from './tenant-transport';

describe('withQuery', () => {
  it.each([
    { name: 'nothing set', params: {}, url: '/l' },
    { name: 'only empty or missing values', params: { ativas: undefined, cursor: '' }, url: '/l' },
    { name: 'a null value', params: { cursor: null }, url: '/l' },
    { name: 'one value', params: { cursor: 'abc' }, url: '/l?cursor=abc' },
    {
      name: 'both, in the order given',
      params: { ativas: 'true', cursor: 'c1' },
      url: '/l?ativas=true&cursor=c1',
    },
    { name: 'an empty first value', params: { ativas: '', cursor: 'c1' }, url: '/l?cursor=c1' },
    {
      name: 'reserved characters and a blank, never "+" for the blank',
      params: { cursor: 'a/b+c=d&e f?#%' },
      url: '/l?cursor=a%2Fb%2Bc%3Dd%26e%20f%3F%23%25',
    },
  ])('$name', ({ params, url }) => expect(withQuery('/l', params)).toBe(url));
});

describe('path segments', () => {
  it.each([
    {
      name: 'base64url characters unchanged',
      id: 'aZ09-_aZ09-_aZ09-_aZ0A',
      text: 'aZ09-_aZ09-_aZ09-_aZ0A',
    },
    { name: 'a slash', id: 'a/b', text: 'a%2Fb' },
    { name: 'query and fragment marks', id: 'a?b#c', text: 'a%3Fb%23c' },
    { name: 'a percent sign', id: '%2F', text: '%252F' },
    { name: 'a blank and an accent', id: 'é x', text: '%C3%A9%20x' },
    { name: 'dots inside a name', id: 'a..b', text: 'a..b' },
  ])('$name', ({ id, text }) => expect(segment(id)).toBe(text));

  it.each(['', '.', '..'])('refuses %j as an unknown identifier', (id) => {
    expect(() => segment(id)).toThrow(TenantApiError);
    expect(() => segment(id)).toThrow('nao_encontrado');
  });

  it('encodes every value of a template and nothing else', () => {
    const [t, s] = ['t/1', 's 2'];
    expect(path`/v1/tenants/${t}/sessions/${s}/termination`).toBe(
      '/v1/tenants/t%2F1/sessions/s%202/termination',
    );
  });
});
