#!/usr/bin/env node
// A remote session through the real client pages of the lab build, against the
// harness's agent, printing only (run by hand after scripts/build):
//   scripts/lab-session -- node e2e/bench/session.mjs [RUNS] [RENEWALS]
// 1. The click on the connect dialog's "Conectar" to the first decoded frame,
//    beside the same browser and agent with no client around the connection:
//    the minimal operator page (e2e/remote/operator.ts), whose offer to first
//    frame is the bare WebRTC part (the agent has no way to skip its own
//    checks, so the lab still relays the offer, answer and candidates, and the
//    agent still signs its context). Its session request to first frame shows
//    what the protocol's steps before the offer cost without the client.
// 2. Renewal: the reauthorization_required frame reaching the page to the
//    session page's status back at active, each renewal asked for through the
//    lab's control port.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '../..');
const RUNS = Number(process.argv[2] ?? 7);
const RENEWALS = Number(process.argv[3] ?? 10);
const LAB = process.env.VORNA_LAB_CONTROL;
const AGENT = process.env.VORNA_AGENT_CONTROL;
if (!LAB || !AGENT) {
  console.error('run inside the harness: scripts/lab-session -- node e2e/bench/session.mjs');
  process.exit(2);
}
const API = 'https://api.lab.localhost:8443';
const ORIGIN = 'http://vorna-desk.localhost';
const TENANT = 'EBESExQVFhcYGRobHB0eHw';
const EMAIL = 'tecnica@lab.vorna.test';
const ALL = ['clipboard', 'keyboard', 'mouse', 'view'];
const device = JSON.parse(process.env.VORNA_DEVICES ?? '[]').find(
  (d) => !d.access_modes.includes('unattended'),
);

const call = async (base, path, body) => {
  const res = await fetch(
    base + path,
    body === undefined
      ? {}
      : {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        },
  );
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.status === 204 ? undefined : res.json();
};
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
async function until(what, fn, timeout = 30_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(20)) {
    const v = await fn();
    if (v) return v;
  }
  throw new Error(`timed out waiting for ${what}`);
}
const user = (await call(LAB, '/users')).find((u) => u.email === EMAIL);
const code = async () => (await call(LAB, `/totp?email=${encodeURIComponent(EMAIL)}`)).code;

const bundled = await build({
  configFile: false,
  logLevel: 'silent',
  build: {
    write: false,
    minify: true,
    lib: {
      entry: resolve(ROOT, 'e2e/remote/operator-entry.ts'),
      formats: ['iife'],
      name: 'VdOperator',
    },
  },
});
const bundle = (Array.isArray(bundled) ? bundled[0] : bundled).output.find(
  (o) => o.type === 'chunk',
).code;

