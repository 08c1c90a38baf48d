// Account-side service clients, created once at start-up with the client options.
import type { ClientOptions } from '../core/config';

export class AuthClient {
  constructor(readonly options: ClientOptions) {}
}

export class AccountClient {
  constructor(readonly options: ClientOptions) {}
}
