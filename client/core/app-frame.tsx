// The application frame: brand, account area and tools in the title bar, the
// navigation beside the content, and the router's page as content.
import { useAuth } from '../account/auth';
import { useRemote } from '../remote/remote-provider';
import { AccountArea } from './account-area';
import { AppShell, Button, LanguageSelect, NavList, ThemeSelect, Wordmark } from './components';
import { useI18n } from './i18n';
import { Icon } from './icons';
import { NotFoundPage } from './not-found-page';
import { isCurrentEntry } from './paths';
import { Link, useRouter } from './router';
import { Router } from './router-view';
import { ROUTES, visibleEntries } from './routes';

export function AppFrame() {
  const { t, locale, setLocale } = useI18n();
  const { location } = useRouter();
  const auth = useAuth();
  const remote = useRemote();
  const signedIn = auth.status === 'authenticated';

  const items = visibleEntries(signedIn, remote.active !== null).map((entry) => ({
    href: entry.path,
    label: t(entry.labelKey),
    current: isCurrentEntry(entry.path, location.pathname),
    icon: <Icon name={entry.icon} />,
  }));

  return (
    <AppShell
      skipLabel={t('shell.skip')}
      brand={
        <Link href="/" class="vd-brand" aria-label={t('shell.title')}>
          <Wordmark />
        </Link>
      }
      account={signedIn ? <AccountArea /> : undefined}
      tools={
        <>
          <LanguageSelect label={t('shell.languageLabel')} current={locale} onChange={setLocale} />
          <ThemeSelect
            label={t('shell.themeLabel')}
            names={{ system: t('shell.theme.system'), light: t('shell.theme.light'), dark: t('shell.theme.dark') }}
          />
          {signedIn && (
            <Button variant="secondary" onClick={auth.logout}>
              {t('auth.logout')}
            </Button>
          )}
        </>
      }
      nav={signedIn ? <NavList label={t('shell.navLabel')} items={items} link={Link} /> : undefined}
    >
      <Router routes={ROUTES} fallback={NotFoundPage} />
    </AppShell>
  );
}
