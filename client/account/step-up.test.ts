import { describe, expect, it, vi } from 'vitest';
import { TenantApiError } from '../admin/tenant-transport';
import { subjectOfToken, tenantIdOfToken } from './session';
import { StepUpRunner } from './step-up';
import { deferred, TENANT_A, TENANT_B, tokenWith } from './test-support';

const refused = () => new TenantApiError(403, 'step_up_obrigatorio');

function setup() {
  let clock = 1_000;
  let regular: string | undefined = tokenWith({ sub: 'u1', tenant_id: TENANT_A, n: 1 });
  const stepUp = vi.fn(async (_token: string, _code: string) => 'elevated-1');
  const runner = new StepUpRunner({ accessToken: () => regular, stepUp, now: () => clock });
  // What the provider tells the runner about the current token.
  const observe = () =>
    runner.observe(regular !== undefined, tenantIdOfToken(regular), subjectOfToken(regular));
  observe();
  /** An operation that is refused while `refuse(token)` holds, and otherwise answers with the token used. */
  const op = (refuse: (token: string) => boolean = (t) => !t.startsWith('elevated')) =>
    vi.fn(async (token: string, tenantId: string) => {
      if (refuse(token)) throw refused();
      return `${token}@${tenantId}`;
    });
  const confirm = async (code = '123456') => {
    await vi.waitFor(() => expect(runner.getDialog().open).toBe(true));
    runner.setCode(code);
    await runner.submit();
  };
  return {
    runner,
    observe,
    stepUp,
    op,
    confirm,
    advance: (ms: number) => (clock += ms),
    signIn: (claims: Record<string, unknown>) => (regular = tokenWith({ sub: 'u1', ...claims })),
    regular: () => regular!,
    signOut: () => (regular = undefined),
  };
}

