// The persistent preference store (the origin's local storage), with the
// `vd-preference` event for writes in this window and the storage event for
// writes in other windows.
import { useEffect, useState } from 'preact/hooks';

export const PREFERENCE_EVENT = 'vd-preference';
export type PreferenceKey = 'vd-locale' | 'vd-theme';

// When storage is unavailable the choices still hold for this page's life.
const memory = new Map<string, string>();

function storage(): Storage | undefined {
  return typeof window === 'undefined' ? undefined : window.localStorage;
}

export function readPreference(key: PreferenceKey): string | null {
  try {
    const store = storage();
    if (!store) return memory.get(key) ?? null;
    return store.getItem(key);
  } catch {
    return memory.get(key) ?? null;
  }
}

export function writePreference(key: PreferenceKey, value: string): void {
  memory.set(key, value);
  try {
    storage()?.setItem(key, value);
  } catch {
    // Disabled or full storage: the in-memory copy serves this page.
  }
  if (typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent(PREFERENCE_EVENT, { detail: key }));
  }
}

/** Calls `listener` on any preference change, here or in another window. */
export function subscribePreferences(listener: () => void): () => void {
  window.addEventListener(PREFERENCE_EVENT, listener);
  window.addEventListener('storage', listener);
  return () => {
    window.removeEventListener(PREFERENCE_EVENT, listener);
    window.removeEventListener('storage', listener);
  };
}

/** One key, re-read whenever any preference changes. */
export function usePreference(key: PreferenceKey, fallback: string | null = null): string | null {
  const read = () => (typeof window === 'undefined' ? fallback : readPreference(key));
  const [value, setValue] = useState(read);
  useEffect(() => {
    setValue(read());
    return subscribePreferences(() => setValue(read()));
  }, [key]);
  return value;
}
