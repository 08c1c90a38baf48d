// The sign-up page: creates a technician's sign-in, then tells them to confirm
// the e-mail address in words that never reveal whether it was known.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button, Notice, TextField, useFocusInvalid } from '../core/components';
import { fieldWiring } from '../core/components/field';
import { useI18n } from '../core/i18n';
import { Link } from '../core/router';
import { useAccountClient } from './account-client';
import {
  legalLinks,
  NAME_MAX,
  passwordStrength,
  registrationRecord,
  signupFailure,
  TERMS_VERSION,
  validateSignup,
  type SignupFieldErrors,
} from './signup-form';
import { clipCodePoints } from './text';

export function SignupPage() {
  const { t, locale } = useI18n();
  const { client } = useAccountClient();
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [accepted, setAccepted] = useState(false);
  const [errors, setErrors] = useState<SignupFieldErrors>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const { form, focusInvalid } = useFocusInvalid();

  useEffect(() => heading.current?.focus(), [done]);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const input = { name, email, password, confirmation, accepted };
    const found = validateSignup(input);
    setErrors(found);
    setFormError(null);
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      await client.register(registrationRecord(input, locale));
      setPassword('');
      setConfirmation('');
      setDone(true);
    } catch (failure) {
      const { field, key } = signupFailure(failure);
      if (field) {
        setErrors({ [field]: key });
        focusInvalid();
      } else setFormError(key);
    } finally {
      setBusy(false);
    }
  };

  if (done) {
    return (
      <section class="vd-page vd-auth" data-route="/cadastro">
        <h1 ref={heading} tabIndex={-1}>
          {t('signup.doneTitle')}
        </h1>
        <Notice role="status">{t('signup.done')}</Notice>
        <p>{t('signup.doneHint')}</p>
        <p>
          <Link href="/login">{t('signup.loginLink')}</Link>
        </p>
      </section>
    );
  }

  const error = (key?: string) => (key ? t(key) : undefined);
  const links = legalLinks(locale);
  const terms = fieldWiring('vd-signup-terms', false, Boolean(errors.terms), true);

  return (
    <section class="vd-page vd-auth" data-route="/cadastro">
      <h1 ref={heading} tabIndex={-1}>
        {t('signup.title')}
      </h1>
      <p>{t('signup.intro')}</p>
      {formError && <Notice role="alert">{t(formError)}</Notice>}
      <form ref={form} noValidate onSubmit={submit}>
        <TextField
          label={t('signup.name')}
          error={error(errors.name)}
          required
          name="name"
          autocomplete="name"
          value={name}
          onInput={(e) => {
            // Counted in code points, which a length limit of the input would not do.
            const clipped = clipCodePoints(e.currentTarget.value, NAME_MAX);
            e.currentTarget.value = clipped;
            setName(clipped);
          }}
        />
        <TextField
          label={t('signup.email')}
          error={error(errors.email)}
          required
          type="email"
          name="email"
          autocomplete="email"
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <TextField
          label={t('signup.password')}
          hint={t('signup.passwordRules')}
          error={error(errors.password)}
          required
          type="password"
          name="password"
          autocomplete="new-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <p class="vd-strength" role="status" aria-live="polite">
          {password === '' ? '' : t(`signup.strength.${passwordStrength(password)}`)}
        </p>
        <TextField
          label={t('signup.passwordConfirm')}
          error={error(errors.confirmation)}
          required
          type="password"
          name="password-confirmation"
          autocomplete="new-password"
          value={confirmation}
          onInput={(e) => setConfirmation(e.currentTarget.value)}
        />
        <div class="vd-field vd-check">
          <input
            {...terms}
            type="checkbox"
            name="terms"
            required
            checked={accepted}
            onChange={(e) => setAccepted(e.currentTarget.checked)}
          />
          <label for={terms.id}>
            {t('signup.termsBefore')}{' '}
            <LegalLink
              href={links.terms}
              label={t('signup.termsLink')}
              newTab={t('signup.newTab')}
            />{' '}
            {t('signup.termsAnd')}{' '}
            <LegalLink
              href={links.privacy}
              label={t('signup.privacyLink')}
              newTab={t('signup.newTab')}
            />{' '}
            {t('signup.termsVersion', { version: TERMS_VERSION })}
          </label>
          {errors.terms && (
            <p class="vd-field__error" id={`${terms.id}-error`}>
              {t(errors.terms)}
            </p>
          )}
        </div>
        <Button type="submit" busy={busy}>
          {t(busy ? 'signup.submitting' : 'signup.submit')}
        </Button>
      </form>
      <p class="vd-login-footer">
        {t('signup.haveAccount')} <Link href="/login">{t('signup.loginLink')}</Link>
      </p>
    </section>
  );
}

/** Opens in a new window with no way back to the client; the host hands it to the system browser. */
function LegalLink({ href, label, newTab }: { href: string; label: string; newTab: string }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {label}
      <span class="vd-visually-hidden"> {newTab}</span>
    </a>
  );
}
