import type { ComponentType } from 'preact';
import { RouteGuard } from '../account/guard';
import { matchRoute } from './paths';
import { useRouter } from './router';
import type { Route } from './routes';

/** Shows the page of the first route matching the address, else `fallback`. */
export function Router({ routes, fallback: Fallback }: { routes: readonly Route[]; fallback: ComponentType }) {
  const { location } = useRouter();
  const route = matchRoute(routes, location.pathname);
  if (!route) return <Fallback />;
  const Page = route.page;
  return route.guarded ? (
    <RouteGuard>
      <Page />
    </RouteGuard>
  ) : (
    <Page />
  );
}
