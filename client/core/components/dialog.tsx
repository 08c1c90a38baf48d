// Modal dialog: rendered at the end of the body, focus kept inside and given
// back on close; only the page decides when it closes (Escape or its buttons).
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useId, useRef } from 'preact/hooks';

export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

interface Props {
  open: boolean;
  title: ComponentChildren;
  description?: ComponentChildren;
  actions?: ComponentChildren;
  onClose: () => void;
  children?: ComponentChildren;
}

export function Dialog({ open, ...rest }: Props) {
  if (!open) return null;
  return createPortal(<OpenDialog {...rest} />, document.body);
}

function OpenDialog({ title, description, actions, onClose, children }: Omit<Props, 'open'>) {
  const id = `vd-dialog-${useId()}`;
  const ref = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    const dialog = ref.current!;
    const previous = document.activeElement as HTMLElement | null;
    const focusables = () => Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
    (focusables()[0] ?? dialog).focus();

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusables();
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      // Focus can land outside, e.g. on the body when the focused button is
      // disabled while busy, or on the dialog itself after a click on its
      // text: the next Tab either way must stay in, not reach the page behind.
      const active = document.activeElement;
      if (active === dialog || !dialog.contains(active)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, []);

  return (
    <div class="vd-dialog-backdrop">
      <div
        ref={ref}
        class="vd-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${id}-title`}
        aria-describedby={description === undefined ? undefined : `${id}-description`}
        tabIndex={-1}
      >
        <h2 class="vd-dialog__title" id={`${id}-title`}>
          {title}
        </h2>
        {description !== undefined && (
          <p class="vd-dialog__description" id={`${id}-description`}>
            {description}
          </p>
        )}
        {children}
        {actions !== undefined && <div class="vd-dialog__actions">{actions}</div>}
      </div>
    </div>
  );
}
