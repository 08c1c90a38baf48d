import { describe, expect, it, vi } from 'vitest';
import { ApiError } from './api/problem';
import type { AuthSession, MfaChallenge } from './api/records';
import { AuthStore, MAX_TIMER_MS, renewalDelay } from './auth-store';
import { loginFailureKey, nextTarget, validateLogin } from './login-form';
import { tenantIdOfToken } from './session';

const NOW = Date.parse('2026-12-15T12:00:00Z');
const at = (ms: number) => new Date(NOW + ms).toISOString();

function session(n: number, expiresInMs = 15 * 60_000): AuthSession {
  return {
    status: 'authenticated',
    access_token: `access-${n}`,
    refresh_token: `refresh-${n}`,
    expires_at: at(expiresInMs),
    refresh_expires_at: at(30 * 86_400_000),
  };
}

const challenge = (methods: string[]): MfaChallenge => ({ status: 'mfa_required', mfa_challenge_id: 'c1', methods });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

function setup() {
  let clock = NOW;
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const client = {
    login: vi.fn(),
    verifyMfa: vi.fn(),
    renew: vi.fn(),
    revoke: vi.fn(() => Promise.resolve()),
  };
  const store = new AuthStore(client as never, {
    now: () => clock,
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => ((t as { cleared: boolean }).cleared = true),
  });
  const live = () => timers.filter((t) => !t.cleared);
  const fire = () => {
    const t = live()[0]!;
    t.cleared = true;
    t.fn();
  };
  const advance = (ms: number) => (clock += ms);
  const expiringIn = (n: number, ms: number): AuthSession => ({ ...session(n), expires_at: new Date(clock + ms).toISOString() });
  return { client, store, timers, live, fire, advance, expiringIn, now: () => clock };
}

describe('renewal schedule', () => {
  it.each([
    { name: 'less than a minute ahead', expires: at(30_000), delay: 0 },
    { name: 'in the past', expires: at(-5_000), delay: 0 },
    { name: 'ten minutes ahead', expires: at(600_000), delay: 540_000 },
    { name: 'thirty days ahead', expires: at(30 * 86_400_000), delay: MAX_TIMER_MS },
    { name: 'unparsable', expires: 'soon', delay: 0 },
    { name: 'not RFC 3339 (no offset)', expires: '2026-12-15T12:10:00', delay: 0 },
    { name: 'not RFC 3339 (blank for T)', expires: '2026-12-15 12:10:00Z', delay: 0 },
    { name: 'with an offset', expires: '2026-12-15T09:10:00-03:00', delay: 540_000 },
  ])('$name', ({ expires, delay }) => {
    expect(renewalDelay(expires, NOW, 60_000)).toBe(delay);
  });
});

