// The devices page: search, the link to pairing, whether this workstation can
// run remote sessions, the device list with its connect action, connecting by
// identifier, and the connect dialog.
import { useState } from 'preact/hooks';
import { Button, Card, Notice, TextField, useFocusInvalid } from '../core/components';
import { useI18n } from '../core/i18n';
import { Link } from '../core/router';
import { ConnectDialog } from '../remote/connect-dialog';
import { useConnectFlow, type ConnectFlow } from '../remote/connect-flow';
import { useRemote } from '../remote/remote-provider';
import { AvailabilityNotice, useAvailability } from './admin-ui';
import { DeviceList } from './device-list';

function SupportStatus() {
  const { t } = useI18n();
  const { support } = useRemote();
  if (support === null)
    return (
      <p class="vd-status" role="status" data-test="remote-support">
        {t('remote.checking')}
      </p>
    );
  if (support.ok) return null;
  return (
    <div data-test="remote-support">
      <Notice>{t(`remote.unsupported.${support.reason}`)}</Notice>
    </div>
  );
}

export function DevicesPage() {
  const { t } = useI18n();
  const { support } = useRemote();
  const [search, setSearch] = useState('');
  const flow = useConnectFlow();
  const supported = support?.ok === true;
  // Without the account's API or a selected account no session can start either.
  const notice = useAvailability();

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
      {notice !== null ? (
        <AvailabilityNotice notice={notice} />
      ) : (
        <>
          <SupportStatus />
          <DeviceList
            search={search}
            {...(supported ? { onConnect: (device) => flow.pick(device.device_id) } : {})}
          />
          <ConnectPanel flow={flow} supported={supported} />
          <ConnectDialog flow={flow} />
        </>
      )}
    </section>
  );
}

function ConnectPanel({ flow, supported }: { flow: ConnectFlow; supported: boolean }) {
  const { t } = useI18n();
  const { form, focusInvalid } = useFocusInvalid();
  return (
    <Card title={t('remote.devices.byId')}>
      <p>{t('remote.devices.intro')}</p>
      <form
        ref={form}
        class="vd-connect-by-id"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          if (supported && !flow.submitId()) focusInvalid();
        }}
      >
        <TextField
          label={t('remote.devices.idLabel')}
          hint={t('remote.devices.idHint')}
          error={flow.idError ? t(flow.idError) : undefined}
          required
          name="dispositivo"
          autocomplete="off"
          autocapitalize="off"
          spellcheck={false}
          value={flow.idText}
          onInput={(e) => flow.setIdText(e.currentTarget.value)}
          data-test="connect-id"
        />
        <Button type="submit" disabled={!supported}>
          {t('remote.connect')}
        </Button>
      </form>
    </Card>
  );
}
