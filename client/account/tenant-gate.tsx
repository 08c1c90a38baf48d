// The customer-account gate inside the route guard: while the access token
// names no customer account it shows the chooser in place of the page.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button, Notice } from '../core/components';
import { useI18n } from '../core/i18n';
import { useAccountClient } from './account-client';
import type { TenantMembership } from './api/records';
import { useAuth } from './auth';
import { IdempotencyKeys, onboardingFailureKey } from './onboarding';
import { tenantIdOfToken } from './session';
import { TenantCreationForm } from './tenant-form';

/**
 * A service that answers a selection with a token naming no account would make
 * the chooser select a single account again without end: after this many such
 * answers it selects nothing by itself and shows the list with `onb.err.select`.
 */
export const MAX_UNNAMED_SELECTIONS = 1;

export type ChooserState =
  | { kind: 'loading' }
  | { kind: 'selecting' }
  | { kind: 'choose'; items: TenantMembership[]; error?: string }
  | { kind: 'create' }
  | { kind: 'listError'; error: string };

export function TenantGate({ children }: { children: ComponentChildren }) {
  const { enabled } = useAccountClient();
  const token = useAuth().session?.access_token;
  if (!enabled || !token || tenantIdOfToken(token) !== undefined) return <>{children}</>;
  return <Chooser accessToken={token} />;
}

function Chooser({ accessToken }: { accessToken: string }) {
  const { t } = useI18n();
  const auth = useAuth();
  const { client } = useAccountClient();
  const [state, setState] = useState<ChooserState>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  // Bumped on every (re)start: answers of an earlier start are dropped.
  const run = useRef(0);
  const unnamed = useRef({ count: 0, show: false });
  // Outlives restarts, so a resend after a lost answer carries the same key.
  const keys = useRef(new IdempotencyKeys());
  const heading = useRef<HTMLHeadingElement>(null);

  /** After a selection that succeeded: false when the new token names no account. */
  const named = (): boolean => {
    if (tenantIdOfToken(auth.accessToken()) !== undefined) return true;
    unnamed.current = { count: unnamed.current.count + 1, show: true };
    return false;
  };

  const select = async (entry: TenantMembership, items: TenantMembership[]) => {
    const mine = run.current;
    setState({ kind: 'selecting' });
    try {
      await auth.selectTenant(entry.tenant_id);
    } catch {
      if (mine === run.current) setState({ kind: 'choose', items, error: 'onb.err.select' });
      return;
    }
    if (!named() && mine === run.current)
      setState({ kind: 'choose', items, error: 'onb.err.select' });
  };

  useEffect(() => {
    const mine = ++run.current;
    setState({ kind: 'loading' });
    client.listTenants(accessToken).then(
      (items) => {
        if (mine !== run.current) return;
        const { count, show } = unnamed.current;
        unnamed.current = { count, show: false };
        if (items.length === 0) setState({ kind: 'create' });
        else if (items.length === 1 && count < MAX_UNNAMED_SELECTIONS)
          void select(items[0]!, items);
        else
          setState(
            show ? { kind: 'choose', items, error: 'onb.err.select' } : { kind: 'choose', items },
          );
      },
      (failure) => {
        if (mine === run.current)
          setState({ kind: 'listError', error: onboardingFailureKey(failure) });
      },
    );
    return () => void run.current++;
  }, [accessToken, attempt]);

  useEffect(() => heading.current?.focus(), [state.kind]);

  switch (state.kind) {
    case 'loading':
    case 'selecting':
      return (
        <section class="vd-page vd-auth" data-view="onboarding">
          <p role="status">{t(state.kind === 'selecting' ? 'onb.selecting' : 'onb.loading')}</p>
        </section>
      );
    case 'create':
      return <TenantCreationForm keys={keys.current} named={named} />;
    case 'listError':
      return (
        <section class="vd-page vd-auth" data-view="onboarding">
          <h1 ref={heading} tabIndex={-1}>
            {t('onb.listError')}
          </h1>
          <Notice role="alert">{t(state.error)}</Notice>
          <div class="vd-actions">
            <Button variant="secondary" onClick={() => setAttempt((n) => n + 1)}>
              {t('onb.retry')}
            </Button>
          </div>
        </section>
      );
    case 'choose':
      return (
        <section class="vd-page vd-auth" data-view="onboarding">
          <h1 ref={heading} tabIndex={-1}>
            {t('onb.choose.title')}
          </h1>
          <p>{t('onb.choose.intro')}</p>
          {state.error && <Notice role="alert">{t(state.error)}</Notice>}
          <ul class="vd-tenants">
            {state.items.map((item) => (
              <li key={item.vinculo_id} class="vd-tenant">
                <div>
                  <p class="vd-tenant__name">{item.nome}</p>
                  <p class="vd-tenant__detail">{detailLine(t, item)}</p>
                </div>
                <Button variant="secondary" onClick={() => void select(item, state.items)}>
                  {t('onb.choose.enter', { name: item.nome })}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      );
  }
}

/** Role · type, and · suspended for a suspended account. */
export function detailLine(t: (key: string) => string, item: TenantMembership): string {
  const parts = [t(`profile.${item.perfil}`), t(`onb.type.${item.tipo}`)];
  if (item.estado === 'suspenso') parts.push(t('onb.choose.suspended'));
  return parts.join(' · ');
}
