import { describe, expect, it } from 'vitest';
import { HeldInput, gate, grantedBoth, inputDeadline, type GateState } from './input-gate';
import type { ControlMessage, PermissionClass } from './orchestrator-ports';

const MOVE: ControlMessage = { t: 'm', seq: 1, x: 0.5, y: 0.5 };
const WHEEL: ControlMessage = { t: 'w', dx: 0, dy: -1 };
const KEY_DOWN: ControlMessage = { t: 'k', down: true, code: 'KeyA' };
const KEY_UP: ControlMessage = { t: 'k', down: false, code: 'KeyA' };
const OTHER_KEY_UP: ControlMessage = { t: 'k', down: false, code: 'KeyB' };
const BUTTON_DOWN: ControlMessage = { t: 'b', down: true, b: 0 };
const BUTTON_UP: ControlMessage = { t: 'b', down: false, b: 0 };
const RELEASE_ALL: ControlMessage = { t: 'r' };

const classOf = (m: ControlMessage): PermissionClass | undefined =>
  m.t === 'k' ? 'keyboard' : m.t === 'r' ? undefined : 'mouse';

/** KeyA and the main button held. */
function holding(): HeldInput {
  const held = new HeldInput();
  held.sent(KEY_DOWN);
  held.sent(BUTTON_DOWN);
  return held;
}

const OPEN = { live: true, suspended: false, pastDeadline: false };
const ALL = ['keyboard', 'mouse', 'view'];

describe('the input gate', () => {
  it.each([
    // open: a class passes when both the context and the authorization grant it
    {
      name: 'a move, both granting mouse',
      m: MOVE,
      s: { ...OPEN, context: ALL, authz: ALL },
      verdict: 'send',
    },
    {
      name: 'a key, both granting keyboard',
      m: KEY_DOWN,
      s: { ...OPEN, context: ALL, authz: ALL },
      verdict: 'send',
    },
    {
      name: 'a key, the authorization withdrawing keyboard',
      m: KEY_DOWN,
      s: { ...OPEN, context: ALL, authz: ['mouse', 'view'] },
      verdict: 'keyboard',
    },
    {
      name: 'a wheel, the context lacking mouse',
      m: WHEEL,
      s: { ...OPEN, context: ['keyboard'], authz: ALL },
      verdict: 'mouse',
    },
    {
      name: 'a button, neither granting mouse',
      m: BUTTON_DOWN,
      s: { ...OPEN, context: ['view'], authz: ['view'] },
      verdict: 'mouse',
    },
    {
      name: 'release-all, nothing granted',
      m: RELEASE_ALL,
      s: { ...OPEN, context: [], authz: [] },
      verdict: 'send',
    },
    // closed: nothing but releases, and without a report
    {
      name: 'a key while suspended',
      m: KEY_DOWN,
      s: { ...OPEN, suspended: true, context: ALL, authz: ALL },
      verdict: 'drop',
    },
    {
      name: 'a move past the deadline',
      m: MOVE,
      s: { ...OPEN, pastDeadline: true, context: ALL, authz: ALL },
      verdict: 'drop',
    },
    {
      name: 'a key before the session is live',
      m: KEY_DOWN,
      s: { ...OPEN, live: false, context: ALL, authz: ALL },
      verdict: 'drop',
    },
    {
      name: 'a withheld key while suspended',
      m: KEY_DOWN,
      s: { ...OPEN, suspended: true, context: [], authz: [] },
      verdict: 'drop',
    },
    {
      name: 'release-all while suspended',
      m: RELEASE_ALL,
      s: { ...OPEN, suspended: true, context: ALL, authz: ALL },
      verdict: 'send',
    },
    {
      name: 'release-all past the deadline',
      m: RELEASE_ALL,
      s: { ...OPEN, pastDeadline: true, context: [], authz: [] },
      verdict: 'send',
    },
    // the release of something held passes whatever the state
    {
      name: 'a held key’s release while suspended',
      m: KEY_UP,
      s: { ...OPEN, suspended: true, context: ALL, authz: ALL },
      verdict: 'send',
    },
    {
      name: 'a held key’s release, keyboard withdrawn',
      m: KEY_UP,
      s: { ...OPEN, context: ALL, authz: ['mouse'] },
      verdict: 'send',
    },
    {
      name: 'a held button’s release past the deadline',
      m: BUTTON_UP,
      s: { ...OPEN, pastDeadline: true, context: [], authz: [] },
      verdict: 'send',
    },
    {
      name: 'a held button’s release, not live',
      m: BUTTON_UP,
      s: { ...OPEN, live: false, context: ALL, authz: ALL },
      verdict: 'send',
    },
    // a release of what is not held releases nothing: it is input like any other
    {
      name: 'an unheld key’s release while suspended',
      m: OTHER_KEY_UP,
      s: { ...OPEN, suspended: true, context: ALL, authz: ALL },
      verdict: 'drop',
    },
    {
      name: 'an unheld key’s release, keyboard withdrawn',
      m: OTHER_KEY_UP,
      s: { ...OPEN, context: ALL, authz: ['mouse'] },
      verdict: 'keyboard',
    },
    {
      name: 'an unheld key’s release, open',
      m: OTHER_KEY_UP,
      s: { ...OPEN, context: ALL, authz: ALL },
      verdict: 'send',
    },
  ])('$name: $verdict', ({ m, s, verdict }) => {
    const state: GateState = {
      live: s.live,
      suspended: s.suspended,
      pastDeadline: s.pastDeadline,
      granted: grantedBoth(s.context, s.authz),
      held: holding(),
    };
    const got = gate(m, classOf(m), state);
    expect(got.send ? 'send' : (got.blocked ?? 'drop')).toBe(verdict);
  });
});

