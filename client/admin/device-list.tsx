// The customer account's devices, page by page, filtered by the surrounding
// page's search text; with a connect action, active devices offer a button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTenant } from '../account/tenant';
import { Button } from '../core/components';
import { useI18n } from '../core/i18n';
import {
  AvailabilityNotice,
  FailureAlert,
  MoreButton,
  StatusLine,
  useAvailability,
} from './admin-ui';
import { detailLine, filterDevices, highlightOf, shownName } from './devices';
import { useFocusLanding } from './focus-landing';
import type { Device } from './records';
import { usePagedList } from './use-paged-list';

interface Props {
  search?: string;
  onConnect?: (device: Device) => void;
}

export function DeviceList({ search = '', onConnect }: Props) {
  const { t } = useI18n();
  const { api, tenantId, run } = useTenant();
  const notice = useAvailability();
  const list = usePagedList((cursor) => run((token, id) => api.listDevices(token, id, cursor)));
  const [focused, setFocused] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const land = useFocusLanding();

  useEffect(() => {
    if (notice === null) void list.load(null);
  }, [notice, tenantId]);

  if (notice !== null) return <AvailabilityNotice notice={notice} />;

  // The first row of the new page that the search shows takes the focus, so
  // reading goes on where the list grew; else the button while it stays, else
  // the last row shown, else the line saying none matches.
  const more = async (cursor: string, button: HTMLButtonElement) => {
    const page = await list.load(cursor);
    const added = new Set(page?.items.map((device) => device.device_id));
    land(button, () => {
      const rows = [...(root.current?.querySelectorAll<HTMLElement>('li[data-device]') ?? [])];
      return [
        rows.find((row) => added.has(row.dataset.device!)),
        button,
        rows.at(-1),
        root.current?.querySelector('[role="status"]'),
      ];
    });
  };

  const { items: loaded, next } = list.paged;
  const visible = filterDevices(loaded, search);
  const highlight = highlightOf(visible, focused);
  let empty: string | null = null;
  if (visible.length === 0)
    empty = list.loading
      ? 'tenant.loading'
      : loaded.length > 0
        ? 'remote.devices.noMatch'
        : 'remote.devices.empty';

  return (
    <div class="vd-device-list" ref={root}>
      <FailureAlert code={list.error} />
      {empty !== null ? (
        <StatusLine>{t(empty)}</StatusLine>
      ) : (
        <ul class="vd-devices" aria-label={t('remote.devices.tableCaption')}>
          {visible.map((device) => {
            const name = shownName(t, device);
            const current = device.device_id === highlight;
            return (
              // The row takes the focus on a click (never by Tab), so a click highlights it too.
              <li
                key={device.device_id}
                class={current ? 'vd-device vd-device--current' : 'vd-device'}
                data-device={device.device_id}
                tabIndex={-1}
                onFocusIn={() => setFocused(device.device_id)}
              >
                <span
                  class={
                    device.presenca === 'online' ? 'vd-presence vd-presence--online' : 'vd-presence'
                  }
                  aria-hidden="true"
                />
                <div class="vd-device__text">
                  <p class="vd-device__name">{name}</p>
                  <p class="vd-device__detail">{detailLine(t, device)}</p>
                  <p class="vd-device__fingerprint">
                    <span class="vd-visually-hidden">{t('tenant.devices.col.fingerprint')} </span>
                    <code>{device.fingerprint ?? '—'}</code>
                  </p>
                </div>
                {onConnect && device.status === 'ativo' && (
                  <Button
                    variant={current ? 'primary' : 'secondary'}
                    aria-label={t('tenant.devices.connectTo', { name })}
                    onClick={() => onConnect(device)}
                  >
                    {t('remote.connect')}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {next !== null && (
        <MoreButton busy={list.loading} onMore={(button) => void more(next, button)} />
      )}
    </div>
  );
}
