// The real client pages of a lab build against the harness's agent: one
// browser per file, a page signed in to the lab's demo account per test, the
// connect dialog driven as an operator would, and what the session page showed
// recorded from the page itself (every status with its text and whether the
// picture was hidden, the decoded frames, the peer connections made).
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, expect } from 'vitest';
import { ROOT, launchBrowser, newContext, startServer, type Server } from '../harness';
import { control, labFlags, startLab, type Lab } from '../lab';
import { labUser, signIn } from '../lab-pages';
import { agentControl } from './agent-display';
import { explained, recordPeers } from './media-report';

export const ADMIN = 'tecnica@lab.vorna.test';
export const ALL = ['clipboard', 'keyboard', 'mouse', 'view'];
export const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
export const poll = (fn: () => unknown, timeout = 20_000) =>
  expect.poll(fn, { timeout, interval: 100 });

interface Device {
  id: string;
  name: string;
  access_modes: string[];
}
const devices = (): Device[] => JSON.parse(process.env.VORNA_DEVICES ?? '[]');
/** The lab device the agent serves with the access mode, by name. */
export function agentDevice(mode: 'supervised' | 'unattended'): Device {
  const all = devices();
  const found =
    mode === 'unattended'
      ? all.find((d) => d.access_modes.includes('unattended'))
      : all.find((d) => !d.access_modes.includes('unattended'));
  if (!found) throw new Error(`no ${mode} device in VORNA_DEVICES: run inside scripts/lab-session`);
  return found;
}

/** The timers the lab's signaling starts each session with (seconds). */
export const DEFAULT_TIMING = { reauthorize_every_s: 60, renew_by_s: 90, validity_s: 120 };

/**
 * The harness's lab, the given build's client served at the application origin
 * and one browser for the file; before each test the lab ends what runs and
 * forgets its timers, and the agent accepts every permission at once.
 */
export function useSessionLab(build = 'build-lab') {
  let lab: Lab | undefined;
  let server: Server | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    if (!process.env.VORNA_AGENT_CONTROL) throw new Error('run inside scripts/lab-session');
    lab = await startLab();
    server = await startServer(resolve(ROOT, build, 'host/vorna-desk-serve'));
    browser = await launchBrowser(server.port, labFlags(lab.spki));
  });
  beforeEach(async () => {
    await control('/reset', {});
    await agentControl('/policy', { consent: 'accept', delay_ms: 0, grant: ALL });
  });
  afterAll(async () => {
    await browser?.close();
    server?.stop();
    await lab?.stop();
  });
  return { browser: () => browser! };
}

export interface Seen {
  state: string;
  text: string;
  /** The hidden-image text stood in place of the picture. */
  hidden: boolean;
}

declare global {
  interface Window {
    vdSeen: Seen[];
    vdFrames: number;
    vdFrameSize: { width: number; height: number } | null;
    vdPeers: RTCPeerConnection[];
  }
}

