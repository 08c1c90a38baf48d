// Pairing a computer in three steps: the code the agent shows, the fingerprint
// compared by the user, then acceptance on the computer before a deadline.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTenant } from '../account/tenant';
import { Button, TextField } from '../core/components';
import { useI18n } from '../core/i18n';
import { AvailabilityNotice, FailureAlert, useAvailability } from './admin-ui';
import { codeToSend, DEVICE_NAME_MAX, PAIRING_CODE_MAX, pairingRecord } from './pairing';
import type { PairingConfirmation, PairingLookup } from './records';
import { failureCode } from './screen-rules';
import { displayDateTime } from './when';

export function PairingPage() {
  const { t } = useI18n();
  const notice = useAvailability();
  return (
    <section class="vd-page vd-pairing" data-route="/dispositivos/parear">
      <h1>{t('pair.title')}</h1>
      {notice !== null ? <AvailabilityNotice notice={notice} /> : <PairingSteps />}
    </section>
  );
}

function PairingSteps() {
  const { api, run } = useTenant();
  const [code, setCode] = useState('');
  const [name, setName] = useState('');
  const [lookup, setLookup] = useState<PairingLookup | null>(null);
  const [confirmation, setConfirmation] = useState<PairingConfirmation | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const step = confirmation ? 'done' : lookup ? 'compare' : 'code';

  // A step change moves the focus into the new step, so keyboard and
  // screen-reader users go on where the content now is.
  const root = useRef<HTMLDivElement>(null);
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    root.current?.querySelector<HTMLElement>('[data-step-focus]')?.focus();
  }, [step]);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const look = async () => {
    const sent = codeToSend(code);
    if (sent === null) {
      setError('pareamento_invalido');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const answer = await run((token, id) => api.lookupPairing(token, id, sent));
      if (alive.current) setLookup(answer);
    } catch (failure) {
      if (alive.current) setError(failureCode(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const confirm = async (kid: string) => {
    setBusy(true);
    setError(null);
    const record = pairingRecord(code, kid, name);
    try {
      const answer = await run((token, id) => api.confirmPairing(token, id, record));
      if (alive.current) setConfirmation(answer);
    } catch (failure) {
      if (!alive.current) return;
      // Such a refusal may have closed the code: back to the code step, the code kept as typed.
      setError(failureCode(failure));
      setLookup(null);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const startOver = () => {
    setCode('');
    setName('');
    setLookup(null);
    setConfirmation(null);
    setError(null);
  };

  const submit = (action: () => Promise<void>) => (event: Event) => {
    event.preventDefault();
    if (!busy) void action();
  };

  return (
    <div ref={root}>
      {confirmation ? (
        <DoneStep confirmation={confirmation} onAgain={startOver} />
      ) : lookup ? (
        <form noValidate onSubmit={submit(() => confirm(lookup.kid))}>
          <CompareStep
            lookup={lookup}
            name={name}
            onName={setName}
            error={error}
            busy={busy}
            onCancel={startOver}
          />
        </form>
      ) : (
        <form noValidate onSubmit={submit(look)}>
          <CodeStep code={code} onCode={setCode} error={error} busy={busy} />
        </form>
      )}
    </div>
  );
}

interface CodeProps {
  code: string;
  onCode: (code: string) => void;
  error: string | null;
  busy: boolean;
}

function CodeStep({ code, onCode, error, busy }: CodeProps) {
  const { t } = useI18n();
  return (
    <>
      <p>{t('pair.intro')}</p>
      <TextField
        label={t('pair.codeLabel')}
        hint={t('pair.codeHint')}
        required
        name="codigo"
        maxLength={PAIRING_CODE_MAX}
        autocomplete="off"
        autocapitalize="off"
        spellcheck={false}
        data-step-focus
        value={code}
        onInput={(e) => onCode(e.currentTarget.value)}
      />
      <FailureAlert code={error} prefix="pair.err" />
      <Button type="submit" busy={busy}>
        {t('pair.lookup')}
      </Button>
    </>
  );
}

interface CompareProps {
  lookup: PairingLookup;
  name: string;
  onName: (name: string) => void;
  error: string | null;
  busy: boolean;
  onCancel: () => void;
}

function CompareStep({ lookup, name, onName, error, busy, onCancel }: CompareProps) {
  const { t } = useI18n();
  return (
    <>
      <h2 tabIndex={-1} data-step-focus>
        {t('pair.compareTitle')}
      </h2>
      <p>{t('pair.compare')}</p>
      <p class="vd-fingerprint">
        <strong>{lookup.fingerprint}</strong>
      </p>
      <TextField
        label={t('pair.nameLabel')}
        name="nome"
        maxLength={DEVICE_NAME_MAX}
        autocomplete="off"
        value={name}
        onInput={(e) => onName(e.currentTarget.value)}
      />
      <FailureAlert code={error} prefix="pair.err" />
      <div class="vd-actions">
        {/* Starting over while the confirmation is on its way would drop its answer unseen. */}
        <Button variant="secondary" disabled={busy} onClick={onCancel}>
          {t('pair.cancel')}
        </Button>
        <Button type="submit" busy={busy}>
          {t('pair.confirm')}
        </Button>
      </div>
    </>
  );
}

function DoneStep({
  confirmation,
  onAgain,
}: {
  confirmation: PairingConfirmation;
  onAgain: () => void;
}) {
  const { t, formatDateTime } = useI18n();
  return (
    <>
      <p class="vd-notice vd-notice--success" role="status" tabIndex={-1} data-step-focus>
        {t('pair.done', {
          when: displayDateTime(formatDateTime, confirmation.aceite_ate),
          id: confirmation.device_id ?? '—',
        })}
      </p>
      <Button variant="secondary" onClick={onAgain}>
        {t('pair.again')}
      </Button>
    </>
  );
}
