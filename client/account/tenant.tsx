// Customer-account state holder: the selected account (from the access token),
// the customer-account API, and the runner every operation goes through, with
// its step-up confirmation dialog.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import type { TenantApi } from '../admin/tenant-api';
import { Button, Dialog, TextField, useFocusInvalid } from '../core/components';
import { useI18n } from '../core/i18n';
import { strictContext } from '../core/strict-context';
import { useAuth } from './auth';
import { subjectOfToken, tenantIdOfToken } from './session';
import { StepUpRunner, type StepUpDialog, type TenantOperation } from './step-up';

export interface TenantValue {
  api: TenantApi;
  tenantId: string | null;
  run: <T>(operation: TenantOperation<T>) => Promise<T>;
}

const [TenantContext, useTenantValue] = strictContext<TenantValue>('TenantProvider', 'useTenant');
export const useTenant = useTenantValue;

interface Props {
  api: TenantApi;
  /** Monotonic milliseconds; tests pass their own clock. */
  now?: () => number;
  children: ComponentChildren;
}

export function TenantProvider({ api, now, children }: Props) {
  const auth = useAuth();
  const runner = useMemo(
    () =>
      new StepUpRunner({
        accessToken: auth.accessToken,
        stepUp: (token, code) => api.stepUp(token, code),
        ...(now ? { now } : {}),
      }),
    [api],
  );
  const [dialog, setDialog] = useState(runner.getDialog());
  const tenantId = tenantIdOfToken(auth.session?.access_token) ?? null;
  const sub = subjectOfToken(auth.session?.access_token);
  const signedIn = auth.status === 'authenticated';

  // Before anything else can run with the old token: drop it as the session
  // leaves or its account or subject changes.
  useLayoutEffect(
    () => runner.observe(signedIn, tenantId ?? undefined, sub),
    [runner, signedIn, tenantId, sub],
  );
  useEffect(() => {
    setDialog(runner.getDialog());
    const stop = runner.subscribe(() => setDialog(runner.getDialog()));
    return () => {
      stop();
      runner.dispose();
    };
  }, [runner]);

  const value = useMemo<TenantValue>(
    () => ({ api, tenantId, run: runner.run }),
    [api, tenantId, runner],
  );
  return (
    <TenantContext.Provider value={value}>
      {children}
      <StepUpConfirmation runner={runner} state={dialog} />
    </TenantContext.Provider>
  );
}

function StepUpConfirmation({ runner, state }: { runner: StepUpRunner; state: StepUpDialog }) {
  const { t } = useI18n();
  const { form, focusInvalid } = useFocusInvalid();
  return (
    <Dialog
      open={state.open}
      title={t('stepup.title')}
      description={t('stepup.description')}
      onClose={() => runner.cancel()}
    >
      <form
        ref={form}
        noValidate
        onSubmit={async (event) => {
          event.preventDefault();
          await runner.submit();
          // A refused code leaves the dialog open with the error at the field.
          if (runner.getDialog().error) focusInvalid();
        }}
      >
        <TextField
          label={t('stepup.label')}
          error={state.error ? t(state.error) : undefined}
          required
          name="code"
          inputMode="numeric"
          autocomplete="one-time-code"
          value={state.code}
          onInput={(e) => runner.setCode(e.currentTarget.value)}
        />
        <div class="vd-dialog__actions">
          <Button variant="secondary" disabled={state.busy} onClick={() => runner.cancel()}>
            {t('stepup.cancel')}
          </Button>
          <Button type="submit" busy={state.busy}>
            {t('stepup.submit')}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
