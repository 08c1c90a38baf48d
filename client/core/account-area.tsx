import { useAuth } from '../account/auth';
import { useTenant } from '../account/tenant';
import { useI18n } from './i18n';

/** Who is signed in and whether a customer account is selected. */
export function AccountArea() {
  const { t } = useI18n();
  const { email } = useAuth();
  const { tenantId } = useTenant();
  const name = email ?? t('shell.account.user');
  return (
    <div class="vd-account" role="group" aria-label={t('shell.account')}>
      <span class="vd-account__avatar" aria-hidden="true">
        {name.charAt(0).toUpperCase()}
      </span>
      <span class="vd-account__text">
        <span class="vd-account__name">{name}</span>
        <span class="vd-account__tenant">{t(tenantId ? 'shell.account.tenant' : 'shell.account.noTenant')}</span>
      </span>
    </div>
  );
}