describe('step-up runner', () => {
  it.each([
    { name: 'no access token', token: undefined },
    { name: 'no account in the token', token: tokenWith({ sub: 'u1' }) },
    {
      name: 'a malformed account in the token',
      token: tokenWith({ sub: 'u1', tenant_id: `${TENANT_A}x` }),
    },
  ])('fails with nao_encontrado and runs nothing with $name', async ({ token }) => {
    const runner = new StepUpRunner({ accessToken: () => token, stepUp: vi.fn() });
    const operation = vi.fn();
    await expect(runner.run(operation)).rejects.toMatchObject({
      status: 404,
      code: 'nao_encontrado',
    });
    expect(operation).not.toHaveBeenCalled();
  });

  it('asks for a code on a refusal and repeats the operation once with the elevated token', async () => {
    const s = setup();
    const operation = s.op();
    const result = s.runner.run(operation);
    await s.confirm(' 123456 ');
    await expect(result).resolves.toBe(`elevated-1@${TENANT_A}`);
    expect(s.stepUp).toHaveBeenCalledWith(s.regular(), '123456');
    expect(operation.mock.calls).toEqual([
      [s.regular(), TENANT_A],
      ['elevated-1', TENANT_A],
    ]);
    expect(s.runner.getDialog().open).toBe(false);
  });

  it('passes a second refusal on without another dialog', async () => {
    const s = setup();
    const operation = s.op(() => true);
    const result = s.runner.run(operation);
    await s.confirm();
    await expect(result).rejects.toMatchObject({ code: 'step_up_obrigatorio' });
    expect(operation).toHaveBeenCalledTimes(2);
    expect(s.runner.getDialog().open).toBe(false);
  });

  it.each(['12345', '12a456', '1234567', '１２３４５６'])(
    'refuses the code %j without a request',
    async (code) => {
      const s = setup();
      void s.runner.run(s.op());
      await s.confirm(code);
      expect(s.runner.getDialog()).toMatchObject({
        open: true,
        error: 'stepup.failed',
        busy: false,
      });
      expect(s.stepUp).not.toHaveBeenCalled();
    },
  );

  it('keeps the dialog open after a refused code, for another try', async () => {
    const s = setup();
    s.stepUp.mockRejectedValueOnce(new TenantApiError(401, 'codigo_invalido'));
    const result = s.runner.run(s.op());
    await s.confirm('000000');
    expect(s.runner.getDialog()).toMatchObject({ open: true, error: 'stepup.failed', busy: false });
    await s.confirm('123456');
    await expect(result).resolves.toBe(`elevated-1@${TENANT_A}`);
  });

  it.each([
    [269_000, 'elevated'],
    [271_000, 'regular'],
  ] as const)(
    'an operation started %i ms after the confirmation uses the %s token',
    async (age, used) => {
      const s = setup();
      const first = s.runner.run(s.op());
      await s.confirm();
      await first;
      s.advance(age);
      const later = s.op(() => false);
      await s.runner.run(later);
      expect(later.mock.calls[0]![0]).toBe(used === 'elevated' ? 'elevated-1' : s.regular());
    },
  );

  it('ignores cancel while the code is checked, then cancel fails the operation with step_up_obrigatorio', async () => {
    const s = setup();
    const answer = deferred<string>();
    s.stepUp.mockReturnValueOnce(answer.promise);
    const operation = s.op();
    const result = s.runner.run(operation);
    void s.confirm();
    await vi.waitFor(() => expect(s.runner.getDialog().busy).toBe(true));
    s.runner.cancel();
    expect(s.runner.getDialog().open).toBe(true);
    answer.reject(new TenantApiError(0, 'rede'));
    await vi.waitFor(() => expect(s.runner.getDialog().busy).toBe(false));
    s.runner.cancel();
    await expect(result).rejects.toMatchObject({ status: 403, code: 'step_up_obrigatorio' });
    expect(s.runner.getDialog().open).toBe(false);
    expect(operation).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      name: 'one code confirms',
      end: (s: ReturnType<typeof setup>) => s.confirm(),
      outcome: 'fulfilled',
    },
    {
      name: 'one cancel ends',
      end: async (s: ReturnType<typeof setup>) => s.runner.cancel(),
      outcome: 'rejected',
    },
    {
      name: 'a sign-out ends',
      end: async (s: ReturnType<typeof setup>) => s.runner.observe(false, undefined),
      outcome: 'rejected',
    },
    {
      name: 'a change of account ends',
      end: async (s: ReturnType<typeof setup>) => {
        s.signIn({ tenant_id: TENANT_B, n: 5 });
        s.observe();
      },
      outcome: 'rejected',
    },
    {
      name: 'another subject on the same account ends',
      end: async (s: ReturnType<typeof setup>) => {
        s.signIn({ sub: 'u2', tenant_id: TENANT_A, n: 6 });
        s.observe();
      },
      outcome: 'rejected',
    },
  ])('$name every overlapping refused operation', async ({ end, outcome }) => {
    const s = setup();
    const operations = [s.op(), s.op(), s.op()];
    const results = Promise.allSettled(operations.map((o) => s.runner.run(o)));
    await vi.waitFor(() => expect(s.runner.getDialog().open).toBe(true));
    await new Promise((ok) => setTimeout(ok, 0));
    await end(s);
    expect(s.runner.getDialog().open).toBe(false);
    const settled = await results;
    expect(settled.map((r) => r.status)).toEqual([outcome, outcome, outcome]);
    for (const r of settled)
      if (r.status === 'rejected')
        expect(r.reason).toMatchObject({ status: 403, code: 'step_up_obrigatorio' });
    expect(s.stepUp.mock.calls.length).toBe(outcome === 'fulfilled' ? 1 : 0);
  });

  it('retries an operation refused after another confirmation with that token, without a dialog', async () => {
    const s = setup();
    const slow = deferred<void>();
    const late = vi.fn(async (token: string) => {
      await slow.promise;
      if (!token.startsWith('elevated')) throw refused();
      return token;
    });
    const lateResult = s.runner.run(late);
    const first = s.runner.run(s.op());
    await s.confirm();
    await first;
    slow.resolve();
    await expect(lateResult).resolves.toBe('elevated-1');
    expect(s.stepUp).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      name: 'after sign-out and a new sign-in',
      change: (s: ReturnType<typeof setup>) => {
        s.signOut();
        s.observe();
        s.signIn({ tenant_id: TENANT_A, n: 2 });
        s.observe();
      },
    },
    {
      name: 'after the token names another account',
      change: (s: ReturnType<typeof setup>) => {
        s.signIn({ tenant_id: TENANT_B, n: 3 });
        s.observe();
      },
    },
    {
      name: 'after the account changes and changes back',
      change: (s: ReturnType<typeof setup>) => {
        s.signIn({ tenant_id: TENANT_B, n: 3 });
        s.observe();
        s.signIn({ tenant_id: TENANT_A, n: 4 });
        s.observe();
      },
    },
    {
      // The token has changed but the provider has not yet told the runner.
      name: 'for another account before the change is observed',
      change: (s: ReturnType<typeof setup>) => void s.signIn({ tenant_id: TENANT_B, n: 3 }),
    },
    {
      name: 'for another subject on the same account before the change is observed',
      change: (s: ReturnType<typeof setup>) =>
        void s.signIn({ sub: 'u2', tenant_id: TENANT_A, n: 3 }),
    },
  ])('drops the elevated token $name', async ({ change }) => {
    const s = setup();
    const first = s.runner.run(s.op());
    await s.confirm();
    await first;
    change(s);
    const next = s.op(() => false);
    await s.runner.run(next);
    expect(next.mock.calls[0]![0]).toBe(s.regular());
  });

  it.each([
    {
      name: 'a sign-out',
      change: (s: ReturnType<typeof setup>) => {
        s.signOut();
        s.observe();
      },
    },
    {
      name: 'a sign-out and a new sign-in to the same account',
      change: (s: ReturnType<typeof setup>) => {
        s.signOut();
        s.observe();
        s.signIn({ tenant_id: TENANT_A, n: 2 });
        s.observe();
      },
    },
    {
      name: 'a change of account',
      change: (s: ReturnType<typeof setup>) => {
        s.signIn({ tenant_id: TENANT_B, n: 3 });
        s.observe();
      },
    },
    {
      name: 'a change of account not yet observed',
      change: (s: ReturnType<typeof setup>) => void s.signIn({ tenant_id: TENANT_B, n: 3 }),
    },
  ])('passes on without a dialog a refusal that arrives after $name', async ({ change }) => {
    const s = setup();
    const answer = deferred<string>();
    const operation = vi.fn(() => answer.promise);
    const result = s.runner.run(operation).catch((e: unknown) => e);
    change(s);
    answer.reject(refused());
    await new Promise((ok) => setTimeout(ok, 0));
    expect(s.runner.getDialog().open).toBe(false);
    expect(await result).toMatchObject({ status: 403, code: 'step_up_obrigatorio' });
    expect(operation).toHaveBeenCalledTimes(1);
    expect(s.stepUp).not.toHaveBeenCalled();
  });

  it('drops a step-up answer that arrives after the session ended', async () => {
    const s = setup();
    const answer = deferred<string>();
    s.stepUp.mockReturnValueOnce(answer.promise);
    const result = s.runner.run(s.op()).catch((e: unknown) => e);
    void s.confirm();
    await vi.waitFor(() => expect(s.runner.getDialog().busy).toBe(true));
    s.runner.observe(false, undefined);
    answer.resolve('elevated-late');
    expect(await result).toMatchObject({ code: 'step_up_obrigatorio' });
    s.runner.observe(true, TENANT_A);
    const next = s.op(() => false);
    await s.runner.run(next);
    expect(next.mock.calls[0]![0]).toBe(s.regular());
  });
});
