// The Quick Support page (/quick-support): the customer's ID and access code,
// checked here only. Nothing is sent anywhere: the module that would prove the
// code to the customer's computer is not part of this application.
import type { TargetedEvent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Button, Notice, TextField, useFocusInvalid } from '../core/components';
import { useI18n } from '../core/i18n';
import {
  CODE_GROUPS,
  ID_GROUPS,
  complete,
  groupDigits,
  probeQuickSupport,
  type QuickSupportProbe,
} from './quick-support';

type Module = 'checking' | 'available' | 'unavailable';

const DIGIT_FIELD = {
  inputMode: 'numeric',
  autocomplete: 'off',
  spellcheck: false,
  autocorrect: 'off',
} as const;

/** The route's page, on this application's probe (which always answers unavailable). */
export const QuickSupportPage = () => <QuickSupportView probe={probeQuickSupport} />;

export function QuickSupportView({ probe }: { probe: QuickSupportProbe }) {
  const { t } = useI18n();
  const [module, setModule] = useState<Module>('checking');
  const [id, setId] = useState('');
  const [code, setCode] = useState('');
  const [errors, setErrors] = useState<{ id?: string; code?: string }>({});
  const [pending, setPending] = useState(false);
  const { form, focusInvalid } = useFocusInvalid();

  useEffect(() => {
    let live = true;
    probe().then(
      () => live && setModule('available'),
      () => live && setModule('unavailable'),
    );
    return () => void (live = false);
  }, [probe]);

  const regroup =
    (groups: readonly number[], set: (value: string) => void) =>
    (e: TargetedEvent<HTMLInputElement>) => {
      const grouped = groupDigits(e.currentTarget.value, groups);
      e.currentTarget.value = grouped;
      set(grouped);
      setPending(false);
    };

  const submit = (e: Event) => {
    e.preventDefault();
    if (module !== 'available') return;
    const next = {
      ...(complete(id, ID_GROUPS) ? {} : { id: 'qs.idInvalid' }),
      ...(complete(code, CODE_GROUPS) ? {} : { code: 'qs.codeInvalid' }),
    };
    setErrors(next);
    setPending(next.id === undefined && next.code === undefined);
    if (next.id || next.code) focusInvalid();
  };

  return (
    <section class="vd-page vd-qs" data-route="/quick-support">
      <h1>{t('qs.title')}</h1>
      <p>{t('qs.intro')}</p>
      {module === 'checking' && (
        <p class="vd-status" role="status">
          {t('qs.checking')}
        </p>
      )}
      {module === 'unavailable' && <Notice role="status">{t('qs.unavailable')}</Notice>}
      <form ref={form} noValidate onSubmit={submit} class="vd-qs__form">
        <TextField
          label={t('qs.idLabel')}
          hint={t('qs.idHint')}
          error={errors.id ? t(errors.id) : undefined}
          name="qs-id"
          {...DIGIT_FIELD}
          value={id}
          onInput={regroup(ID_GROUPS, setId)}
        />
        <TextField
          label={t('qs.codeLabel')}
          hint={t('qs.codeHint')}
          error={errors.code ? t(errors.code) : undefined}
          name="qs-code"
          {...DIGIT_FIELD}
          value={code}
          onInput={regroup(CODE_GROUPS, setCode)}
        />
        <Button type="submit" disabled={module !== 'available'}>
          {t('qs.connect')}
        </Button>
      </form>
      <div role="status">
        {pending && <p class="vd-notice vd-notice--success">{t('qs.pending')}</p>}
      </div>
      <p class="vd-qs__safety">{t('qs.safety')}</p>
    </section>
  );
}