/** Installed before the client's script: records what the session page shows (its peers: recordPeers). */
function recorder() {
  window.vdSeen = [];
  window.vdFrames = 0;
  window.vdFrameSize = null;
  const hooked = new WeakSet<HTMLVideoElement>();
  const look = () => {
    const video = document.querySelector<HTMLVideoElement>('[data-test="remote-video"]');
    if (video && !hooked.has(video)) {
      hooked.add(video);
      const onFrame: VideoFrameRequestCallback = (_now, meta) => {
        window.vdFrames += 1;
        window.vdFrameSize = { width: meta.width, height: meta.height };
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    }
    const status = document.querySelector('[data-test="remote-status"]');
    if (!status) return;
    const seen = {
      state: status.getAttribute('data-state') ?? '',
      text: status.textContent ?? '',
      hidden: document.querySelector('[data-test="remote-video-hidden"]') !== null,
    };
    const last = window.vdSeen.at(-1);
    if (
      !last ||
      last.state !== seen.state ||
      last.text !== seen.text ||
      last.hidden !== seen.hidden
    )
      window.vdSeen.push(seen);
  };
  new MutationObserver(look).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
}

/** A fresh browser context with the devices page signed in and the support check answered. */
export async function devicesPage(browser: Browser): Promise<Page> {
  const context = await newContext(browser);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await context.newPage();
  await page.setViewportSize({ width: 1600, height: 1100 });
  await page.addInitScript(recordPeers);
  await page.addInitScript(recorder);
  await page.goto('http://vorna-desk.localhost/dispositivos');
  await signIn(page, await labUser(ADMIN));
  await page.getByRole('list', { name: 'Dispositivos do contratante' }).waitFor();
  await poll(() => page.locator('[data-test="remote-support"]').count()).toBe(0);
  return page;
}

export interface ConnectChoice {
  permissions?: string[];
  mode?: 'supervised' | 'unattended';
}

const PERMISSION_LABEL: Record<string, string> = {
  view: 'Ver a tela',
  keyboard: 'Teclado',
  mouse: 'Mouse',
  clipboard: 'Área de transferência',
};
const MODE_LABEL = { supervised: /^Supervisionado/, unattended: /^Não supervisionado/ };

/** Opens the connect dialog from the device list, makes the choice and submits it. */
export async function submitConnect(page: Page, deviceName: string, choice: ConnectChoice = {}) {
  await page.getByRole('button', { name: `Conectar a ${deviceName}` }).click();
  const dialog = page.getByRole('dialog', { name: 'Conectar ao dispositivo' });
  await dialog.waitFor();
  const wanted = choice.permissions ?? ALL;
  for (const [name, label] of Object.entries(PERMISSION_LABEL))
    await dialog.getByRole('checkbox', { name: label }).setChecked(wanted.includes(name));
  await dialog.getByRole('radio', { name: MODE_LABEL[choice.mode ?? 'supervised'] }).check();
  await dialog.locator('[data-test="connect-submit"]').click();
  return dialog;
}

/** Connects to the device through the dialog and lands on the session page. */
export async function connect(page: Page, deviceName: string, choice: ConnectChoice = {}) {
  await submitConnect(page, deviceName, choice);
  await page.waitForURL('**/sessao');
}

export const status = (page: Page) => page.locator('[data-test="remote-status"]');
export const seen = (page: Page) => page.evaluate(() => window.vdSeen);
export const seenStates = async (page: Page) => (await seen(page)).map((s) => s.state);
export const frames = (page: Page) => page.evaluate(() => window.vdFrames);

/** Waits for a frame shown after the `since`th; a failure says what the view and its peer had. */
export async function framesAfter(page: Page, since: number): Promise<void> {
  await explained(page, `no frame shown after the ${since}th`, () =>
    poll(() => frames(page)).toBeGreaterThan(since),
  );
}

/** Waits until the status line shows the state with the text. */
export async function statusShows(page: Page, state: string, text: string, timeout = 20_000) {
  await poll(
    async () => ({
      state: await status(page).getAttribute('data-state'),
      text: await status(page).textContent(),
    }),
    timeout,
  ).toEqual({ state, text });
}

export const TEXT = {
  awaiting: 'Aguardando a autorização e o aceite no computador remoto…',
  negotiating: 'Autorização verificada. Estabelecendo a conexão segura…',
  active: 'Conectado.',
  renewing: 'Renovando a autorização…',
  renewingSuspended: 'Renovando a autorização. Entrada e imagem suspensas.',
  reconnecting: 'Reconectando a sinalização…',
  ended: (reason: string) => `Sessão encerrada: ${reason}`,
  hidden: 'A imagem fica oculta sem a permissão de ver a tela ou durante a renovação.',
  blocked: (perm: string) => `Entrada bloqueada: a sessão não tem a permissão “${perm}”.`,
};

/** Connected, with frames of the agent's desktop decoded at its size. */
export async function live(page: Page) {
  await statusShows(page, 'active', TEXT.active);
  await explained(page, 'no frame of the desktop', () =>
    poll(() => page.evaluate(() => window.vdFrameSize)).toEqual({ width: 1280, height: 720 }),
  );
}

/** The agent's pointer where the last pointer message it acted on puts it: ⌊x·W⌋, ⌊y·H⌋. */
export function pointedAt(text: string): { x: number; y: number } {
  const m = JSON.parse(text) as { x: number; y: number };
  return { x: Math.min(Math.floor(m.x * 1280), 1279), y: Math.min(Math.floor(m.y * 720), 719) };
}
