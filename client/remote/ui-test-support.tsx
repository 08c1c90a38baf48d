// Builders for the remote-session screens' component tests: the real providers
// around a page, remote services whose answers the test gives, and a session
// handle that records what the screen sends it.
import { act, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { AuthProvider, useAuth, type AuthValue } from '../account/auth';
import type { AuthClient } from '../account/clients';
import { deferred, fakeAuthClient, sessionWith, TENANT_A } from '../account/test-support';
import { ToastProvider } from '../core/components';
import { CATALOGS, I18nProvider } from '../core/i18n';
import type { Locale } from '../core/locales';
import { RouterProvider } from '../core/router';
import type { SessionEndReason } from './errors';
import type {
  ClipboardResult,
  ControlMessage,
  SessionOutcome,
  SessionStats,
  UiCallbacks,
} from './orchestrator-ports';
import type { SessionOrchestrator } from './orchestrator';
import type { StartedSession } from './orchestrator-start';
import { RemoteProvider, useRemote, type RemoteValue } from './remote-provider';
import type { HostSessionRequest } from './session-api';
import type { Support } from './services';
import type { SessionServices } from './session-store';

export { deferred };

/** A session handle that records every call; `stats` answers what the test sets. */
export class FakeSession {
  readonly inputs: ControlMessage[] = [];
  readonly clipboards: string[] = [];
  /** What the next clipboard call answers. */
  clipboardResult: ClipboardResult = 'sent';
  ends = 0;
  abandons = 0;
  statsAsked = 0;
  nextStats: SessionStats | undefined;
  readonly done = deferred<SessionOutcome>();

  input(message: ControlMessage): void {
    this.inputs.push(message);
  }
  async clipboard(text: string): Promise<ClipboardResult> {
    this.clipboards.push(text);
    return this.clipboardResult;
  }
  end(): void {
    this.ends++;
  }
  async stats(): Promise<SessionStats | undefined> {
    this.statsAsked++;
    return this.nextStats;
  }
  finish(reason: SessionEndReason = { kind: 'local', reason: 'ended_by_operator' }): void {
    this.done.resolve({ reason, wasActive: true });
  }
  finishWith(outcome: SessionOutcome): void {
    this.done.resolve(outcome);
  }
}

export const SESSION_LABEL = 'c2Vzc2FvLWRlLXRlc3RlMQ';

export function startedWith(
  session: FakeSession,
  permissions = ['clipboard', 'keyboard', 'mouse', 'view'],
  label = SESSION_LABEL,
): StartedSession {
  return {
    sessionId: new Uint8Array(16),
    sessionLabel: label,
    session: session as unknown as SessionOrchestrator,
    permissions,
    done: session.done.promise,
    abandon: () => void session.abandons++,
  };
}

interface Start {
  token: () => string | undefined;
  request: HostSessionRequest;
  ui: UiCallbacks;
  resolve: (started: StartedSession) => void;
  reject: (failure: unknown) => void;
}

/** Remote services whose support answers and starts the test settles one by one. */
export function fakeServices() {
  const supports: { resolve: (s: Support) => void; reject: (e: unknown) => void }[] = [];
  const starts: Start[] = [];
  const services: SessionServices = {
    support: () => {
      const answer = deferred<Support>();
      supports.push(answer);
      return answer.promise;
    },
    connect: (token, request, ui) => {
      const result = deferred<StartedSession>();
      starts.push({ token, request, ui, resolve: result.resolve, reject: result.reject });
      return result.promise;
    },
  };
  return { services, supports, starts };
}

export const DEVICE_LABEL = `${'d'.repeat(21)}w`;

/**
 * `page` inside the real providers, not yet signed in. `remote()` and `auth()`
 * read the latest values; `signIn` and `signOut` go through the real AuthProvider.
 */
export function renderRemote(
  page: ComponentChildren,
  services: SessionServices,
  locale: Locale = 'pt-BR',
) {
  const authClient = fakeAuthClient();
  let auth!: AuthValue;
  let remote!: RemoteValue;
  const Capture = () => {
    auth = useAuth();
    remote = useRemote();
    return null;
  };
  const view = render(
    <I18nProvider catalogs={CATALOGS} locale={locale}>
      <ToastProvider closeLabel="Fechar" regionLabel="Notificações">
        <AuthProvider client={authClient as unknown as AuthClient}>
          <RemoteProvider services={services}>
            <RouterProvider>
              <Capture />
              {page}
            </RouterProvider>
          </RemoteProvider>
        </AuthProvider>
      </ToastProvider>
    </I18nProvider>,
  );
  const signIn = async () => {
    const session = sessionWith({ tenant_id: TENANT_A });
    authClient.login.mockResolvedValueOnce(session);
    await act(async () => void (await auth.login('ana@exemplo.com.br', 'segredo')));
    return session.access_token;
  };
  const signOut = async () => act(() => auth.logout());
  /** The sign-in moves to `tenantId` through a renewal, as choosing an account does. */
  const selectTenant = async (tenantId: string) => {
    authClient.renew.mockResolvedValueOnce(sessionWith({ tenant_id: tenantId }));
    await act(async () => auth.selectTenant(tenantId));
  };
  return { view, signIn, signOut, selectTenant, auth: () => auth, remote: () => remote };
}

/** Lets pending promise chains and the renders they cause run. */
export const settle = () => act(async () => {});
