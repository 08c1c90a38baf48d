// Customer-account API client. Without an https API origin it is not configured.
import type { FetchFn } from '../account/api/json-requester';
import type { Locale } from '../core/locales';
import { readConfirmation, readItems, readLookup, readPage } from './answers';
import { path, withQuery } from './query';
import type {
  Device,
  Invitation,
  InvitationRecord,
  ItemList,
  Member,
  Page,
  PairingConfirmation,
  PairingLookup,
  PairingRecord,
  SessionQuery,
  SessionRecord,
} from './records';
import { TenantApiError, tenantTransport, type TenantRequest } from './tenant-transport';

export class TenantApi {
  readonly request: TenantRequest;

  constructor(
    readonly apiOrigin: string | undefined,
    readonly locale: () => Locale,
    fetchFn?: FetchFn,
  ) {
    this.request = tenantTransport(apiOrigin, locale, fetchFn);
  }

  get configured(): boolean {
    return this.apiOrigin !== undefined;
  }

  get available(): boolean {
    return this.configured;
  }

  // The path is built only once the API is known to be there, so that an
  // unconfigured client answers `indisponivel` whatever the identifiers.
  private async send(method: string, target: () => string, token: string, body?: unknown) {
    if (!this.available) throw new TenantApiError(503, 'indisponivel');
    return this.request(method, target(), token, body);
  }

  async listDevices(
    token: string,
    tenantId: string,
    cursor?: string | null,
  ): Promise<Page<Device>> {
    const target = () => withQuery(path`/v1/tenants/${tenantId}/devices`, { cursor });
    return readPage<Device>(await this.send('GET', target, token));
  }

  async lookupPairing(token: string, tenantId: string, code: string): Promise<PairingLookup> {
    const target = () => path`/v1/tenants/${tenantId}/pairing-lookups`;
    return readLookup(await this.send('POST', target, token, { code }));
  }

  async confirmPairing(
    token: string,
    tenantId: string,
    record: PairingRecord,
  ): Promise<PairingConfirmation> {
    const target = () => path`/v1/tenants/${tenantId}/pairing-confirmations`;
    return readConfirmation(await this.send('POST', target, token, record));
  }

  /** Offered for completeness; no screen revokes devices. */
  async revokeDevice(token: string, tenantId: string, deviceId: string): Promise<void> {
    const target = () => path`/v1/tenants/${tenantId}/devices/${deviceId}/revocation`;
    await this.send('POST', target, token, { motivo: 'desativado' });
  }

  async listMembers(token: string, tenantId: string): Promise<ItemList<Member>> {
    return readItems<Member>(
      await this.send('GET', () => path`/v1/tenants/${tenantId}/members`, token),
    );
  }

  async listInvitations(token: string, tenantId: string): Promise<ItemList<Invitation>> {
    const target = () => path`/v1/tenants/${tenantId}/invitations`;
    return readItems<Invitation>(await this.send('GET', target, token));
  }

  async invite(token: string, tenantId: string, record: InvitationRecord): Promise<void> {
    await this.send('POST', () => path`/v1/tenants/${tenantId}/invitations`, token, record);
  }

  async revokeInvitation(token: string, tenantId: string, invitationId: string): Promise<void> {
    const target = () => path`/v1/tenants/${tenantId}/invitations/${invitationId}`;
    await this.send('DELETE', target, token);
  }

  async listSessions(
    token: string,
    tenantId: string,
    query: SessionQuery = {},
  ): Promise<Page<SessionRecord>> {
    const target = () =>
      withQuery(path`/v1/tenants/${tenantId}/sessions`, {
        ativas: query.ativas ? 'true' : undefined,
        cursor: query.cursor,
      });
    return readPage<SessionRecord>(await this.send('GET', target, token));
  }

  async terminateSession(token: string, tenantId: string, sessionId: string): Promise<void> {
    const target = () => path`/v1/tenants/${tenantId}/sessions/${sessionId}/termination`;
    await this.send('POST', target, token, {});
  }

  /** Exchanges a current second-factor code for an elevated access token. */
  async stepUp(token: string, code: string): Promise<string> {
    const answer = await this.request('POST', '/v1/auth/step-up', token, {
      method: 'totp',
      proof: code,
    });
    const elevated = (answer as { access_token?: unknown } | null | undefined)?.access_token;
    if (typeof elevated !== 'string') throw new TenantApiError(502, 'erro');
    return elevated;
  }
}