describe('AuthStore', () => {
  it('signs in, renews on time, and ends as expired when renewal fails', async () => {
    const { client, store, live, fire } = setup();
    client.login.mockResolvedValue(session(1));
    expect(await store.login(' a@b.co ', 'pw')).toBe('authenticated');
    expect(client.login).toHaveBeenCalledWith({ email: ' a@b.co ', password: 'pw' });
    expect(store.getState()).toMatchObject({ status: 'authenticated', email: 'a@b.co' });
    expect(live().map((t) => t.ms)).toEqual([14 * 60_000]);

    client.renew.mockResolvedValueOnce(session(2));
    fire();
    await vi.waitFor(() => expect(store.accessToken()).toBe('access-2'));
    expect(client.renew).toHaveBeenCalledWith('refresh-1', {});
    expect(store.getState()).toMatchObject({ email: 'a@b.co' });
    expect(live()).toHaveLength(1);

    client.renew.mockRejectedValueOnce(new ApiError(401));
    fire();
    await vi.waitFor(() => expect(store.getState()).toEqual({ status: 'anonymous', reason: 'expired' }));
    expect(live()).toHaveLength(0);
  });

  it('renews a token due on arrival at once, then at most every 10 s', async () => {
    const { client, store, live, fire, advance, expiringIn } = setup();
    client.login.mockResolvedValue(expiringIn(1, 30_000));
    await store.login('a@b.co', 'pw');
    expect(live().map((t) => t.ms)).toEqual([0]);
    for (let n = 2; n <= 4; n++) {
      client.renew.mockResolvedValueOnce(expiringIn(n, 30_000));
      fire();
      await vi.waitFor(() => expect(store.accessToken()).toBe(`access-${n}`));
      expect(live().map((t) => t.ms)).toEqual([10_000]);
      advance(10_000);
    }
    expect(client.renew).toHaveBeenCalledTimes(3);
    expect(store.getState().status).toBe('authenticated');
  });

  it.each([
    { name: 'expires on arrival', expires: (now: number) => new Date(now).toISOString() },
    { name: 'lives exactly 10 s', expires: (now: number) => new Date(now + 10_000).toISOString() },
    { name: 'unparsable', expires: () => 'soon' },
    { name: 'without offset', expires: (now: number) => new Date(now + 60_000).toISOString().slice(0, -1) },
  ])('ends the session after three renewals in a row whose token $name', async ({ expires }) => {
    const { client, store, live, fire, advance, expiringIn, now } = setup();
    const unusable = (n: number): AuthSession => ({ ...session(n), expires_at: expires(now()) });
    client.login.mockResolvedValue(unusable(1));
    await store.login('a@b.co', 'pw');
    // A usable renewal in between starts the count anew.
    const answers = [unusable, unusable, (n: number) => expiringIn(n, 30_000), unusable, unusable, unusable];
    for (const [i, answer] of answers.entries()) {
      expect(store.getState().status).toBe('authenticated');
      client.renew.mockResolvedValueOnce(answer(i + 2));
      fire();
      await vi.waitFor(() => expect(client.renew).toHaveBeenCalledTimes(i + 1));
      await Promise.resolve();
      advance(10_000);
    }
    await vi.waitFor(() => expect(store.getState()).toEqual({ status: 'anonymous', reason: 'expired' }));
    expect(live()).toHaveLength(0);
  });

  it('stops renewing for good when torn down, also with a renewal in flight', async () => {
    const { client, store, live, fire, expiringIn } = setup();
    const listener = vi.fn();
    store.subscribe(listener);
    client.login.mockResolvedValue(expiringIn(1, 30_000));
    await store.login('a@b.co', 'pw');
    const renewal = deferred<AuthSession>();
    client.renew.mockReturnValue(renewal.promise);
    fire();
    listener.mockClear();
    store.dispose();
    renewal.resolve(expiringIn(2, 30_000));
    await renewal.promise;
    await new Promise((ok) => setTimeout(ok, 0));
    expect(live()).toHaveLength(0);
    expect(client.renew).toHaveBeenCalledTimes(1);
    expect(listener).not.toHaveBeenCalled();
    expect(store.accessToken()).toBe('access-1');
  });

  it('verifies the second factor with the first method, or totp', async () => {
    for (const [methods, method] of [[[], 'totp'], [['sms', 'totp'], 'sms']] as const) {
      const { client, store } = setup();
      client.login.mockResolvedValue(challenge([...methods]));
      expect(await store.login('a@b.co', 'pw')).toBe('mfa');
      client.verifyMfa.mockResolvedValue(session(1));
      await store.verifyMfa('123456');
      expect(client.verifyMfa).toHaveBeenCalledWith({ mfa_challenge_id: 'c1', method, proof: '123456' });
      expect(store.getState().status).toBe('authenticated');
    }
  });

  it('refuses operations in the wrong state without a request', async () => {
    const { client, store } = setup();
    await expect(store.verifyMfa('1')).rejects.toThrow('nenhum desafio de segundo fator ativo');
    client.login.mockResolvedValue(challenge([]));
    await store.login('a@b.co', 'pw');
    await expect(store.selectTenant('t')).rejects.toThrow('sem sessão autenticada');
    expect(client.verifyMfa).not.toHaveBeenCalled();
    expect(client.renew).not.toHaveBeenCalled();
  });

  it('signs out at once and revokes only an authenticated session', async () => {
    const { client, store } = setup();
    client.login.mockResolvedValue(challenge([]));
    await store.login('a@b.co', 'pw');
    store.logout();
    expect(client.revoke).not.toHaveBeenCalled();

    client.login.mockResolvedValue(session(1));
    await store.login('a@b.co', 'pw');
    let stateWhenSent: unknown;
    client.revoke.mockImplementation(() => {
      stateWhenSent = store.getState();
      return Promise.reject(new Error('offline'));
    });
    store.logout();
    expect(client.revoke).toHaveBeenCalledExactlyOnceWith('access-1', 'refresh-1');
    expect(stateWhenSent).toEqual({ status: 'anonymous', reason: 'logout' });
  });

  it('drops late answers of a state already left', async () => {
    const { client, store } = setup();
    client.login.mockResolvedValue(session(1));
    await store.login('a@b.co', 'pw');
    const selection = deferred<AuthSession>();
    client.renew.mockReturnValue(selection.promise);
    const selecting = store.selectTenant('t');
    store.logout();
    selection.resolve(session(2));
    await selecting;
    expect(store.getState()).toEqual({ status: 'anonymous', reason: 'logout' });

    client.login.mockResolvedValue(challenge([]));
    await store.login('a@b.co', 'pw');
    const verification = deferred<AuthSession>();
    client.verifyMfa.mockReturnValue(verification.promise);
    const verifying = store.verifyMfa('123456');
    store.cancelMfa();
    verification.resolve(session(3));
    await verifying;
    expect(store.getState()).toEqual({ status: 'anonymous' });
    // A sign-in the user walked away from is ended at the service, not left open.
    expect(client.revoke).toHaveBeenLastCalledWith('access-3', 'refresh-3');
  });

  it('selects a customer account by renewing with it', async () => {
    const { client, store } = setup();
    client.login.mockResolvedValue(session(1));
    await store.login('a@b.co', 'pw');
    client.renew.mockResolvedValue(session(2));
    await store.selectTenant('EBESExQVFhcYGRobHB0eHw');
    expect(client.renew).toHaveBeenCalledWith('refresh-1', { tenant_id: 'EBESExQVFhcYGRobHB0eHw' });
    expect(store.accessToken()).toBe('access-2');
  });
});

