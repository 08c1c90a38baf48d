// The remote-session history of the customer account, page by page, with a
// running-only switch and ending a running session of any operator.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTenant } from '../account/tenant';
import { Button, DataTable, type Column } from '../core/components';
import { useI18n } from '../core/i18n';
import {
  AvailabilityNotice,
  FailureAlert,
  MoreButton,
  StatusLine,
  useAvailability,
} from './admin-ui';
import { useFocusLanding } from './focus-landing';
import type { SessionRecord } from './records';
import { failureCode } from './screen-rules';
import { deviceCell, durationMinutes, isRunning, operatorLabel } from './session-rows';
import { usePagedList } from './use-paged-list';
import { displayDateTime } from './when';

export function SessionsPage() {
  const { t } = useI18n();
  const notice = useAvailability();
  return (
    <section class="vd-page" data-route="/sessoes">
      <h1>{t('page.sessions.title')}</h1>
      {notice !== null ? <AvailabilityNotice notice={notice} /> : <History />}
    </section>
  );
}

function History() {
  const { t, formatDateTime } = useI18n();
  const { api, tenantId, run } = useTenant();
  const [runningOnly, setRunningOnly] = useState(false);
  const [terminated, setTerminated] = useState(false);
  const [ending, setEnding] = useState<string | null>(null);
  const list = usePagedList((cursor) =>
    run((token, id) => api.listSessions(token, id, { ativas: runningOnly, cursor })),
  );
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const notice = useRef<HTMLParagraphElement>(null);
  const table = useRef<HTMLDivElement>(null);
  const land = useFocusLanding();

  // The first page again whenever the switch changes.
  useEffect(() => void list.load(null), [runningOnly, tenantId]);

  // The ended session's button goes with the reload: the notice takes the focus.
  const end = async (session: SessionRecord, button: HTMLButtonElement) => {
    list.setError(null);
    // The notice of an earlier end goes with the next one, whatever its outcome.
    setTerminated(false);
    setEnding(session.session_id);
    let ended = false;
    try {
      await run((token, id) => api.terminateSession(token, id, session.session_id));
      if (!alive.current) return;
      ended = true;
      setTerminated(true);
      void list.load(null);
    } catch (failure) {
      if (alive.current) list.setError(failureCode(failure));
    } finally {
      if (alive.current) setEnding(null);
    }
    if (alive.current) land(button, () => [ended ? notice.current : button]);
  };

  // The first row of the new page takes the focus, so reading goes on where
  // the list grew; without new rows, the button while it stays, else the last row.
  const more = async (cursor: string, button: HTMLButtonElement) => {
    const before = list.paged.items.length;
    const page = await list.load(cursor);
    land(button, () => {
      const headers = [...(table.current?.querySelectorAll('th[scope="row"]') ?? [])];
      return [page === null ? null : headers[before], button, headers.at(-1)];
    });
  };

  const columns: Column<SessionRecord>[] = [
    {
      key: 'started',
      header: t('sessions.col.started'),
      rowHeader: true,
      render: (s) => displayDateTime(formatDateTime, s.iniciada_em),
    },
    { key: 'operator', header: t('sessions.col.operator'), render: operatorLabel },
    {
      key: 'device',
      header: t('sessions.col.device'),
      render: (s) => {
        const cell = deviceCell(s);
        return 'key' in cell ? t(cell.key) : <span class="vd-id">{cell.text}</span>;
      },
    },
    { key: 'state', header: t('sessions.col.state'), render: (s) => s.estado ?? '—' },
    {
      key: 'duration',
      header: t('sessions.col.duration'),
      render: (s) => {
        const minutes = durationMinutes(s.duracao_s);
        return minutes === null ? '—' : t('sessions.minutes', { n: minutes });
      },
    },
    {
      key: 'actions',
      header: t('sessions.col.actions'),
      render: (s) =>
        isRunning(s) && (
          <Button
            variant="secondary"
            busy={ending === s.session_id}
            onClick={(event) => void end(s, event.currentTarget)}
          >
            {t('sessions.terminate', { who: operatorLabel(s) })}
          </Button>
        ),
    },
  ];

  const { items, next } = list.paged;
  return (
    <>
      <label class="vd-check vd-switch">
        <input
          type="checkbox"
          checked={runningOnly}
          onChange={(e) => setRunningOnly(e.currentTarget.checked)}
        />
        <span>{t('sessions.onlyActive')}</span>
      </label>
      <FailureAlert code={list.error} />
      {terminated && (
        <StatusLine success ref={notice}>
          {t('sessions.terminated')}
        </StatusLine>
      )}
      <div ref={table} aria-busy={list.loading ? 'true' : undefined}>
        <DataTable
          focusable
          caption={t('sessions.caption')}
          columns={columns}
          rows={items}
          rowKey={(s) => s.session_id}
          empty={t(list.loading ? 'tenant.loading' : 'sessions.empty')}
        />
      </div>
      {next !== null && (
        <MoreButton busy={list.loading} onMore={(button) => void more(next, button)} />
      )}
    </>
  );
}