const serve = spawn(resolve(ROOT, 'build-lab/host/vorna-desk-serve'), ['0'], {
  stdio: ['ignore', 'pipe', 'ignore'],
});
const port = Number(
  /:(\d+)$/.exec(
    await new Promise((ok) => createInterface({ input: serve.stdout }).once('line', ok)),
  )[1],
);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${port}`,
    `--ignore-certificate-errors-spki-list=${process.env.VORNA_LAB_SPKI}`,
    '--disable-features=LocalNetworkAccessChecks',
  ],
});

/** Installed before the client's script: times on the page's clock of what the bench waits for. */
function marks() {
  window.vdBench = { click: undefined, frame: undefined, reauth: [], states: [], frames: [] };
  const typeOf = (data) => (typeof data === 'string' ? /"type":"([a-z_]+)"/.exec(data)?.[1] : 'binary');
  document.addEventListener(
    'click',
    (e) => {
      if (e.target instanceof Element && e.target.closest('[data-test="connect-submit"]'))
        window.vdBench.click ??= e.timeStamp;
    },
    true,
  );
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => window.vdBench.frames.push(['open', performance.now()]));
      this.addEventListener('message', (e) => {
        window.vdBench.frames.push([`← ${typeOf(e.data)}`, performance.now()]);
        if (typeof e.data === 'string' && e.data.includes('"type":"reauthorization_required"'))
          window.vdBench.reauth.push(performance.now());
      });
    }
    send(data) {
      window.vdBench.frames.push([`→ ${typeOf(data)}`, performance.now()]);
      super.send(data);
    }
  };
  new MutationObserver(() => {
    // Each video element the page puts up, until one shows a frame.
    const video = document.querySelector('[data-test="remote-video"]');
    if (video && !video.vdHooked && window.vdBench.frame === undefined) {
      video.vdHooked = true;
      video.requestVideoFrameCallback(() => (window.vdBench.frame ??= performance.now()));
    }
    const state = document.querySelector('[data-test="remote-status"]')?.getAttribute('data-state');
    if (state && state !== window.vdBench.states.at(-1)?.state)
      window.vdBench.states.push({ state, at: performance.now() });
  }).observe(document, { subtree: true, childList: true, attributes: true });
}

async function fresh() {
  await call(LAB, '/reset', {});
  await call(AGENT, '/policy', { consent: 'accept', delay_ms: 0, grant: ALL });
  const context = await browser.newContext({ locale: 'pt-BR' });
  return context.newPage();
}

/** The session page's connect, click to first frame; the page stays open. */
async function throughClient() {
  const page = await fresh();
  await page.addInitScript(marks);
  await page.goto(`${ORIGIN}/dispositivos`);
  await page.getByLabel(/^E-mail/).fill(user.email);
  await page.getByLabel(/^Senha/).fill(user.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await page.getByLabel(/^Código de verificação/).fill(await code());
  await page.getByRole('button', { name: 'Verificar' }).click();
  await page.getByRole('button', { name: `Conectar a ${device.name}` }).click();
  const dialog = page.getByRole('dialog', { name: 'Conectar ao dispositivo' });
  await dialog.waitFor();
  // The dialog opens with every permission and supervised access chosen.
  await dialog.locator('[data-test="connect-submit"]').click();
  const { click, frame } = await until('the first frame', () =>
    page.evaluate(() => window.vdBench.frame !== undefined && window.vdBench),
  ).catch(async (e) => {
    const status = await page
      .locator('[data-test="remote-status"]')
      .textContent()
      .catch(() => null);
    throw new Error(
      `${e.message}; the page saw ${JSON.stringify(await page.evaluate(() => window.vdBench))}, status ${status}`,
    );
  });
  // Where the time went: signaling frames and requests, from the click on.
  const timeline = await page.evaluate((click) => {
    const at = (t) => Math.round(t - click);
    const requests = performance
      .getEntriesByType('resource')
      .filter((e) => e.startTime >= click)
      .map((e) => [`${new URL(e.name).pathname} ${at(e.startTime)}…`, e.responseEnd]);
    return [...requests, ...window.vdBench.frames.filter(([, t]) => t >= click)]
      .sort((a, b) => a[1] - b[1])
      .map(([what, t]) => `${at(t)} ${what}`);
  }, click);
  return { page, ms: frame - click, timeline: [...timeline, `${Math.round(frame - click)} first frame`] };
}

/** The minimal operator: session request to first frame, and offer to first frame. */
async function bare() {
  const page = await fresh();
  await page.goto(`${ORIGIN}/login`);
  await page.evaluate(bundle);
  const marks = await page.evaluate(
    async ({ api, email, password, code, tenant, device, permissions }) => {
      const post = async (path, body, bearer) =>
        (
          await fetch(api + path, {
            method: 'POST',
            headers: {
              'Content-Type': 'application/json',
              ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}),
            },
            body: JSON.stringify(body),
          })
        ).json();
      const challenge = await post('/v1/auth/login', { email, password });
      const tokens = await post('/v1/auth/mfa/verifications', {
        mfa_challenge_id: challenge.mfa_challenge_id,
        method: 'totp',
        proof: code,
      });
      const token = (
        await post('/v1/auth/tokens/renewals', { tenant_id: tenant }, tokens.refresh_token)
      ).access_token;
      window.vdOp = new VdOperator.OperatorSession({ api, token, deviceId: device, permissions });
      await window.vdOp.start();
      while (window.vdOp.marks.frame === undefined) await new Promise((ok) => setTimeout(ok, 10));
      return window.vdOp.marks;
    },
    {
      api: API,
      email: user.email,
      password: user.password,
      code: await code(),
      tenant: TENANT,
      device: device.id,
      permissions: ALL,
    },
  );
  await page.context().close();
  return {
    request: marks.frame - marks.request,
    webrtc: marks.frame - marks.offer,
    steps: [marks.up - marks.request, marks.authorization - marks.up, marks.offer - marks.authorization],
  };
}

const client = [];
const timelines = [];
const straight = [];
const before = []; // per run: to signaling up, to the authorization, to the offer
const webrtc = [];
// Alternated, so that the machine's load falls on both alike.
for (let i = 0; i < RUNS; i++) {
  const run = await throughClient();
  client.push(run.ms);
  timelines.push(run);
  await run.page.context().close();
  const b = await bare();
  straight.push(b.request);
  webrtc.push(b.webrtc);
  before.push(b.steps);
}

// Renewals on a session of the client, one after the other.
const { page } = await throughClient();
const renewals = [];
for (let i = 0; i < RENEWALS; i++) {
  const before = await page.evaluate(() => ({
    reauth: window.vdBench.reauth.length,
    states: window.vdBench.states.length,
  }));
  await call(LAB, '/signaling/latest/reauthorize', { reason: 'periodic', authorize: true });
  const t = await until('active again', () =>
    page.evaluate((b) => {
      const reauth = window.vdBench.reauth[b.reauth];
      const states = window.vdBench.states.slice(b.states);
      const back = states.findIndex(
        (s, j) => s.state === 'active' && states.slice(0, j).some((x) => x.state === 'renewing'),
      );
      return reauth !== undefined && back >= 0 && states[back].at - reauth;
    }, before),
  ).catch(async (e) => {
    throw new Error(
      `${e.message}; the page saw ${JSON.stringify(await page.evaluate(() => window.vdBench))}`,
    );
  });
  renewals.push(t);
  await sleep(200);
}
await browser.close();
serve.kill();

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(0)} ms`;
console.log(`remote session, ${RUNS} runs each, alternated (medians; all runs in brackets):`);
console.log(
  `  client: click on "Conectar" to the first decoded frame: ${ms(median(client))} [${client.map((v) => v.toFixed(0)).join(', ')}]`,
);
console.log(
  `  minimal operator, session request to the first frame: ${ms(median(straight))} [${straight.map((v) => v.toFixed(0)).join(', ')}]`,
);
console.log(
  `  minimal operator, offer to the first frame (bare WebRTC): ${ms(median(webrtc))} [${webrtc.map((v) => v.toFixed(0)).join(', ')}]`,
);
console.log(
  `  minimal operator, before its offer: to signaling up ${ms(median(before.map((b) => b[0])))}, ` +
    `then to the first authorization ${ms(median(before.map((b) => b[1])))}, ` +
    `then to the offer (relay credentials, offer) ${ms(median(before.map((b) => b[2])))}`,
);
console.log(
  `  ratio client / bare WebRTC: ${(median(client) / median(webrtc)).toFixed(2)}; client / minimal operator: ${(median(client) / median(straight)).toFixed(2)}`,
);
const typical = timelines.find((t) => t.ms === median(client));
console.log(`  the client's median run, ms from the click:\n    ${typical.timeline.join('\n    ')}`);
console.log(
  `renewal, reauthorization_required to active again, ${RENEWALS} renewals: median ${ms(median(renewals))}, worst ${ms(Math.max(...renewals))}`,
);
