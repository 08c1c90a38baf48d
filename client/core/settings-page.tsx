import { useAuth } from '../account/auth';
import { Card } from './components';
import { tryParseDateTime } from './datetime';
import { useI18n } from './i18n';

export function SettingsPage() {
  const { t, formatDateTime } = useI18n();
  const auth = useAuth();
  // A bad date from the service leaves the line out rather than the page.
  const expires = auth.session ? tryParseDateTime(auth.session.refresh_expires_at) : undefined;
  return (
    <section class="vd-page" data-route="/configuracoes">
      <h1>{t('page.settings.title')}</h1>
      <Card>
        <p>{t('page.placeholder')}</p>
        {auth.status === 'authenticated' && expires !== undefined && (
          <p>{t('page.session.expires', { when: formatDateTime(expires) })}</p>
        )}
      </Card>
    </section>
  );
}
