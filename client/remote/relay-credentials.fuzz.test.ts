// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  FUZZ_TIMEOUT_MS,
  errorOf,
  mutatedJson,
  mutatedJsonText,
  onlyTyped,
  onlyTypedAsync,
  runs,
} from '../core/fuzz-support';
import { TurnError } from './errors';
import { RelayCredentialClient, parseExpiry, readRelayGrant } from './relay-credentials';
import { API_ORIGIN, FakeClock, SESSION_ID, fakeFetch } from './test-support';

const BODY = {
  ice_servers: [
    { urls: ['stun:api.lab.localhost:3478'] },
    {
      urls: ['turn:127.0.0.1:3478?transport=udp', 'turns:relay.example:5349'],
      username: '1800000000:op',
      credential: 'c2VjcmV0',
    },
  ],
  expires_at: '2027-03-04T05:06:07Z',
};
const AUTHZ = 'hFgmogEnBFggAAAA_-' + 'A'.repeat(40);
/** 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z: the instants with four-digit years lie between. */
const YEAR_0 = -62_167_219_200_000;
const YEAR_10000 = 253_402_300_800_000;

describe('F7 answers on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('readRelayGrant gives relay servers or a TurnError 200', () => {
    fc.assert(
      fc.property(mutatedJson(BODY), (body) => {
        const grant = onlyTyped(
          () => readRelayGrant(body),
          (e) => e instanceof TurnError && e.status === 200,
        );
        if (grant) {
          expect(Number.isFinite(grant.expiresAtMs)).toBe(true);
          for (const s of grant.iceServers) expect(s.urls.length).toBeGreaterThan(0);
        }
      }),
      { numRuns: runs(1500) },
    );
  });

  it('parseExpiry reads every instant of four-digit years back exactly, and any other text as no instant', () => {
    fc.assert(
      fc.property(fc.integer({ min: YEAR_0, max: YEAR_10000 - 1 }), (ms) => {
        const text = new Date(ms).toISOString();
        expect(parseExpiry(text)).toBe(ms);
        expect(parseExpiry(text.replace(/\.\d+Z$/, 'Z'))).toBe(ms - (((ms % 1000) + 1000) % 1000));
      }),
      { numRuns: runs(500) },
    );
    const texts = fc.oneof(
      fc.string({ maxLength: 30 }),
      // The right shape with each field at or just past its range (30 February, hour 24, second 60).
      fc
        .tuple(
          ...[9999, 13, 32, 25, 61, 61].map((max) => fc.integer({ min: 0, max })),
          fc.stringMatching(/^(\.\d{1,30})?$/),
        )
        .map(([y, ...rest]) => {
          const fraction = rest.pop() as string;
          const [mo, d, h, mi, sec] = (rest as number[]).map((n) => String(n).padStart(2, '0'));
          return `${String(y).padStart(4, '0')}-${mo}-${d}T${h}:${mi}:${sec}${fraction}Z`;
        }),
      mutatedJsonText(BODY.expires_at).map((t) => t.replace(/^"|"$/g, '')),
    );
    fc.assert(
      fc.property(texts, (text) => {
        const ms = onlyTyped(
          () => parseExpiry(text),
          () => false,
        );
        if (ms === undefined) return;
        // Within its second (a fraction of seventeen nines rounds up to the next).
        const second = Date.parse(`${text.slice(0, 19)}Z`);
        expect(ms - second).toBeGreaterThanOrEqual(0);
        expect(ms - second).toBeLessThanOrEqual(1000);
      }),
      { numRuns: runs(1500) },
    );
  });

  it('the relay-credential client gives servers or a TurnError', async () => {
    const replies = fc.record({
      status: fc.constantFrom(200, 200, 200, 401, 503),
      body: fc.oneof(mutatedJsonText(BODY), fc.constantFrom('', 'null', '[]')),
    });
    await fc.assert(
      fc.asyncProperty(replies, async (reply) => {
        const clock = new FakeClock();
        const client = new RelayCredentialClient(API_ORIGIN, {
          fetch: fakeFetch(clock, reply).fn,
          clock,
        });
        const outcome = onlyTypedAsync(
          () => client.credentials(SESSION_ID, AUTHZ),
          errorOf(TurnError),
        );
        await clock.advance(20_000);
        await outcome;
      }),
      { numRuns: runs(200) },
    );
  });
});
