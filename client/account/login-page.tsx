// The sign-in page: e-mail and password, then the second factor when asked;
// once signed in it goes on to the page the user wanted (`next`).
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button, Notice, TextField } from '../core/components';
import { useI18n } from '../core/i18n';
import { Link, useRouter } from '../core/router';
import { useAuth } from './auth';
import { loginFailureKey, nextTarget, validateLogin, type LoginFieldErrors } from './login-form';

export function LoginPage() {
  const { t } = useI18n();
  const auth = useAuth();
  const { location, navigate } = useRouter();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [fieldErrors, setFieldErrors] = useState<LoginFieldErrors>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The request the page still waits for; Back abandons it, and the answer of
  // an abandoned request is never shown.
  const pending = useRef(0);
  const heading = useRef<HTMLHeadingElement>(null);
  const view = auth.status === 'mfa' ? 'mfa' : 'login';

  useEffect(() => heading.current?.focus(), [view]);

  useEffect(() => {
    if (auth.status === 'authenticated') navigate(nextTarget(location.search), { replace: true });
  }, [auth.status]);

  const submitLogin = async (event: Event) => {
    event.preventDefault();
    const errors = validateLogin(email, password);
    setFieldErrors(errors);
    setFormError(null);
    if (Object.keys(errors).length > 0) return;
    const request = ++pending.current;
    setBusy(true);
    try {
      await auth.login(email.trim(), password);
      if (request === pending.current) setPassword('');
    } catch (failure) {
      if (request === pending.current) setFormError(loginFailureKey(failure, 'login'));
    } finally {
      if (request === pending.current) setBusy(false);
    }
  };

  const submitCode = async (event: Event) => {
    event.preventDefault();
    setFormError(null);
    if (code.trim() === '') {
      setFieldErrors({ code: 'auth.error.required' });
      return;
    }
    setFieldErrors({});
    const request = ++pending.current;
    setBusy(true);
    try {
      await auth.verifyMfa(code.trim());
    } catch (failure) {
      if (request === pending.current) setFormError(loginFailureKey(failure, 'mfa'));
    } finally {
      if (request === pending.current) setBusy(false);
    }
  };

  const back = () => {
    pending.current++;
    setBusy(false);
    setCode('');
    setPassword('');
    setFormError(null);
    setFieldErrors({});
    auth.cancelMfa();
  };

  const error = (key?: string) => (key ? t(key) : undefined);

  if (view === 'mfa') {
    return (
      <section class="vd-page vd-auth" data-route="/login">
        <h1 ref={heading} tabIndex={-1}>
          {t('auth.mfa.title')}
        </h1>
        {formError && <Notice role="alert">{t(formError)}</Notice>}
        <form noValidate onSubmit={submitCode}>
          <TextField
            label={t('auth.mfa.code')}
            hint={t('auth.mfa.hint')}
            error={error(fieldErrors.code)}
            required
            name="code"
            inputMode="numeric"
            autocomplete="one-time-code"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
          <div class="vd-actions">
            <Button type="submit" busy={busy}>
              {t('auth.mfa.submit')}
            </Button>
            <Button variant="secondary" onClick={back}>
              {t('auth.mfa.cancel')}
            </Button>
          </div>
        </form>
      </section>
    );
  }

  return (
    <section class="vd-page vd-auth" data-route="/login">
      <h1 ref={heading} tabIndex={-1}>
        {t('auth.login.title')}
      </h1>
      {auth.state.status === 'anonymous' && auth.state.reason === 'expired' && (
        <Notice role="status">{t('auth.sessionExpired')}</Notice>
      )}
      {formError && <Notice role="alert">{t(formError)}</Notice>}
      <form noValidate onSubmit={submitLogin}>
        <TextField
          label={t('auth.login.email')}
          error={error(fieldErrors.email)}
          required
          type="email"
          name="email"
          autocomplete="username"
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <TextField
          label={t('auth.login.password')}
          error={error(fieldErrors.password)}
          required
          type="password"
          name="password"
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <Button type="submit" busy={busy}>
          {t(busy ? 'auth.login.submitting' : 'auth.login.submit')}
        </Button>
      </form>
      <p class="vd-login-footer">
        {t('login.createAccount')} <Link href="/cadastro">{t('login.createAccountLink')}</Link>
      </p>
    </section>
  );
}
