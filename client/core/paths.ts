// Pure rules of the router: which addresses are safe targets, and how an
// address is matched against the route table.

// Any http origin serves as the base: a target keeps it only when it is a path.
const BASE = new URL('http://vorna-desk.localhost/');

// The URL parser drops tabs and newlines and reads backslashes as slashes, so
// "/\t/evil.example" would resolve to another origin.
const CONTROL_OR_BACKSLASH = /[\u0000-\u001f\u007f\\]/;

/** A target is used only when it stays inside this client; otherwise `fallback`. */
export function safeInternalPath(target: string | null | undefined, fallback = '/'): string {
  if (!target || !target.startsWith('/') || target.startsWith('//') || CONTROL_OR_BACKSLASH.test(target)) {
    return fallback;
  }
  let resolved: URL;
  try {
    resolved = new URL(target, BASE);
  } catch {
    return fallback;
  }
  return resolved.origin === BASE.origin ? target : fallback;
}

/**
 * Every trailing "/" goes when the path is longer than one character. (The host's
 * asset lookup removes only one: the two rules serve different ends.)
 */
export function normalizePath(pathname: string): string {
  if (pathname.length <= 1) return pathname;
  const trimmed = pathname.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

/** The first route whose path equals the normalized address; the query never counts. */
export function matchRoute<R extends { path: string }>(routes: readonly R[], pathname: string): R | undefined {
  const path = normalizePath(pathname);
  return routes.find((route) => route.path === path);
}

/** Marking compares the address unchanged; the root counts as /dispositivos. */
export function isCurrentEntry(entryPath: string, pathname: string): boolean {
  return entryPath === (pathname === '/' ? '/dispositivos' : pathname);
}
