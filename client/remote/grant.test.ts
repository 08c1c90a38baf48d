import { inspect } from 'node:util';
import { describe, expect, it } from 'vitest';
import { F5ProtocolError } from './errors';
import { SignalingGrant } from './grant';
import { SIGNALING_URL, bytes } from './test-support';

describe('SignalingGrant', () => {
  it('gives its token once, as a copy of what it was made with', () => {
    const token = bytes(32, 0x70);
    const grant = new SignalingGrant(SIGNALING_URL, '2027-01-01T00:00:00Z', token);
    token.fill(0);
    expect(grant.takeToken()).toEqual(bytes(32, 0x70));
    expect(() => grant.takeToken()).toThrow(new F5ProtocolError('token de sinalização já usado'));
  });

  it('never shows its token when serialized or inspected', () => {
    // 0x7a bytes are "enq6" in base64url and "7a7a" in hex.
    const grant = new SignalingGrant(SIGNALING_URL, '2027-01-01T00:00:00Z', bytes(32, 0x7a));
    const json = JSON.stringify(grant);
    expect(JSON.parse(json)).toEqual({
      url: SIGNALING_URL,
      expiresAt: '2027-01-01T00:00:00Z',
      token: '[redigido]',
    });
    const views = [
      json,
      String(grant),
      JSON.stringify(Object.entries(grant)),
      JSON.stringify({ ...grant }),
    ];
    for (const view of views) {
      expect(view).not.toMatch(/enq6|7a7a|122,122/);
    }
    expect(String(grant)).toContain('[redigido]');
  });
});
