// The devices page's connect flow: the identifier field, the connect dialog's
// choices and the start of a session through RemoteProvider.
import { useRef, useState } from 'preact/hooks';
import { useRouter } from '../core/router';
import { deviceIdText, failureCode, sessionRequest } from './connect-rules';
import { useRemote } from './remote-provider';
import type { AccessMode } from './session-api';
import { PERMISSIONS, type Permission } from './session-view';

/** A message key and its parameters. */
export interface Message {
  key: string;
  params?: Record<string, string>;
}

export interface ConnectFlow {
  idText: string;
  idError: string | null;
  setIdText: (text: string) => void;
  dialogOpen: boolean;
  permissions: ReadonlySet<Permission>;
  togglePermission: (permission: Permission, on: boolean) => void;
  mode: AccessMode;
  setMode: (mode: AccessMode) => void;
  starting: boolean;
  dialogError: Message | null;
  /** The list's connect action: the device's id goes into the field and the dialog opens. */
  pick: (deviceId: string) => void;
  /** The identifier panel's submit; false when the identifier was refused. */
  submitId: () => boolean;
  /** The dialog's submit. */
  start: () => Promise<void>;
  /** Cancel or Escape; nothing while a start is in progress. */
  close: () => void;
}

export function useConnectFlow(): ConnectFlow {
  const { connect } = useRemote();
  const { navigate } = useRouter();
  const [idText, setIdText] = useState('');
  const [idError, setIdError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [permissions, setPermissions] = useState<ReadonlySet<Permission>>(new Set(PERMISSIONS));
  const [mode, setMode] = useState<AccessMode>('supervised');
  const [starting, setStarting] = useState(false);
  const [dialogError, setDialogError] = useState<Message | null>(null);
  // Read synchronously: a second submit in the same tick must not start a second session.
  const busy = useRef(false);

  const open = () => {
    setIdError(null);
    setDialogError(null);
    setDialogOpen(true);
  };

  return {
    idText,
    idError,
    setIdText,
    dialogOpen,
    permissions,
    togglePermission: (permission, on) =>
      setPermissions((current) => {
        const next = new Set(current);
        if (on) next.add(permission);
        else next.delete(permission);
        return next;
      }),
    mode,
    setMode,
    starting,
    dialogError,
    pick: (deviceId) => {
      setIdText(deviceId);
      open();
    },
    submitId: () => {
      if (deviceIdText(idText) === null) {
        setIdError('remote.devices.idInvalid');
        return false;
      }
      open();
      return true;
    },
    start: async () => {
      if (busy.current) return;
      if (permissions.size === 0) {
        setDialogError({ key: 'remote.connect.noPermission' });
        return;
      }
      busy.current = true;
      setStarting(true);
      setDialogError(null);
      const label = idText.trim();
      try {
        await connect(label, sessionRequest(label, permissions, mode));
        setDialogOpen(false);
        navigate('/sessao');
      } catch (failure) {
        setDialogError({ key: 'remote.connect.failed', params: { code: failureCode(failure) } });
      } finally {
        busy.current = false;
        setStarting(false);
      }
    },
    close: () => {
      if (!busy.current) setDialogOpen(false);
    },
  };
}
