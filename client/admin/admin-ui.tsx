// Pieces the customer-administration screens share on screen.
import type { ComponentChildren, Ref } from 'preact';
import { useTenant } from '../account/tenant';
import { Button, Notice } from '../core/components';
import { useI18n } from '../core/i18n';
import { availabilityNotice, failureText } from './screen-rules';

/** The notice key that replaces the screen, or null when it may load. */
export function useAvailability(): string | null {
  const { api, tenantId } = useTenant();
  return availabilityNotice(api.available, tenantId);
}

export function AvailabilityNotice({ notice }: { notice: string }) {
  const { t } = useI18n();
  return <Notice role="status">{t(notice)}</Notice>;
}

/** One failure as an alert paragraph; nothing without a code. */
export function FailureAlert({ code, prefix }: { code: string | null; prefix?: string }) {
  const { t } = useI18n();
  if (code === null) return null;
  return (
    <p class="vd-alert" role="alert">
      {failureText(t, code, prefix)}
    </p>
  );
}

/**
 * A status paragraph: plain for loading and empty lists, `success` for a done
 * action. It can take the focus (never by Tab) after an action whose button
 * went away or was disabled.
 */
export function StatusLine({
  success = false,
  children,
  ref,
}: {
  success?: boolean;
  children: ComponentChildren;
  ref?: Ref<HTMLParagraphElement>;
}) {
  return (
    <p
      ref={ref}
      class={success ? 'vd-notice vd-notice--success' : 'vd-status'}
      role="status"
      tabIndex={-1}
    >
      {children}
    </p>
  );
}

/** `tenant.more` under a list with a further page; `onMore` gets the button. */
export function MoreButton({
  busy,
  onMore,
}: {
  busy: boolean;
  onMore: (button: HTMLButtonElement) => void;
}) {
  const { t } = useI18n();
  return (
    <div class="vd-more">
      <Button variant="secondary" busy={busy} onClick={(event) => onMore(event.currentTarget)}>
        {t('tenant.more')}
      </Button>
    </div>
  );
}