describe('tenantIdOfToken', () => {
  const token = (claims: unknown) =>
    `h.${btoa(JSON.stringify(claims)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')}.s`;
  it.each([
    { name: '22 characters ending in w', t: token({ tenant_id: 'MDEyMzQ1Njc4OTo7PD0-Pw' }), id: 'MDEyMzQ1Njc4OTo7PD0-Pw' },
    { name: '23 characters', t: token({ tenant_id: 'MDEyMzQ1Njc4OTo7PD0-PwA' }), id: undefined },
    { name: 'ending in B', t: token({ tenant_id: 'MDEyMzQ1Njc4OTo7PD0-PB' }), id: undefined },
    { name: 'a number', t: token({ tenant_id: 7 }), id: undefined },
    { name: 'no full stops', t: 'abc', id: undefined },
    { name: 'empty middle', t: 'a..b', id: undefined },
    { name: 'not JSON', t: 'a.bm90IGpzb24.b', id: undefined },
    { name: 'no token', t: undefined, id: undefined },
  ])('$name', ({ t, id }) => {
    expect(tenantIdOfToken(t)).toBe(id);
  });
});

describe('sign-in form', () => {
  it.each([
    { email: '   ', password: 'x', errors: { email: 'auth.error.required' } },
    { email: 'a@b', password: 'x', errors: { email: 'auth.error.email' } },
    { email: 'a b@c.d', password: 'x', errors: { email: 'auth.error.email' } },
    { email: 'a@b.c.d', password: 'x', errors: {} },
    { email: ' a@b.co ', password: ' ', errors: {} },
    { email: '', password: '', errors: { email: 'auth.error.required', password: 'auth.error.required' } },
  ])('$email / "$password"', ({ email, password, errors }) => {
    expect(validateLogin(email, password)).toEqual(errors);
  });

  it.each([
    { failure: new ApiError(401), login: 'auth.error.invalidCredentials', mfa: 'auth.error.invalidCode' },
    { failure: new ApiError(422), login: 'auth.error.invalidCredentials', mfa: 'auth.error.invalidCode' },
    { failure: new ApiError(429), login: 'auth.error.rateLimited', mfa: 'auth.error.rateLimited' },
    { failure: new ApiError(503), login: 'auth.error.unavailable', mfa: 'auth.error.unavailable' },
    { failure: new ApiError(502), login: 'auth.error.unavailable', mfa: 'auth.error.unavailable' },
    { failure: new TypeError('Failed to fetch'), login: 'auth.error.unavailable', mfa: 'auth.error.unavailable' },
  ])('maps $failure', ({ failure, login, mfa }) => {
    expect(loginFailureKey(failure, 'login')).toBe(login);
    expect(loginFailureKey(failure, 'mfa')).toBe(mfa);
  });

  it.each([
    { search: '?next=%2Fequipe%3Faba%3Dconvites', next: '/equipe?aba=convites' },
    { search: '?next=%2Flogins', next: '/logins' },
    { search: '', next: '/' },
    { search: '?next=https%3A%2F%2Fevil.example%2F', next: '/' },
    { search: '?next=%2F%09%2Fevil.example', next: '/' },
    { search: '?next=%2Flogin', next: '/' },
    { search: '?next=%2Flogin%2F%2F', next: '/' },
    { search: '?next=%2Flogin%3Fnext%3D%252Fequipe', next: '/' },
    { search: '?next=%2Fa%2F..%2Flogin', next: '/' },
  ])('goes on to $next after sign-in from $search', ({ search, next }) => {
    expect(nextTarget(search)).toBe(next);
  });
});
