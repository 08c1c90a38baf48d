// Notifications: an always-present polite status region at the bottom right.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { strictContext } from '../strict-context';
import { Button } from './button';

export type ToastTone = 'info' | 'success' | 'danger';

export interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
  duration: number;
}

export interface ToastValue {
  show: (message: string, tone?: ToastTone, duration?: number) => number;
  dismiss: (id: number) => void;
}

const [ToastContext, useToastValue] = strictContext<ToastValue>('ToastProvider', 'useToast');
export const useToast = useToastValue;

export const DEFAULT_TOAST_MS = 6000;

interface Props {
  closeLabel: string;
  regionLabel: string;
  children?: ComponentChildren;
}

export function ToastProvider({ closeLabel, regionLabel, children }: Props) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);

  const show = useCallback(
    (message: string, tone: ToastTone = 'info', duration = DEFAULT_TOAST_MS) => {
      const id = next.current++;
      setToasts((list) => [...list, { id, message, tone, duration }]);
      if (duration > 0) {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          dismiss(id);
        }, duration);
        timers.current.add(timer);
      }
      return id;
    },
    [dismiss],
  );

  const value = useMemo(() => ({ show, dismiss }), [show, dismiss]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div class="vd-toasts" role="status" aria-live="polite" aria-label={regionLabel}>
        {toasts.map((toast) => (
          <div key={toast.id} class={`vd-toast vd-toast--${toast.tone}`}>
            <span class="vd-toast__message">{toast.message}</span>
            <Button variant="ghost" class="vd-toast__close" aria-label={closeLabel} onClick={() => dismiss(toast.id)}>
              ×
            </Button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
