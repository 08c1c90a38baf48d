// Pages whose content comes with later work: each shows its heading so the
// route can be seen and tested.
import { useI18n } from './i18n';

function Placeholder({ titleKey, route }: { titleKey: string; route: string }) {
  const { t } = useI18n();
  return (
    <section class="vd-page" data-route={route}>
      <h1>{t(titleKey)}</h1>
    </section>
  );
}

export const PairingPage = () => <Placeholder titleKey="pair.title" route="/dispositivos/parear" />;
export const DevicesPage = () => <Placeholder titleKey="page.devices.title" route="/dispositivos" />;
export const QuickSupportPage = () => <Placeholder titleKey="qs.title" route="/quick-support" />;
export const SessionsPage = () => <Placeholder titleKey="page.sessions.title" route="/sessoes" />;
export const RemoteSessionPage = () => <Placeholder titleKey="remote.session.title" route="/sessao" />;
export const TeamPage = () => <Placeholder titleKey="team.title" route="/equipe" />;
