// Entry point of remote sessions, created once with the remote-session configuration.
import type { RemoteConfig } from '../core/config';

export type Unavailable = 'config';

export class RemoteServices {
  constructor(readonly config: RemoteConfig) {}

  /** Why remote sessions cannot start, or null when they may. */
  unavailable(): Unavailable | null {
    return this.config.apiOrigin === undefined || this.config.authzRoot === undefined ? 'config' : null;
  }
}
