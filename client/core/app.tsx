// The state holders in their fixed order, outermost first, around the frame.
import type { ComponentChildren } from 'preact';
import { useCallback, useState } from 'preact/hooks';
import { AccountClientProvider } from '../account/account-client';
import { AuthProvider } from '../account/auth';
import type { AccountClient, AuthClient } from '../account/clients';
import { TenantProvider } from '../account/tenant';
import type { TenantApi } from '../admin/tenant-api';
import { RemoteProvider } from '../remote/remote-provider';
import type { RemoteServices } from '../remote/services';
import { AppFrame } from './app-frame';
import { ToastProvider } from './components';
import { applyLocale } from './document-settings';
import { CATALOGS, I18nProvider, useI18n } from './i18n';
import type { Locale } from './locales';
import { writePreference } from './preferences';
import { RouterProvider } from './router';

export interface Services {
  auth: AuthClient;
  account: AccountClient;
  tenant: TenantApi;
  remote: RemoteServices;
}

function Notifications({ children }: { children: ComponentChildren }) {
  const { t } = useI18n();
  return (
    <ToastProvider closeLabel={t('shell.toastClose')} regionLabel={t('shell.toastRegion')}>
      {children}
    </ToastProvider>
  );
}

export function App({ services, locale: initial }: { services: Services; locale: Locale }) {
  const [locale, setLocale] = useState(initial);
  const changeLocale = useCallback((next: Locale) => {
    applyLocale(next);
    setLocale(next);
    writePreference('vd-locale', next);
  }, []);
  return (
    <I18nProvider catalogs={CATALOGS} locale={locale} onLocaleChange={changeLocale}>
      <Notifications>
        <AuthProvider client={services.auth}>
          <AccountClientProvider client={services.account}>
            <TenantProvider api={services.tenant}>
              <RemoteProvider services={services.remote}>
                <RouterProvider>
                  <AppFrame />
                </RouterProvider>
              </RemoteProvider>
            </TenantProvider>
          </AccountClientProvider>
        </AuthProvider>
      </Notifications>
    </I18nProvider>
  );
}
