// A list loaded page by page through the runner. Each load supersedes the
// ones before it: an answer that comes back after a newer load started (the
// running-only switch changed, say) or after the screen closed is dropped.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { afterFailure, applyPage, EMPTY_PAGED, type Paged } from './paging';
import type { Page } from './records';
import { failureCode } from './screen-rules';

export interface PagedList<T> {
  paged: Paged<T>;
  loading: boolean;
  /** The screen's one failure code; screens with other requests share it. */
  error: string | null;
  setError: (code: string | null) => void;
  /**
   * The first page without a cursor (replacing the list), else the page of the
   * cursor (appended). Gives the page once it is shown; null when it failed or
   * a newer load superseded it.
   */
  load: (cursor: string | null) => Promise<Page<T> | null>;
}

export function usePagedList<T>(
  fetchPage: (cursor: string | null) => Promise<Page<T>>,
): PagedList<T> {
  const [paged, setPaged] = useState<Paged<T>>(EMPTY_PAGED);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(fetchPage);
  latest.current = fetchPage;
  const generation = useRef(0);
  useEffect(() => () => void generation.current++, []);

  const load = useCallback(async (cursor: string | null) => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const page = await latest.current(cursor);
      if (mine !== generation.current) return null;
      setPaged((shown) => applyPage(shown, page, cursor));
      return page;
    } catch (failure) {
      if (mine === generation.current) {
        setError(failureCode(failure));
        setPaged((shown) => afterFailure(shown, cursor));
      }
      return null;
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  return { paged, loading, error, setError, load };
}
