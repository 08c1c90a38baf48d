// Notifications state holder. The foundation only reserves its place in the
// stack; the toast region comes with the shared components.
import type { ComponentChildren } from 'preact';
import { useMemo } from 'preact/hooks';
import { strictContext } from './strict-context';

export interface ToastValue {
  notify: (message: string) => void;
}

const [ToastContext, useToastValue] = strictContext<ToastValue>('ToastProvider', 'useToast');
export const useToast = useToastValue;

export function ToastProvider({ children }: { children: ComponentChildren }) {
  const value = useMemo<ToastValue>(() => ({ notify: () => {} }), []);
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}
