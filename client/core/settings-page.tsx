import { useAuth } from '../account/auth';
import { useI18n } from './i18n';

function formatDateTime(locale: string, iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

export function SettingsPage() {
  const { t, locale } = useI18n();
  const auth = useAuth();
  return (
    <section class="vd-page" data-route="/configuracoes">
      <h1>{t('page.settings.title')}</h1>
      <div class="vd-card">
        <p>{t('page.placeholder')}</p>
        {auth.status === 'authenticated' && auth.session && (
          <p>{t('page.session.expires', { when: formatDateTime(locale, auth.session.refresh_expires_at) })}</p>
        )}
      </div>
    </section>
  );
}
