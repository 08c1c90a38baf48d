// The devices page: search, the link to pairing, and the device list. The
// connect controls join it with the remote-session work.
import { useState } from 'preact/hooks';
import { TextField } from '../core/components';
import { useI18n } from '../core/i18n';
import { Link } from '../core/router';
import { DeviceList } from './device-list';

export function DevicesPage() {
  const { t } = useI18n();
  const [search, setSearch] = useState('');
  return (
    <section class="vd-page" data-route="/dispositivos">
      <h1>{t('page.devices.title')}</h1>
      <div class="vd-toolbar">
        <div class="vd-toolbar__search">
          <TextField
            label={t('remote.devices.search')}
            type="search"
            name="busca"
            placeholder={t('remote.devices.searchHint')}
            autocomplete="off"
            spellcheck={false}
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </div>
        <Link href="/dispositivos/parear" class="vd-button vd-button--secondary">
          {t('remote.devices.add')}
        </Link>
      </div>
      <DeviceList search={search} />
    </section>
  );
}
