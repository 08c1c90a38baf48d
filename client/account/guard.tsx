// Route guard of the signed-in pages. Sign-in and the customer-account gate
// plug in here; until they exist it lets every page through.
import type { ComponentChildren } from 'preact';

export function RouteGuard({ children }: { children: ComponentChildren }) {
  return <>{children}</>;
}
