// The application frame: title bar, navigation and the content area. The full
// frame (account area, language and theme choice) grows on this.
import { useAuth } from '../account/auth';
import { useRemote } from '../remote/remote-provider';
import { useI18n } from './i18n';
import { Icon } from './icons';
import { NotFoundPage } from './not-found-page';
import { isCurrentEntry } from './paths';
import { Link, useRouter } from './router';
import { Router } from './router-view';
import { ROUTES, visibleEntries } from './routes';

export function AppFrame() {
  const { t } = useI18n();
  const { location } = useRouter();
  const auth = useAuth();
  const remote = useRemote();
  const entries = visibleEntries(auth.status === 'authenticated', remote.active);
  return (
    <div class="vd-shell">
      <a class="vd-skip" href="#conteudo">
        {t('shell.skip')}
      </a>
      <header class="vd-titlebar">
        <span class="vd-brand">{t('shell.title')}</span>
      </header>
      {entries.length > 0 && (
        <nav class="vd-nav" aria-label={t('shell.navLabel')}>
          <ul>
            {entries.map((entry) => {
              const current = isCurrentEntry(entry.path, location.pathname);
              return (
                <li key={entry.path}>
                  <Link href={entry.path} aria-current={current ? 'page' : undefined}>
                    <Icon name={entry.icon} />
                    <span>{t(entry.labelKey)}</span>
                  </Link>
                </li>
              );
            })}
          </ul>
        </nav>
      )}
      <main id="conteudo" class="vd-main" tabIndex={-1}>
        <Router routes={ROUTES} fallback={NotFoundPage} />
      </main>
    </div>
  );
}
