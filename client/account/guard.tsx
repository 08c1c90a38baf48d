// Route guard of the signed-in pages: while not signed in it shows nothing and
// sends the user to sign-in, remembering path and query as `next`; signed in,
// the page stands inside the customer-account gate.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { useRouter } from '../core/router';
import { useAuth } from './auth';
import { TenantGate } from './tenant-gate';

export function loginAddress(pathname: string, search: string): string {
  return `/login?next=${encodeURIComponent(pathname + search)}`;
}

export function RouteGuard({ children }: { children: ComponentChildren }) {
  const { status } = useAuth();
  const { location, navigate } = useRouter();
  const signedIn = status === 'authenticated';
  useEffect(() => {
    if (!signedIn) navigate(loginAddress(location.pathname, location.search), { replace: true });
  }, [signedIn, location.pathname, location.search]);
  return signedIn ? <TenantGate>{children}</TenantGate> : null;
}
