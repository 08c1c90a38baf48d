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

export const QuickSupportPage = () => <Placeholder titleKey="qs.title" route="/quick-support" />;
export const RemoteSessionPage = () => <Placeholder titleKey="remote.session.title" route="/sessao" />;
