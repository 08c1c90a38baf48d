import { useAuth } from '../account/auth';
import { Card } from './components';
import { useI18n } from './i18n';

export function SettingsPage() {
  const { t, formatDateTime } = useI18n();
  const auth = useAuth();
  return (
    <section class="vd-page" data-route="/configuracoes">
      <h1>{t('page.settings.title')}</h1>
      <Card>
        <p>{t('page.placeholder')}</p>
        {auth.status === 'authenticated' && auth.session && (
          <p>{t('page.session.expires', { when: formatDateTime(auth.session.refresh_expires_at) })}</p>
        )}
      </Card>
    </section>
  );
}
