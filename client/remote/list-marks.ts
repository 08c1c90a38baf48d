// Where the key directory keeps the newest key list it installed, across
// restarts of the application: the profile's local storage, one entry per
// pinned root (a build for another deployment keeps its own).
import { base64urlEncode, type ListMark, type ListMarkStore } from '../signing';

export const LIST_MARK_PREFIX = 'vd-authz-list:';

export function localListMarks(root: Uint8Array, storage?: Storage): ListMarkStore {
  const key = LIST_MARK_PREFIX + base64urlEncode(root);
  // Looked up at each use: reading `localStorage` itself throws where site data is
  // blocked, and the directory answers a store's failures, not the caller.
  const store = () => storage ?? globalThis.localStorage;
  return {
    read(): ListMark | undefined {
      const text = store().getItem(key);
      if (text === null) return undefined;
      const value: unknown = JSON.parse(text);
      if (typeof value !== 'object' || value === null) return undefined;
      const { iat, digest } = value as Record<string, unknown>;
      return typeof iat === 'number' && typeof digest === 'string' ? { iat, digest } : undefined;
    },
    write(mark: ListMark): void {
      store().setItem(key, JSON.stringify({ iat: mark.iat, digest: mark.digest }));
    },
  };
}
