// After a refusal the focused submit button has been disabled while busy, so
// focus has fallen to the body. Once the answer is rendered, the form's first
// field marked invalid takes it back, and its description reads the error out.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export function useFocusInvalid(): {
  form: RefObject<HTMLFormElement | null>;
  focusInvalid: () => void;
} {
  const form = useRef<HTMLFormElement | null>(null);
  const [requests, setRequests] = useState(0);
  // After the render that marks the field, so it is announced with its error.
  useLayoutEffect(() => {
    if (requests > 0) form.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [requests]);
  return { form, focusInvalid: () => setRequests((n) => n + 1) };
}
