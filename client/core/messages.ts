// The texts the foundation needs, per locale. The full catalogs, partial by area,
// replace this table with the localization work.
import type { Locale } from './locales';

type Catalog = Record<string, string>;

const ptBR: Catalog = {
  'nav.devices': 'Dispositivos',
  'nav.quickSupport': 'Quick Support',
  'nav.remote': 'Sessão remota',
  'nav.sessions': 'Sessões',
  'nav.settings': 'Configurações',
  'nav.team': 'Equipe',
  'page.devices.title': 'Dispositivos',
  'page.sessions.title': 'Sessões',
  'page.settings.title': 'Configurações',
  'page.placeholder':
    'Para iniciar um acesso remoto, abra Dispositivos e escolha o computador. Equipe e convites são administrados no console de gestão.',
  'page.session.expires': 'Sessão de login válida até {when}.',
  'notFound.title': 'Página não encontrada',
  'notFound.back': 'Voltar ao painel',
  'shell.navLabel': 'Principal',
  'shell.skip': 'Pular para o conteúdo',
  'shell.title': 'VORNA DESK',
  'auth.login.title': 'Entrar',
  'login.createAccount': 'Ainda não tem conta?',
  'login.createAccountLink': 'Criar conta',
  'signup.title': 'Criar conta',
  'verify.title': 'Confirmação de e-mail',
  'pair.title': 'Parear computador',
  'qs.title': 'Quick Support',
  'remote.session.title': 'Sessão remota',
  'team.title': 'Equipe',
};

const en: Catalog = {
  'nav.devices': 'Devices',
  'nav.quickSupport': 'Quick Support',
  'nav.remote': 'Remote session',
  'nav.sessions': 'Sessions',
  'nav.settings': 'Settings',
  'nav.team': 'Team',
  'page.devices.title': 'Devices',
  'page.sessions.title': 'Sessions',
  'page.settings.title': 'Settings',
  'page.placeholder':
    'To start a remote session, open Devices and choose the computer. The team and invitations are managed in the management console.',
  'page.session.expires': 'Sign-in session valid until {when}.',
  'notFound.title': 'Page not found',
  'notFound.back': 'Back to the dashboard',
  'shell.navLabel': 'Main',
  'shell.skip': 'Skip to content',
  'shell.title': 'VORNA DESK',
  'auth.login.title': 'Sign in',
  'login.createAccount': "Don't have an account?",
  'login.createAccountLink': 'Create account',
  'signup.title': 'Create account',
  'verify.title': 'Email confirmation',
  'pair.title': 'Pair computer',
  'qs.title': 'Quick Support',
  'remote.session.title': 'Remote session',
  'team.title': 'Team',
};

const es: Catalog = {
  'nav.devices': 'Dispositivos',
  'nav.quickSupport': 'Quick Support',
  'nav.remote': 'Sesión remota',
  'nav.sessions': 'Sesiones',
  'nav.settings': 'Configuración',
  'nav.team': 'Equipo',
  'page.devices.title': 'Dispositivos',
  'page.sessions.title': 'Sesiones',
  'page.settings.title': 'Configuración',
  'page.placeholder':
    'Para iniciar un acceso remoto, abre Dispositivos y elige el equipo. El equipo y las invitaciones se administran en la consola de gestión.',
  'page.session.expires': 'Sesión válida hasta {when}.',
  'notFound.title': 'Página no encontrada',
  'notFound.back': 'Volver al panel',
  'shell.navLabel': 'Principal',
  'shell.skip': 'Saltar al contenido',
  'shell.title': 'VORNA DESK',
  'auth.login.title': 'Iniciar sesión',
  'login.createAccount': '¿Aún no tienes cuenta?',
  'login.createAccountLink': 'Crear cuenta',
  'signup.title': 'Crear cuenta',
  'verify.title': 'Confirmación de correo',
  'pair.title': 'Emparejar computadora',
  'qs.title': 'Quick Support',
  'remote.session.title': 'Sesión remota',
  'team.title': 'Equipo',
};

export const CATALOGS: Record<Locale, Catalog> = { 'pt-BR': ptBR, en, es };
