// The state holders in their fixed order, outermost first, around the frame.
import { AccountClientProvider } from '../account/account-client';
import { AuthProvider } from '../account/auth';
import type { AccountClient, AuthClient } from '../account/clients';
import { TenantProvider } from '../account/tenant';
import type { TenantApi } from '../admin/tenant-api';
import { RemoteProvider } from '../remote/remote-provider';
import type { RemoteServices } from '../remote/services';
import { AppFrame } from './app-frame';
import { I18nProvider } from './i18n';
import type { Locale } from './locales';
import { RouterProvider } from './router';
import { ToastProvider } from './toast';

export interface Services {
  auth: AuthClient;
  account: AccountClient;
  tenant: TenantApi;
  remote: RemoteServices;
}

export function App({ services, locale }: { services: Services; locale: Locale }) {
  return (
    <I18nProvider initial={locale}>
      <ToastProvider>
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
      </ToastProvider>
    </I18nProvider>
  );
}
