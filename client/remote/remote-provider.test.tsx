import { act } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { TENANT_A, TENANT_B } from '../account/test-support';
import { START_OVERTAKEN } from './session-store';
import {
  DEVICE_LABEL,
  FakeSession,
  fakeServices,
  renderRemote,
  settle,
  startedWith,
} from './ui-test-support';

const REQUEST = {
  deviceId: new Uint8Array(16),
  permissions: ['view'],
  accessMode: 'supervised' as const,
};

afterEach(() => document.body.replaceChildren());

/** Signed in, with a connect call waiting for its start. */
async function connecting() {
  const fake = fakeServices();
  const screen = renderRemote(null, fake.services);
  await screen.signIn();
  const result = screen.remote().connect(DEVICE_LABEL, REQUEST);
  result.catch(() => {});
  await settle();
  return { ...fake, ...screen, result };
}

/** Signed in with one published session. */
async function running(permissions?: string[]) {
  const state = await connecting();
  const session = new FakeSession();
  state.starts[0]!.resolve(startedWith(session, permissions));
  await act(() => state.result);
  return { ...state, session };
}

describe('RemoteProvider: support check', () => {
  it('asks once per sign-in, showing none while it is asked', async () => {
    const { services, supports } = fakeServices();
    const { signIn, signOut, remote } = renderRemote(null, services);
    await settle();
    expect(supports).toHaveLength(0);
    await signIn();
    expect([supports.length, remote().support]).toEqual([1, null]);
    await act(async () => supports[0]!.resolve({ ok: false, reason: 'no_ed25519' }));
    expect(remote().support).toEqual({ ok: false, reason: 'no_ed25519' });
    await signOut();
    expect(remote().support).toBeNull();
    await signIn();
    expect([supports.length, remote().support]).toEqual([2, null]);
  });

  it.each([
    { name: 'a sign-out and a new sign-in', after: 'resign' },
    { name: 'the take-down of the provider', after: 'unmount' },
  ])('drops an answer that arrives after $name', async ({ after }) => {
    const { services, supports } = fakeServices();
    const { signIn, signOut, remote, view } = renderRemote(null, services);
    await signIn();
    if (after === 'unmount') act(() => view.unmount());
    else {
      await signOut();
      await signIn();
    }
    await act(async () => supports[0]!.resolve({ ok: true }));
    if (after === 'resign') {
      expect(remote().support).toBeNull();
      await act(async () => supports[1]!.resolve({ ok: false, reason: 'config' }));
      expect(remote().support).toEqual({ ok: false, reason: 'config' });
    } else expect(remote().support).toBeNull();
  });

  it('reads a failed check as a key that cannot be used', async () => {
    const { services, supports } = fakeServices();
    const { signIn, remote } = renderRemote(null, services);
    await signIn();
    await act(async () => supports[0]!.reject(new Error('probe')));
    expect(remote().support).toEqual({ ok: false, reason: 'no_ed25519' });
  });
});

