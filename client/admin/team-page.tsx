// The team: members and invitations of the customer account, inviting by
// e-mail with a role, and revoking a pending invitation. The service decides
// who may do what; its refusals show as messages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTenant } from '../account/tenant';
import { Button, DataTable, Field, TextField, type Column } from '../core/components';
import { useI18n } from '../core/i18n';
import { AvailabilityNotice, FailureAlert, StatusLine, useAvailability } from './admin-ui';
import { useFocusLanding } from './focus-landing';
import { ROLES, type Invitation, type Member, type Role } from './records';
import { failureCode } from './screen-rules';
import { displayDateTime } from './when';

const EMAIL_MAX = 254;

export function TeamPage() {
  const { t } = useI18n();
  const notice = useAvailability();
  return (
    <section class="vd-page" data-route="/equipe">
      <h1>{t('team.title')}</h1>
      {notice !== null ? <AvailabilityNotice notice={notice} /> : <Team />}
    </section>
  );
}

function Team() {
  const { t, formatDateTime } = useI18n();
  const { api, tenantId, run } = useTenant();
  const [members, setMembers] = useState<readonly Member[]>([]);
  const [invitations, setInvitations] = useState<readonly Invitation[]>([]);
  const [error, setError] = useState<string | null>(null);
  // The address of the last invitation sent, for the success notice.
  const [invited, setInvited] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<Role>('tecnico');
  const [busy, setBusy] = useState(false);
  const [revoking, setRevoking] = useState<string | null>(null);
  // Until the first answer an empty table says it is loading, not that there is nobody.
  const [loaded, setLoaded] = useState(false);
  // Bumped by every load and when the page closes: only the latest load's answers count.
  const generation = useRef(0);
  const alive = useRef(true);
  const notice = useRef<HTMLParagraphElement>(null);
  const invitationTable = useRef<HTMLDivElement>(null);
  const land = useFocusLanding();
  useEffect(
    () => () => {
      generation.current++;
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    const mine = ++generation.current;
    setError(null);
    const [people, invites] = await Promise.allSettled([
      run((token, id) => api.listMembers(token, id)),
      run((token, id) => api.listInvitations(token, id)),
    ]);
    if (mine !== generation.current) return;
    setLoaded(true);
    if (people.status === 'rejected') setError(failureCode(people.reason));
    else if (invites.status === 'rejected') setError(failureCode(invites.reason));
    else {
      setMembers(people.value.items);
      setInvitations(invites.value.items);
    }
  };

  useEffect(() => void load(), [tenantId]);

  // The send button is disabled while busy, which drops the focus: the notice
  // takes it after a success, the button again after a refusal.
  const invite = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const button = (event.currentTarget as HTMLFormElement).querySelector('[type="submit"]');
    setBusy(true);
    setError(null);
    setInvited(null);
    const address = email.trim();
    let sent = false;
    try {
      await run((token, id) => api.invite(token, id, { email: address, perfil: role }));
      if (!alive.current) return;
      sent = true;
      setInvited(address);
      setEmail('');
      void load();
    } catch (failure) {
      if (alive.current) setError(failureCode(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
    if (alive.current && button !== null) land(button, () => [sent ? notice.current : button]);
  };

  // The revoke button goes with the reload: the focus moves to the invitation's
  // row, which stays listed as revoked (or to the table when the row is gone).
  const revoke = async (invitation: Invitation, button: HTMLButtonElement) => {
    setError(null);
    setRevoking(invitation.invitation_id);
    let revoked = false;
    try {
      await run((token, id) => api.revokeInvitation(token, id, invitation.invitation_id));
      if (!alive.current) return;
      revoked = true;
    } catch (failure) {
      if (alive.current) setError(failureCode(failure));
    } finally {
      if (alive.current) setRevoking(null);
    }
    if (revoked) await load();
    if (!alive.current) return;
    land(button, () => {
      if (!revoked) return [button];
      const box = invitationTable.current;
      const row = [...(box?.querySelectorAll<HTMLElement>('tr[data-key]') ?? [])].find(
        (tr) => tr.dataset.key === invitation.invitation_id,
      );
      return [row?.querySelector('th[scope="row"]'), box?.querySelector('table')];
    });
  };

  const memberColumns: Column<Member>[] = [
    {
      key: 'email',
      header: t('team.col.email'),
      rowHeader: true,
      render: (m) => (typeof m.nome === 'string' && m.nome !== '' ? m.nome : m.email),
    },
    { key: 'profile', header: t('team.col.profile'), render: (m) => t(`profile.${m.perfil}`) },
    { key: 'state', header: t('team.col.state'), render: (m) => t(`state.${m.estado}`) },
    {
      key: 'mfa',
      header: t('team.col.mfa'),
      render: (m) => t(m.mfa_ativo === true ? 'team.mfa.yes' : 'team.mfa.no'),
    },
  ];
  const invitationColumns: Column<Invitation>[] = [
    { key: 'email', header: t('team.col.email'), rowHeader: true, render: (i) => i.email },
    { key: 'profile', header: t('team.col.profile'), render: (i) => t(`profile.${i.perfil}`) },
    { key: 'state', header: t('team.col.state'), render: (i) => t(`invite.${i.estado}`) },
    {
      key: 'expires',
      header: t('team.col.expires'),
      render: (i) => displayDateTime(formatDateTime, i.expira_em),
    },
    {
      key: 'actions',
      header: t('tenant.devices.col.actions'),
      render: (i) =>
        i.estado === 'pendente' && (
          <Button
            variant="secondary"
            busy={revoking === i.invitation_id}
            onClick={(event) => void revoke(i, event.currentTarget)}
          >
            {t('team.revoke', { email: i.email })}
          </Button>
        ),
    },
  ];

  return (
    <>
      <FailureAlert code={error} prefix="team.err" />
      {invited !== null && (
        <StatusLine success ref={notice}>
          {t('team.invited', { email: invited })}
        </StatusLine>
      )}
      <DataTable
        caption={t('team.members')}
        columns={memberColumns}
        rows={members}
        rowKey={(m) => m.member_id}
        empty={t(loaded ? 'team.empty' : 'tenant.loading')}
      />
      <div ref={invitationTable}>
        <DataTable
          focusable
          caption={t('team.invitations')}
          columns={invitationColumns}
          rows={invitations}
          rowKey={(i) => i.invitation_id}
          empty={t(loaded ? 'team.inviteEmpty' : 'tenant.loading')}
        />
      </div>
      <form noValidate onSubmit={invite} class="vd-invite">
        <h2>{t('team.inviteTitle')}</h2>
        <TextField
          label={t('team.emailLabel')}
          type="email"
          name="email"
          autocomplete="off"
          maxLength={EMAIL_MAX}
          required
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        <Field
          label={t('team.profileLabel')}
          control={(wiring) => (
            <select
              {...wiring}
              class="vd-select"
              name="perfil"
              value={role}
              onChange={(e) => setRole(e.currentTarget.value as Role)}
            >
              {ROLES.map((option) => (
                <option key={option} value={option}>
                  {t(`profile.${option}`)}
                </option>
              ))}
            </select>
          )}
        />
        <Button type="submit" busy={busy}>
          {t('team.invite')}
        </Button>
      </form>
    </>
  );
}
