// The lab build's desktop window signs in as a person would: typed e-mail,
// password and current code. This crosses the host's interception and policy,
// its trust of the lab certificate and the lab's CORS together.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ORIGIN, ROOT, seedLocalStorage } from './harness';
import { control, currentCode, startLab, users, type Lab } from './lab';
import {
  closeAll,
  closeWindow,
  openHost,
  signInThroughWindow,
  sleep,
  typeInto,
  waitForText,
  x,
} from './x11';

const HOST = resolve(ROOT, 'build-lab/host/vorna-desk');
const APP_ID: string = JSON.parse(
  readFileSync(resolve(ROOT, 'build-lab/client-settings.json'), 'utf8'),
).applicationId;

let lab: Lab;
let dataHome: string;

beforeAll(async () => {
  lab = await startLab();
  dataHome = mkdtempSync(join(tmpdir(), 'vd-window-lab-'));
});
beforeEach(async () => {
  await control('/reset', {});
});
afterAll(async () => {
  await lab?.stop();
  rmSync(dataHome, { recursive: true, force: true });
});

const lines = (text: string) => text.split('\n').filter((line) => line.trim() !== '');

describe('lab build window', () => {
  it('signs in with password and code through the real window', async () => {
    const user = (await users()).find((u) => u.mfa)!;
    const { run, win } = await openHost(HOST, dataHome);
    await sleep(1500);
    await typeInto(win, user.email); // the heading has the focus; Tab reaches the e-mail field
    await typeInto(win, user.password);
    x('xdotool', 'key', '--window', win, 'Return');
    await sleep(1500);
    await typeInto(win, await currentCode(user.email));
    x('xdotool', 'key', '--window', win, 'Return');
    // Signed in, on the demo account's devices page with its seeded devices.
    const text = await waitForText(win, /Recepção[\s\S]*Caixa Três/);
    x('import', '-window', 'root', resolve(ROOT, 'build-lab/e2e-window-signed-in.png'));
    expect((await closeWindow(win, run)).code).toBe(0);

    expect(text).toContain(user.email);
    expect(text).toMatch(/Sair|Sign out|Cerrar sesión/);
    expect(text).toMatch(/Recepção[\s\S]*Caixa Três/);
    const log = (await control('/log')) as { method: string; path: string; origin: string }[];
    const posts = log.filter((l) => l.method === 'POST').map((l) => `${l.path} ${l.origin}`);
    // The sign-in's one customer account is selected at once, by a renewal that names it.
    expect(posts).toEqual([
      `/v1/auth/login ${ORIGIN}`,
      `/v1/auth/mfa/verifications ${ORIGIN}`,
      `/v1/auth/tokens/renewals ${ORIGIN}`,
    ]);
  });

  it('signs in with several customer accounts, lists them in the chooser and opens the one chosen', async () => {
    const user = (await users()).find((u) => u.email === 'varios@lab.vorna.test')!;
    // A profile of its own, in the language of the texts below.
    const home = join(dataHome, 'chooser');
    await seedLocalStorage(join(home, APP_ID), { 'vd-locale': 'pt-BR' });
    const { run, win } = await openHost(HOST, home);
    await signInThroughWindow(win, user, () => currentCode(user.email));
    const chooser = lines(await waitForText(win, /Entrar em Comércio Suspenso/));
    // The chooser's heading has the focus: two Tabs reach the second row's button.
    x('xdotool', 'key', '--window', win, 'Tab', 'Tab', 'Return');
    // Wait for the chosen account's devices too: the page shows before its list arrives.
    const landed = lines(await waitForText(win, /\nContratante selecionado\n[\s\S]*Recepção/));
    x('import', '-window', 'root', resolve(ROOT, 'build-lab/e2e-window-chooser.png'));
    expect((await closeWindow(win, run)).code).toBe(0);

    const heading = chooser.indexOf('Escolha o contratante');
    expect(chooser).toContain('Sem contratante selecionado');
    expect(chooser.slice(heading + 2)).toEqual([
      ...[
        'Oficina Exemplo Ltda',
        'Administrador · Pessoa jurídica',
        'Entrar em Oficina Exemplo Ltda',
      ],
      ...['Ana Souza', 'Gestor · Pessoa física', 'Entrar em Ana Souza'],
      ...[
        'Comércio Suspenso S.A.',
        'Técnico · Pessoa jurídica · Suspenso',
        'Entrar em Comércio Suspenso S.A.',
      ],
    ]);
    expect(landed).not.toContain('Escolha o contratante');
    // The devices page of the account chosen: its seeded devices, none of the other's.
    const page = landed.slice(landed.indexOf('Configurações') + 1);
    expect(page.slice(0, 4)).toEqual([
      'Dispositivos',
      'Buscar dispositivo',
      'Nome, sistema ou identificador',
      'Adicionar dispositivo',
    ]);
    expect(page).toContain('Recepção');
    expect(page).not.toContain('Oficina Bancada 1');
    const log = (await control('/log')) as { method: string; path: string }[];
    // The list once, then one selection: the renewal that names the chosen account.
    const calls = log.filter((l) => l.method !== 'OPTIONS' && l.path.startsWith('/v1/auth/'));
    expect(calls.map((l) => `${l.method} ${l.path}`)).toEqual([
      'POST /v1/auth/login',
      'POST /v1/auth/mfa/verifications',
      'GET /v1/auth/contratantes',
      'POST /v1/auth/tokens/renewals',
    ]);
  });

  it('keeps the developer tools, which the production build withholds', async () => {
    // A profile of its own: the previous browser may still be letting go of the other one.
    const { run, win } = await openHost(HOST, join(dataHome, 'devtools'));
    await sleep(1000);
    x('xdotool', 'windowfocus', '--sync', win);
    x('xdotool', 'key', '--window', win, 'F12');
    let opened = false;
    for (let i = 0; i < 40 && !opened; i++) {
      await sleep(250);
      try {
        opened = x('xdotool', 'search', '--name', 'DevTools').trim() !== '';
      } catch {
        // not yet
      }
    }
    expect(await closeAll(run)).toBe(0);
    expect(opened).toBe(true);
  });
});
