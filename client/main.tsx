// Start-up: runs once when the script loads.
import { render } from 'preact';
import '../assets/style.css';
import { AccountClient, AuthClient } from './account/clients';
import { TenantApi } from './admin/tenant-api';
import { App, type Services } from './core/app';
import { assembleRemoteConfig, clientOptions, documentLocale } from './core/config';
import { applyLocale, followTheme } from './core/document-settings';
import { resolveEnvironment } from './core/environments';
import { initialLocale } from './core/locale-preference';
import { BUILD_SETTINGS } from './core/settings';
import { controlCodec, webRtcPeers } from './remote/peer-kit';
import { RemoteServices } from './remote/services';

const environment = resolveEnvironment(BUILD_SETTINGS.VORNA_ENV);
const remoteConfig = assembleRemoteConfig(BUILD_SETTINGS);
const options = clientOptions(environment, BUILD_SETTINGS, documentLocale);

const services: Services = {
  remote: new RemoteServices(remoteConfig, { peers: webRtcPeers, control: controlCodec }),
  auth: new AuthClient(options),
  account: new AccountClient(options),
  tenant: new TenantApi(remoteConfig.apiOrigin, documentLocale),
};

const root = document.getElementById('root');
if (root) {
  const locale = initialLocale();
  applyLocale(locale);
  followTheme();
  render(<App services={services} locale={locale} />, root);
}
