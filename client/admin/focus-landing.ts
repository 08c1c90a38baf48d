// Where the focus goes after an action. A busy button is disabled, and some
// buttons go with the answer (a revoked invitation's, an ended session's,
// "Carregar mais" after the last page); Chromium then drops the focus to the
// document and a keyboard user would start again from the top. So once the
// outcome is on screen the focus moves to where it shows, unless the user has
// moved it elsewhere meanwhile.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

/** The elements that may take the focus, best first; those not on screen are passed over. */
export type Candidates = () => readonly (Element | null | undefined)[];

interface Landing {
  origin: Element;
  candidates: Candidates;
}

/**
 * Gives `land(origin, candidates)`: after the next render, when the focus is
 * still on `origin` (the control that started the action) or has fallen to the
 * document, it moves to the first candidate that is on screen.
 */
export function useFocusLanding(): (origin: Element, candidates: Candidates) => void {
  const pending = useRef<Landing | null>(null);
  const [landings, setLandings] = useState(0);

  useEffect(() => {
    const landing = pending.current;
    pending.current = null;
    if (landing === null || !leftBehind(landing.origin)) return;
    const target = landing
      .candidates()
      .find(
        (element): element is HTMLElement => element instanceof HTMLElement && element.isConnected,
      );
    target?.focus();
  }, [landings]);

  return useCallback((origin: Element, candidates: Candidates) => {
    pending.current = { origin, candidates };
    setLandings((count) => count + 1);
  }, []);
}

function leftBehind(origin: Element): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === origin;
}
