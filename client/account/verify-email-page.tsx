// The page the confirmation e-mail's link opens: the token is read once from
// the fragment, which then leaves the address and the history.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button, Notice } from '../core/components';
import { useI18n } from '../core/i18n';
import { Link } from '../core/router';
import { useAccountClient } from './account-client';
import { fragmentToken, verificationFailureState, type VerificationState } from './signup-form';

function takeToken(): string | undefined {
  const { href, hash, pathname, search } = window.location;
  const token = fragmentToken(hash);
  if (href.includes('#')) window.history.replaceState(window.history.state, '', pathname + search);
  return token;
}

export function VerifyEmailPage() {
  const { t } = useI18n();
  const { client } = useAccountClient();
  const [token] = useState(takeToken);
  const [state, setState] = useState<VerificationState>(token ? 'working' : 'missing');
  const inFlight = useRef(false);
  const heading = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    if (state !== 'working') heading.current?.focus();
    if (state !== 'working' || token === undefined || inFlight.current) return;
    inFlight.current = true;
    client
      .verifyEmail(token)
      .then((): VerificationState => 'success', verificationFailureState)
      .then((next) => {
        inFlight.current = false;
        setState(next);
      });
  }, [state]);

  return (
    <section class="vd-page vd-auth" data-route="/verificar-email">
      <h1 ref={heading} tabIndex={-1}>
        {t(state === 'success' ? 'verify.successTitle' : 'verify.title')}
      </h1>
      <p role="status">
        {state === 'working' ? t('verify.working') : state === 'success' ? t('verify.success') : ''}
      </p>
      {state === 'invalid' && <Notice>{t('verify.invalid')}</Notice>}
      {state === 'missing' && <Notice>{t('verify.missing')}</Notice>}
      {state === 'unavailable' && (
        <>
          <Notice role="alert">{t('verify.unavailable')}</Notice>
          <div class="vd-actions">
            <Button variant="secondary" onClick={() => setState('working')}>
              {t('verify.retry')}
            </Button>
          </div>
        </>
      )}
      {(state === 'invalid' || state === 'missing') && (
        <p>
          <Link href="/cadastro">{t('verify.signup')}</Link>
        </p>
      )}
      {state !== 'working' && state !== 'unavailable' && (
        <p>
          <Link href="/login">{t('verify.login')}</Link>
        </p>
      )}
    </section>
  );
}
