// The connect dialog: permissions to ask for, the access type, the failure of
// the last attempt. It cannot be closed while a start is in progress.
import { useEffect, useId, useRef } from 'preact/hooks';
import { Button, Dialog } from '../core/components';
import { useI18n } from '../core/i18n';
import type { ConnectFlow } from './connect-flow';
import { ACCESS_MODES } from './connect-rules';
import { PERMISSIONS, permissionKey } from './session-view';

export function ConnectDialog({ flow }: { flow: ConnectFlow }) {
  const { t } = useI18n();
  const formId = `vd-connect-${useId()}`;
  const submit = useRef<HTMLButtonElement>(null);
  const { starting, dialogError } = flow;

  // A failed start gives the focus back to the button, which was disabled while busy.
  useEffect(() => {
    if (!starting && dialogError?.key === 'remote.connect.failed') submit.current?.focus();
  }, [starting, dialogError]);

  return (
    <Dialog
      open={flow.dialogOpen}
      title={t('remote.connect.title')}
      description={t('remote.connect.description')}
      onClose={flow.close}
      actions={
        <>
          <Button variant="secondary" disabled={starting} onClick={flow.close}>
            {t('remote.connect.cancel')}
          </Button>
          <Button
            ref={submit}
            type="submit"
            form={formId}
            busy={starting}
            data-test="connect-submit"
          >
            {t('remote.connect')}
          </Button>
        </>
      }
    >
      <p class="vd-connect__device">{t('remote.session.device', { id: flow.idText.trim() })}</p>
      <form
        id={formId}
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void flow.start();
        }}
      >
        <fieldset class="vd-choice vd-choice--column" disabled={starting}>
          <legend class="vd-field__label">{t('remote.connect.permissions')}</legend>
          {PERMISSIONS.map((permission) => (
            <label key={permission} class="vd-check">
              <input
                type="checkbox"
                name="permissao"
                value={permission}
                checked={flow.permissions.has(permission)}
                onChange={(e) => flow.togglePermission(permission, e.currentTarget.checked)}
              />
              <span>{t(permissionKey(permission))}</span>
            </label>
          ))}
        </fieldset>
        <fieldset class="vd-choice vd-choice--column" disabled={starting}>
          <legend class="vd-field__label">{t('remote.connect.mode')}</legend>
          {ACCESS_MODES.map((mode) => (
            <label key={mode} class="vd-check">
              <input
                type="radio"
                name="acesso"
                value={mode}
                checked={flow.mode === mode}
                onChange={() => flow.setMode(mode)}
              />
              <span>{t(`remote.connect.mode.${mode}`)}</span>
            </label>
          ))}
        </fieldset>
        {dialogError && (
          <p class="vd-alert" role="alert" data-test="connect-error">
            {t(dialogError.key, dialogError.params)}
          </p>
        )}
      </form>
    </Dialog>
  );
}
