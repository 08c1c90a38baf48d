import { Link } from './router';
import { useI18n } from './i18n';

export function NotFoundPage() {
  const { t } = useI18n();
  return (
    <section class="vd-page" data-route="not-found">
      <h1>{t('notFound.title')}</h1>
      <p>
        <Link href="/">{t('notFound.back')}</Link>
      </p>
    </section>
  );
}
