// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  FUZZ_TIMEOUT_MS,
  either,
  errorOf,
  mutatedJson,
  mutatedJsonText,
  onlyTyped,
  onlyTypedAsync,
  runs,
} from '../core/fuzz-support';
import { ProtocolError, base64urlEncode, normalizeAudience } from '../signing';
import { testSigner } from '../signing/test-support';
import { F2Error, F5ConfigError, F5ProtocolError } from './errors';
import { readGrant, readSessaoSolicitada } from './f2-answers';
import { checkSignalingUrl, signalingAudience } from './f5-url';
import { REDACTED } from './grant';
import type { Answer } from './http';
import { SessionApiClient } from './session-api';
import {
  API_ORIGIN,
  FakeClock,
  OPERATOR_ID,
  SESSION,
  SESSION_ID,
  SIGNALING_URL,
  TENANT_ID,
  bytes,
  fakeFetch,
} from './test-support';

// A malformed answer is an F2Error; an id or token that is no exact base64url stays the decoder's error.
const answerError = either(errorOf(F2Error), errorOf(ProtocolError, 'base64url'));
const GRANT = {
  url: SIGNALING_URL,
  token: base64urlEncode(bytes(32, 0x33)),
  expires_at: '2027-01-01T00:00:00Z',
};
const SESSION_BODY = {
  session_id: SESSION,
  state: 'aguardando',
  expires_at: '2027-01-01T00:01:00Z',
  signaling: GRANT,
};
const answer = (body: unknown, noStore = true): Answer => ({
  status: 202,
  body,
  noStore,
  retryAfterMs: undefined,
});

describe('F2 answers on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  it('readSessaoSolicitada gives a session or an F2Error', () => {
    fc.assert(
      fc.property(
        fc.oneof(mutatedJson(SESSION_BODY), mutatedJson({ session_id: SESSION, state: 'x' })),
        fc.boolean(),
        (body, noStore) => {
          const session = onlyTyped(() => readSessaoSolicitada(answer(body, noStore)), answerError);
          if (session) {
            expect(session.sessionId).toHaveLength(16);
            expect(typeof session.state).toBe('string');
          }
        },
      ),
      { numRuns: runs(1500) },
    );
  });

  it('readGrant gives a grant for this session only, or an F2Error', () => {
    fc.assert(
      fc.property(mutatedJson(GRANT), fc.boolean(), (value, noStore) => {
        const grant = onlyTyped(
          () => readGrant(answer({}, noStore), value, SESSION_ID),
          answerError,
        );
        if (grant) {
          expect(noStore).toBe(true);
          expect(checkSignalingUrl(grant.url, SESSION).pathname).toBe(
            `/v1/signaling/sessions/${SESSION}`,
          );
          expect(grant.takeToken()).toHaveLength(32);
        }
      }),
      { numRuns: runs(1000) },
    );
  });

  it('reads back any session and grant, and never shows the token', () => {
    const host = fc.constantFrom(
      'api.lab.localhost:8443',
      'sig.example',
      'a.b.c:1',
      'xn--caf-dma.example',
    );
    fc.assert(
      fc.property(
        fc.uint8Array({ minLength: 16, maxLength: 16 }),
        fc.uint8Array({ minLength: 32, maxLength: 32 }),
        host,
        fc.string(),
        (id, token, h, state) => {
          const sid = base64urlEncode(id);
          const url = `wss://${h}/v1/signaling/sessions/${sid}`;
          const signaling = { url, token: base64urlEncode(token), expires_at: 'amanhã' };
          const read = readSessaoSolicitada(answer({ session_id: sid, state, signaling }));
          expect(read).toMatchObject({ sessionId: id, state });
          const grant = read.signaling!;
          expect(grant.url).toBe(url);
          expect(JSON.stringify(grant)).toBe(
            JSON.stringify({ url, expiresAt: 'amanhã', token: REDACTED }),
          );
          expect(String(grant)).not.toContain(base64urlEncode(token));
          expect(grant.takeToken()).toEqual(token);
        },
      ),
      { numRuns: runs(300) },
    );
  });
});