describe('what is held', () => {
  it('follows what went out, and release-all lets go of everything', () => {
    const held = new HeldInput();
    expect([held.holds('keyboard'), held.holds('mouse')]).toEqual([false, false]);
    held.sent(KEY_DOWN);
    held.sent(KEY_DOWN); // a repeat is the same key
    held.sent(BUTTON_DOWN);
    expect([held.holds('keyboard'), held.holds('mouse')]).toEqual([true, true]);
    expect([held.releases(KEY_UP), held.releases(OTHER_KEY_UP)]).toEqual([true, false]);
    held.sent(KEY_UP);
    expect([held.holds('keyboard'), held.releases(KEY_UP)]).toEqual([false, false]);
    held.sent(RELEASE_ALL);
    expect([held.holds('mouse'), held.releases(BUTTON_UP), held.releases(RELEASE_ALL)]).toEqual([
      false,
      false,
      true,
    ]);
  });

  it('tells keys from buttons', () => {
    const held = new HeldInput();
    held.sent(BUTTON_DOWN);
    expect([held.holds('keyboard'), held.holds('mouse')]).toEqual([false, true]);
    held.sent(BUTTON_UP);
    expect([held.holds('mouse'), held.releases(BUTTON_UP)]).toEqual([false, false]);
  });
});

describe('the input deadline', () => {
  it.each([
    {
      name: 'renew_by before the lapse',
      times: { iat: 1000, exp: 1120, renewBy: 1090 },
      after: 90,
    },
    {
      name: 'a far renew_by: exp + 60 s',
      times: { iat: 1000, exp: 1020, renewBy: 9000 },
      after: 80,
    },
    {
      name: 'renew_by exactly at the lapse',
      times: { iat: 1000, exp: 1030, renewBy: 1090 },
      after: 90,
    },
    { name: 'renew_by before iat', times: { iat: 1000, exp: 1120, renewBy: 900 }, after: 0 },
    { name: 'exp before iat', times: { iat: 1000, exp: 900, renewBy: 2000 }, after: 60 },
  ])('$name: $after s after receipt', ({ times, after }) => {
    // Counted from receipt on the monotonic clock, whatever the wall clocks said.
    expect(inputDeadline(5_000, times)).toBe(5_000 + after * 1000);
  });
});
