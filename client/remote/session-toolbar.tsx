// The controls above the remote screen: permissions in effect, image fit,
// quality, pointer lock, clipboard and the end of the session.
import type { RefObject, TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { Badge, Button, useToast } from '../core/components';
import { useI18n } from '../core/i18n';
import type { SessionStats } from './orchestrator-ports';
import type { ActiveSession } from './session-store';
import type { BoundCapture, Fit } from './session-stage';
import { grantedNow, permissionKey, shownPermissions, statsText } from './session-view';

interface Props {
  active: ActiveSession;
  stats: SessionStats | undefined;
  fit: Fit;
  onFit: (fit: Fit) => void;
  capture: RefObject<BoundCapture | null>;
}

/** Arrow keys move between the toolbar's controls too; a select keeps its own arrows. */
function moveFocus(event: TargetedKeyboardEvent<HTMLDivElement>) {
  const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
  const from = event.target as HTMLElement;
  if (step === 0 || from.tagName === 'SELECT') return;
  const items = [
    ...event.currentTarget.querySelectorAll<HTMLElement>('button:not([disabled]), select'),
  ];
  const at = items.indexOf(from);
  if (at < 0) return;
  event.preventDefault();
  items[(at + step + items.length) % items.length]!.focus();
}

export function SessionToolbar({ active, stats, fit, onFit, capture }: Props) {
  const { t } = useI18n();
  const toast = useToast();
  const permsId = `vd-perms-${useId()}`;
  const [reading, setReading] = useState(false);
  // The record as it is when the clipboard read (which may wait for the operator) ends.
  const latest = useRef(active);
  latest.current = active;
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const { state, session } = active;

  const lock = () => {
    const bound = capture.current;
    if (!bound) return;
    // Keys go to the remote screen while the pointer is captured.
    bound.view.focus();
    void bound.capture.lockPointer();
  };

  const sendClipboard = async () => {
    setReading(true);
    let text: string;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      if (mounted.current) toast.show(t('remote.session.clipboardDenied'), 'danger');
      return;
    } finally {
      if (mounted.current) setReading(false);
    }
    // Only to the session the button belonged to, and only while it still grants it.
    const now = latest.current;
    if (!mounted.current || now.session !== session || !grantedNow(now.state, 'clipboard')) return;
    // Success only for a text that went out: the session checks it against the
    // connection's own message limit and its input gate.
    const result = await session.clipboard(text);
    if (!mounted.current) return;
    if (result === 'sent') toast.show(t('remote.session.clipboardSent'), 'success');
    else if (result === 'too_long') toast.show(t('remote.session.clipboardTooLong'), 'danger');
    else toast.show(t('remote.session.clipboardNotSent'), 'danger');
  };

  return (
    <div
      class="vd-session-toolbar"
      role="toolbar"
      aria-label={t('remote.session.toolbar')}
      onKeyDown={moveFocus}
      data-test="remote-toolbar"
    >
      <div class="vd-session-toolbar__perms">
        <span id={permsId}>{t('remote.session.permissions')}:</span>
        <ul class="vd-perms" aria-labelledby={permsId} data-test="remote-permissions">
          {shownPermissions(state, active.requested).map((name) => (
            <li key={name}>
              <Badge>{t(permissionKey(name))}</Badge>
            </li>
          ))}
        </ul>
      </div>
      <label class="vd-session-toolbar__fit">
        <span>{t('remote.session.fit')}</span>
        <select
          class="vd-select"
          value={fit}
          onChange={(e) => onFit(e.currentTarget.value as Fit)}
          data-test="remote-fit"
        >
          <option value="contain">{t('remote.session.fit.contain')}</option>
          <option value="actual">{t('remote.session.fit.actual')}</option>
        </select>
      </label>
      <p class="vd-session-toolbar__quality" data-test="remote-stats">
        {t('remote.session.quality')}: {statsText(t, stats)}
      </p>
      <div class="vd-session-toolbar__actions">
        {grantedNow(state, 'mouse') && (
          <Button variant="secondary" onClick={lock} data-test="remote-lock">
            {t('remote.session.lock')}
          </Button>
        )}
        {grantedNow(state, 'clipboard') && (
          <Button
            variant="secondary"
            busy={reading}
            onClick={() => void sendClipboard()}
            data-test="remote-clipboard"
          >
            {t('remote.session.clipboard')}
          </Button>
        )}
        <Button variant="danger" onClick={() => session.end()} data-test="remote-end">
          {t('remote.session.end')}
        </Button>
      </div>
    </div>
  );
}
