import { describe, expect, it } from 'vitest';
import { F5ConfigError, F5ProtocolError } from './errors';
import { checkSignalingUrl, signalingAudience } from './f5-url';
import { OTHER_SESSION, SESSION, SESSION_ID } from './test-support';

const path = `/v1/signaling/sessions/${SESSION}`;
const OUT = 'URL de sinalização fora do contrato (wss sem consulta/fragmento)';

function failure(fn: () => unknown): string | undefined {
  try {
    fn();
    return undefined;
  } catch (e) {
    expect(e).toBeInstanceOf(F5ProtocolError);
    return (e as Error).message;
  }
}

describe('signaling URL contract', () => {
  it.each([
    `wss://api.example.com${path}`,
    `wss://API.Example.com:8443${path}`,
    `wss://127.0.0.1:8443${path}`,
    // At the limit of 2048 characters.
    `wss://${'a'.repeat(2048 - `wss://.example${path}`.length)}.example${path}`,
  ])('accepts %s', (url) => {
    expect(failure(() => checkSignalingUrl(url, SESSION))).toBeUndefined();
  });

  it.each([
    {
      name: '2049 characters',
      url: `wss://${'a'.repeat(2049 - `wss://.example${path}`.length)}.example${path}`,
      message: 'URL de sinalização longa demais',
    },
    { name: 'a relative URL', url: path, message: 'URL de sinalização inválida' },
    { name: 'no URL at all', url: 'wss://', message: 'URL de sinalização inválida' },
    { name: 'https', url: `https://api.example.com${path}`, message: OUT },
    { name: 'ws', url: `ws://api.example.com${path}`, message: OUT },
    { name: 'a query', url: `wss://api.example.com${path}?a=1`, message: OUT },
    { name: 'an empty query', url: `wss://api.example.com${path}?`, message: OUT },
    { name: 'a fragment', url: `wss://api.example.com${path}#x`, message: OUT },
    { name: 'an empty fragment', url: `wss://api.example.com${path}#`, message: OUT },
    { name: 'a user name', url: `wss://user@api.example.com${path}`, message: OUT },
    { name: 'a password', url: `wss://:pw@api.example.com${path}`, message: OUT },
    {
      name: 'another session',
      url: `wss://api.example.com/v1/signaling/sessions/${OTHER_SESSION}`,
      message: 'URL de sinalização não é a desta sessão',
    },
    {
      name: 'a trailing slash',
      url: `wss://api.example.com${path}/`,
      message: 'URL de sinalização não é a desta sessão',
    },
    {
      name: 'another path',
      url: `wss://api.example.com/v2/signaling/sessions/${SESSION}`,
      message: 'URL de sinalização não é a desta sessão',
    },
    {
      name: 'a padded id',
      url: `wss://api.example.com${path}==`,
      message: 'URL de sinalização não é a desta sessão',
    },
  ])('refuses $name', ({ url, message }) => {
    expect(failure(() => checkSignalingUrl(url, SESSION))).toBe(message);
  });

  it('derives the audience of a good URL and turns every failure into a configuration error', () => {
    expect(signalingAudience(`wss://API.Example.com:443${path}`, SESSION_ID)).toBe(
      'https://api.example.com',
    );
    expect(signalingAudience(`wss://api.example.com:8443${path}`, SESSION_ID)).toBe(
      'https://api.example.com:8443',
    );
    for (const url of [`wss://api.example.com${path}?x`, `wss://[::1]:8443${path}`]) {
      expect(() => signalingAudience(url, SESSION_ID)).toThrow(F5ConfigError);
    }
  });
});
