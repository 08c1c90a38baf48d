// The page of the current remote session (/sessao): what the orchestrator
// reports, the toolbar, the remote screen, and how the session ended.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useI18n } from '../core/i18n';
import { Link } from '../core/router';
import type { SessionStats } from './orchestrator-ports';
import { useRemote, type ActiveSession } from './remote-provider';
import { SessionStage, type BoundCapture, type Fit } from './session-stage';
import { SessionToolbar } from './session-toolbar';
import { distinctBlocked, isInteractive, permissionKey, statusText } from './session-view';

export const STATS_INTERVAL_MS = 2000;

/** The session's statistics, asked for every 2 s while it is interactive; the last answer stays. */
function useSessionStats(active: ActiveSession | null): SessionStats | undefined {
  const [last, setLast] = useState<{ label: string; stats: SessionStats | undefined }>();
  const label = active?.label;
  const session = active?.session;
  const polling = active !== null && isInteractive(active.state);

  useEffect(() => {
    if (!polling || !session || label === undefined) return;
    let live = true;
    let asking = false;
    const timer = setInterval(() => {
      // A slow answer is not asked again on top of itself.
      if (asking) return;
      asking = true;
      session.stats().then(
        (stats) => {
          asking = false;
          if (live) setLast({ label, stats });
        },
        () => void (asking = false),
      );
    }, STATS_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [label, session, polling]);

  return last !== undefined && last.label === label ? last.stats : undefined;
}

function BackLink({ focusIfLost = false }: { focusIfLost?: boolean }) {
  const { t } = useI18n();
  const link = useRef<HTMLAnchorElement>(null);
  useEffect(() => {
    // The frame that held the focus (the end button) went away with the session.
    const current = document.activeElement;
    if (focusIfLost && (current === null || current === document.body)) link.current?.focus();
  }, []);
  return (
    <Link href="/dispositivos" ref={link} data-test="remote-back">
      {t('remote.session.back')}
    </Link>
  );
}

export function SessionPage() {
  const { t } = useI18n();
  const { active } = useRemote();
  const [fit, setFit] = useState<Fit>('contain');
  const capture = useRef<BoundCapture | null>(null);
  const stats = useSessionStats(active);

  if (active === null) {
    return (
      <section class="vd-page" data-route="/sessao">
        <h1>{t('remote.session.title')}</h1>
        <p>{t('remote.session.none')}</p>
        <BackLink />
      </section>
    );
  }

  const { state } = active;
  const status = statusText(t, state);
  return (
    <section class="vd-page vd-session" data-route="/sessao">
      <h1>{t('remote.session.title')}</h1>
      <p class="vd-session__device">{t('remote.session.device', { id: active.deviceLabel })}</p>
      <p
        class={`vd-notice vd-notice--${status.tone} vd-session__status`}
        role="status"
        data-test="remote-status"
        data-state={state.kind}
      >
        {status.text}
      </p>
      <div aria-live="polite" data-test="remote-blocked">
        {distinctBlocked(active.blocked).map((name) => (
          <p key={name} class="vd-notice">
            {t('remote.session.blocked', { perm: t(permissionKey(name)) })}
          </p>
        ))}
      </div>
      {state.kind === 'ended' ? (
        <div class="vd-card vd-session__ended" data-diagnostic={active.diagnostic}>
          <BackLink focusIfLost />
        </div>
      ) : (
        <div class="vd-session__frame">
          <SessionToolbar
            active={active}
            stats={stats}
            fit={fit}
            onFit={setFit}
            capture={capture}
          />
          <SessionStage
            label={active.label}
            session={active.session}
            stream={active.stream}
            interactive={isInteractive(state)}
            fit={fit}
            capture={capture}
          />
        </div>
      )}
    </section>
  );
}