describe('RemoteProvider: starting a session', () => {
  it('keeps the reports made before the start completes and publishes them with the record', async () => {
    const { starts, result, remote } = await connecting();
    const start = starts[0]!;
    start.ui.state({ kind: 'negotiating' });
    start.ui.inputBlocked('mouse');
    expect(remote().active).toBeNull();
    const session = new FakeSession();
    start.resolve(startedWith(session, ['view']));
    await act(() => result);
    expect(remote().active).toMatchObject({
      deviceLabel: DEVICE_LABEL,
      requested: ['view'],
      state: { kind: 'negotiating' },
      stream: null,
      blocked: ['mouse'],
    });
    expect(remote().active!.session).toBe(session);
  });

  it('publishes every later report of the session', async () => {
    const { starts, remote } = await running();
    const ui = starts[0]!.ui;
    const stream = {} as MediaStream;
    act(() => {
      ui.state({ kind: 'active', permissions: ['view'] });
      ui.video(stream);
      ui.inputBlocked('keyboard');
      ui.inputBlocked('keyboard');
    });
    expect(remote().active).toMatchObject({
      state: { kind: 'active', permissions: ['view'] },
      stream,
      blocked: ['keyboard', 'keyboard'],
    });
  });

  it('gives the access token of the moment, and none once signed out', async () => {
    const { starts, signOut, auth } = await connecting();
    const token = starts[0]!.token;
    expect(token()).toBe(auth().session!.access_token);
    await signOut();
    expect(token()).toBeUndefined();
  });

  it('ends the running session before starting the next, and shows only the next one', async () => {
    const first = await running();
    const second = first.remote().connect(DEVICE_LABEL, REQUEST);
    await settle();
    expect(first.session.ends).toBe(1);
    expect(first.starts).toHaveLength(2);
    // Until the next start completes the ended session's record stays.
    const firstRecord = first.remote().active;
    act(() => first.starts[0]!.ui.state({ kind: 'reconnecting' }));
    expect(first.remote().active?.state).toEqual({ kind: 'reconnecting' });
    const next = new FakeSession();
    first.starts[1]!.resolve(startedWith(next, ['view'], 'b3V0cmEtc2Vzc2FvLTAwMQ'));
    await act(() => second);
    expect(first.remote().active).not.toBe(firstRecord);
    act(() => first.starts[0]!.ui.state({ kind: 'ended', reason: { kind: 'superseded' } }));
    expect(first.remote().active).toMatchObject({
      label: 'b3V0cmEtc2Vzc2FvLTAwMQ',
      state: { kind: 'awaiting_authorization' },
    });
    expect(first.remote().active!.session).toBe(next);
  });

  it('hands a failed start back to the caller and leaves the last record as it was', async () => {
    const first = await running();
    const record = first.remote().active;
    const second = first.remote().connect(DEVICE_LABEL, REQUEST);
    const failure = new Error('sem login');
    first.starts[1]!.reject(failure);
    await expect(second).rejects.toBe(failure);
    expect(first.remote().active).toBe(record);
    expect(first.session.ends).toBe(1);
  });

  it.each([
    { name: 'a sign-out', cut: 'signOut' },
    { name: 'the take-down of the provider', cut: 'unmount' },
    { name: 'a later start', cut: 'restart' },
  ])('ends a start that completes after $name, and publishes nothing', async ({ cut }) => {
    const state = await connecting();
    if (cut === 'signOut') await state.signOut();
    if (cut === 'unmount') act(() => state.view.unmount());
    if (cut === 'restart')
      void state
        .remote()
        .connect(DEVICE_LABEL, REQUEST)
        .catch(() => {});
    const late = new FakeSession();
    state.starts[0]!.resolve(startedWith(late));
    await expect(state.result).rejects.toThrow(START_OVERTAKEN);
    // At once, with its cancellation: the page may be on its way out.
    expect(late.abandons).toBe(1);
    expect(state.remote().active).toBeNull();
  });
});

describe('RemoteProvider: the end of the running session', () => {
  it('ends it on sign-out and forgets its record', async () => {
    const { session, signOut, remote } = await running();
    await signOut();
    expect(session.ends).toBe(1);
    expect(remote().active).toBeNull();
  });

  it.each([
    { name: 'another customer account', tenant: TENANT_B, ended: true },
    { name: 'a renewed token of the same account', tenant: TENANT_A, ended: false },
  ])('on $name: ended $ended, the support answer kept', async ({ tenant, ended }) => {
    const { session, supports, selectTenant, remote } = await running();
    await act(async () => supports[0]!.resolve({ ok: true }));
    const record = remote().active;
    await selectTenant(tenant);
    expect(session.ends).toBe(ended ? 1 : 0);
    expect(remote().active).toBe(ended ? null : record);
    expect([supports.length, remote().support]).toEqual([1, { ok: true }]);
  });

  it.each([
    { name: 'the provider is taken down', cut: (v: { unmount: () => void }) => v.unmount() },
    {
      name: 'the page is hidden for good (window closed, reloaded, left)',
      cut: () => void window.dispatchEvent(new PageTransitionEvent('pagehide')),
    },
  ])('ends it at once when $name', async ({ cut }) => {
    const { session, view } = await running();
    act(() => cut(view));
    expect(session.abandons).toBe(1);
  });

  it('keeps the check that ended a session with its record, never on the screen', async () => {
    const { session, remote } = await running();
    act(() =>
      session.finishWith({
        reason: { kind: 'local', reason: 'authorization_invalid' },
        wasActive: true,
        diagnostic: 'tenant diverge',
      }),
    );
    await settle();
    expect(remote().active?.diagnostic).toBe('tenant diverge');
  });

  it('leaves a session alone once it has ended by itself', async () => {
    const { session, signOut } = await running();
    session.finish({ kind: 'remote', reason: 'ended_by_agent' });
    await settle();
    await signOut();
    expect(session.ends).toBe(0);
  });
});
