// The customer-account creation form: PF with a CPF or PJ with a CNPJ, the
// document masked as typed, one idempotency key per exact body.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Button, Notice, TextField, useFocusInvalid } from '../core/components';
import { useI18n } from '../core/i18n';
import { useRouter } from '../core/router';
import { useAccountClient } from './account-client';
import { useAuth } from './auth';
import { maskDocument, maskedCaret, type TenantKind } from './documents';
import {
  checkTenantForm,
  creationFailure,
  TENANT_NAME_MAX,
  type IdempotencyKeys,
  type TenantFieldErrors,
} from './onboarding';
import { clipCodePoints } from './text';

interface Props {
  keys: IdempotencyKeys;
  /** Reports whether the access token now names an account (false is counted by the chooser). */
  named: () => boolean;
}

export function TenantCreationForm({ keys, named }: Props) {
  const { t } = useI18n();
  const auth = useAuth();
  const { client } = useAccountClient();
  const { navigate } = useRouter();
  const [kind, setKind] = useState<TenantKind>('PF');
  const [name, setName] = useState('');
  const [document, setDocument] = useState('');
  const [errors, setErrors] = useState<TenantFieldErrors>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const { form, focusInvalid } = useFocusInvalid();
  const mounted = useRef(true);
  // Where the document field's caret goes once the masked value is rendered;
  // a new object on every edit, so the render (and the effect) happens even
  // when the masked value is unchanged.
  const [caret, setCaret] = useState<{ input: HTMLInputElement; at: number } | null>(null);

  useEffect(() => {
    heading.current?.focus();
    return () => void (mounted.current = false);
  }, []);

  useLayoutEffect(() => caret?.input.setSelectionRange(caret.at, caret.at), [caret]);

  const changeKind = (next: TenantKind) => {
    setKind(next);
    setDocument('');
    setErrors({});
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const { record, errors: found } = checkTenantForm(kind, name, document);
    setErrors(found);
    setFormError(null);
    if (Object.keys(found).length > 0) return;
    const token = auth.accessToken();
    if (!token) return;
    const key = keys.keyFor(JSON.stringify(record));
    setBusy(true);
    try {
      const created = await client.createTenant(token, record, key);
      await auth.selectTenant(created.tenant_id);
      named();
      navigate('/dispositivos', { replace: true });
    } catch (failure) {
      const { key: message, atDocument, renewKey } = creationFailure(failure);
      if (renewKey) keys.forget();
      if (!mounted.current) return;
      if (atDocument) {
        setErrors({ document: message });
        focusInvalid();
      } else setFormError(message);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const error = (key?: string) => (key ? t(key) : undefined);

  return (
    <section class="vd-page vd-auth" data-view="onboarding">
      <h1 ref={heading} tabIndex={-1}>
        {t('onb.create.title')}
      </h1>
      <p>{t('onb.create.intro')}</p>
      <div aria-live="polite">{formError && <Notice role="alert">{t(formError)}</Notice>}</div>
      <form ref={form} noValidate onSubmit={submit}>
        <fieldset class="vd-choice">
          <legend class="vd-field__label">{t('onb.create.type')}</legend>
          {(['PF', 'PJ'] as const).map((option) => (
            <label key={option}>
              <input
                type="radio"
                name="tipo"
                value={option}
                checked={kind === option}
                onChange={() => changeKind(option)}
              />{' '}
              {t(option === 'PF' ? 'onb.create.pf' : 'onb.create.pj')}
            </label>
          ))}
        </fieldset>
        <TextField
          label={t(kind === 'PF' ? 'onb.create.namePF' : 'onb.create.namePJ')}
          error={error(errors.name)}
          required
          name="nome"
          autocomplete={kind === 'PF' ? 'name' : 'organization'}
          value={name}
          onInput={(e) => {
            const clipped = clipCodePoints(e.currentTarget.value, TENANT_NAME_MAX);
            e.currentTarget.value = clipped;
            setName(clipped);
          }}
        />
        <TextField
          label={t(kind === 'PF' ? 'onb.create.cpf' : 'onb.create.cnpj')}
          hint={t(kind === 'PF' ? 'onb.create.cpfHint' : 'onb.create.cnpjHint')}
          error={error(errors.document)}
          required
          name="documento"
          inputMode="numeric"
          autocomplete="off"
          value={document}
          onInput={(e) => {
            const input = e.currentTarget;
            const typed = input.value;
            const at = maskedCaret(kind, typed, input.selectionStart ?? typed.length);
            const masked = maskDocument(kind, typed);
            input.value = masked;
            setDocument(masked);
            setCaret({ input, at });
          }}
        />
        <Button type="submit" busy={busy}>
          {t(busy ? 'onb.create.submitting' : 'onb.create.submit')}
        </Button>
      </form>
    </section>
  );
}