describe('signaling URLs on hostile input', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const urls = fc.oneof(
    fc.string({ maxLength: 30 }),
    fc.webUrl({
      validSchemes: ['wss', 'https', 'http'],
      withQueryParameters: true,
      withFragments: true,
    }),
    mutatedJsonText(SIGNALING_URL).map((t) => {
      try {
        return String(JSON.parse(t));
      } catch {
        return t;
      }
    }),
    fc.constantFrom(
      `wss://[::1]:8443/v1/signaling/sessions/${SESSION}`,
      `wss://u:p@h/v1/signaling/sessions/${SESSION}`,
      `WSS://H/v1/signaling/sessions/${SESSION}`,
    ),
  );

  it('the URL checks and the audience give a value or their own error', () => {
    fc.assert(
      fc.property(urls, (url) => {
        onlyTyped(() => checkSignalingUrl(url, SESSION), errorOf(F5ProtocolError));
        const audience = onlyTyped(
          () => signalingAudience(url, SESSION_ID),
          errorOf(F5ConfigError),
        );
        if (audience) expect(normalizeAudience(audience)).toBe(audience);
        onlyTyped(() => normalizeAudience(url), errorOf(ProtocolError, 'aad'));
      }),
      { numRuns: runs(1500) },
    );
  });
});

describe('the session API client against hostile answers', { timeout: FUZZ_TIMEOUT_MS }, () => {
  const signer = testSigner(5);
  const identity = { key: signer, operatorId: OPERATOR_ID, tenantId: TENANT_ID };
  const reply = (fixture: unknown) =>
    fc.record({
      status: fc.constantFrom(200, 201, 202, 400, 409, 503),
      body: fc.oneof(
        mutatedJsonText(fixture),
        fc.constantFrom('', 'null', '{"code":"requisicao_em_andamento"}', '{"code":5}'),
      ),
      headers: fc.record(
        {
          'Cache-Control': fc.constantFrom(
            'no-store',
            'private, no-store',
            'no-stores',
            'a="b,no-store"',
            '',
          ),
          'Retry-After': fc.constantFrom(
            '0',
            '1',
            '0.5',
            '99999999999999999999999',
            'Wed, 21 Oct 2015 07:28:00 GMT',
            '-1',
          ),
        },
        { requiredKeys: [] },
      ),
    });

  /** The call's value, or undefined after an accepted error; the fake clock runs until it settles. */
  async function settle<T>(clock: FakeClock, call: () => Promise<T>) {
    const outcome = onlyTypedAsync(call, answerError);
    await clock.advance(60_000);
    return outcome;
  }

  it('startHostSession and signalingToken give a result or an F2Error', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(reply(SESSION_BODY), { minLength: 1, maxLength: 3 }),
        reply({ signaling: GRANT }),
        async (answers, tokenAnswer) => {
          const clock = new FakeClock();
          const start = new SessionApiClient(API_ORIGIN, () => 'pt-BR', {
            fetch: fakeFetch(clock, ...answers).fn,
            clock,
          });
          const session = await settle(clock, () =>
            start.startHostSession('T', identity, {
              deviceId: bytes(16, 1),
              permissions: ['view'],
              accessMode: 'supervised',
            }),
          );
          if (session) expect(session.sessionId).toHaveLength(16);
          const again = new SessionApiClient(API_ORIGIN, () => undefined, {
            fetch: fakeFetch(clock, tokenAnswer).fn,
            clock,
          });
          const grant = await settle(clock, () => again.signalingToken('T', identity, SESSION_ID));
          if (grant) expect(grant.url).toBe(SIGNALING_URL);
        },
      ),
      { numRuns: runs(100) },
    );
  });
});
