#!/usr/bin/env node
// Signaling in Chromium against the lab (lab build), printing only: the
// operator's handshake from opening the WebSocket to operator_auth_ok beside
// a bare WebSocket open plus one exchange (an agent's hello and its hello_ack)
// on the same server, as medians and their ratio; then the relay latency
// operator → agent (p50, p99) with the stand-in agent in another page.
// Run after scripts/build.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '../..');
const RUNS = Number(process.argv[2] ?? 20);
const MESSAGES = Number(process.argv[3] ?? 500);
const CONTROL = 'http://127.0.0.1:8444';
const API = 'https://api.lab.localhost:8443';
const SUPERVISED = 'NQkLIQNIXUT7uVn3LnL2FA';
const UNATTENDED = 'ImBNRCRsuYq_RqZfBx_Pqw';
const TENANT = 'EBESExQVFhcYGRobHB0eHw';

function start(binary, args) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = new Promise((ok) => createInterface({ input: child.stdout }).once('line', ok));
  return { child, line };
}
const control = async (path, body) =>
  (
    await fetch(CONTROL + path, body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  ).json().catch(() => undefined);

const bundled = await build({
  configFile: false,
  logLevel: 'silent',
  build: { write: false, minify: true, lib: { entry: resolve(ROOT, 'e2e/remote-entry.ts'), formats: ['iife'], name: 'VdRemote' } },
});
const bundle = (Array.isArray(bundled) ? bundled[0] : bundled).output.find((o) => o.type === 'chunk').code;

const lab = start(resolve(ROOT, 'build/lab/vorna-lab'), [
  '--port', '8443', '--control-port', '8444', '--state', resolve(ROOT, 'build-lab/lab-state'),
]);
const { spki } = JSON.parse(await lab.line);
const serve = start(resolve(ROOT, 'build-lab/host/vorna-desk-serve'), ['0']);
const port = Number(/:(\d+)$/.exec(await serve.line)[1]);
await control('/reset', {});
const user = (await control('/users')).find((u) => u.email === 'tecnica@lab.vorna.test');

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${port}`,
    `--ignore-certificate-errors-spki-list=${spki}`,
    '--disable-features=LocalNetworkAccessChecks',
  ],
});
async function page() {
  const p = await (await browser.newContext({ locale: 'pt-BR' })).newPage();
  await p.goto('http://vorna-desk.localhost/login');
  await p.evaluate(bundle);
  return p;
}

const agentPage = await page();
const key = await control(`/devices/${SUPERVISED}/key`);
await agentPage.evaluate(async (o) => {
  window.vdAgent = await VdRemote.StandinAgent.connect(o);
}, { api: API, deviceId: SUPERVISED, seed: key.seed, publicKey: key.public_key });

const op = await page();
const code = (await control(`/totp?email=${encodeURIComponent(user.email)}`)).code;
await op.evaluate(async ({ api, email, password, code, tenant }) => {
  const post = async (path, body, bearer) =>
    (await fetch(api + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) }, body: JSON.stringify(body) })).json();
  const challenge = await post('/v1/auth/login', { email, password });
  const tokens = await post('/v1/auth/mfa/verifications', { mfa_challenge_id: challenge.mfa_challenge_id, method: 'totp', proof: code });
  window.vdToken = (await post('/v1/auth/tokens/renewals', { tenant_id: tenant }, tokens.refresh_token)).access_token;
  window.vdKey = await VdRemote.loadOrCreateOperatorKey(VdRemote.indexedDbKeyStore());
}, { api: API, email: user.email, password: user.password, code, tenant: TENANT });

// One session per run (the grant is single use): the time from the client's creation, which opens
// the WebSocket at once, to its `up` after operator_auth_ok.
const handshakes = [];
for (let i = 0; i < RUNS; i++) {
  handshakes.push(await op.evaluate(async ({ api, device }) => {
    window.vdClient?.shutdown();
    const sessions = new VdRemote.SessionApiClient(api, () => 'pt-BR');
    const identity = { key: window.vdKey, ...VdRemote.readOperatorIdentity(window.vdToken) };
    const s = await sessions.startHostSession(window.vdToken, identity, { deviceId: VdRemote.base64urlDecode(device), permissions: ['view'], accessMode: 'supervised' });
    window.vdSession = VdRemote.base64urlEncode(s.sessionId);
    return new Promise((done) => {
      const t0 = performance.now();
      window.vdClient = new VdRemote.SignalingClient({
        grant: s.signaling,
        auth: { sessionId: s.sessionId, operatorId: identity.operatorId, key: window.vdKey },
        tokenSource: () => sessions.signalingToken(window.vdToken, identity, s.sessionId),
        sink: (e) => e.type === 'up' && done(performance.now() - t0),
      });
    });
  }, { api: API, device: SUPERVISED }));
}

const bare = [];
for (let i = 0; i < RUNS; i++) {
  bare.push(await op.evaluate((url) => new Promise((done) => {
    const t0 = performance.now();
    const ws = new WebSocket(url, ['vorna-desk.f5.v1']);
    ws.onopen = () => ws.send('{"type":"hello","protocol_version":1,"role":"agent"}');
    ws.onmessage = () => {
      done(performance.now() - t0);
      ws.close(1000);
    };
  }), `wss://api.lab.localhost:8443/v1/signaling/devices/${UNATTENDED}`));
}

// Relay: ice_candidate messages from the operator, timed on both pages' shared wall clock.
await op.evaluate(async ({ n }) => {
  window.vdSent = [];
  for (let i = 0; i < n; i++) {
    window.vdSent.push(performance.timeOrigin + performance.now());
    window.vdClient.send({ type: 'ice_candidate', session_id: window.vdSession, candidate: `bench ${i}`, sdp_mid: null, sdp_mline_index: 0 });
    await new Promise((ok) => setTimeout(ok, 2));
  }
}, { n: MESSAGES });
await agentPage.waitForFunction((n) => window.vdAgent.messages('ice_candidate').length >= n, MESSAGES, { timeout: 30_000 });
const sent = await op.evaluate(() => window.vdSent);
const arrived = await agentPage.evaluate(() =>
  window.vdAgent.received.map((r) => ({ at: r.at, m: JSON.parse(r.text) })).filter((r) => r.m.type === 'ice_candidate' && r.m.candidate.startsWith('bench ')).map((r) => [Number(r.m.candidate.slice(6)), r.at]));
const latencies = arrived.map(([i, at]) => at - sent[i]).sort((a, b) => a - b);

await browser.close();
serve.child.kill();
lab.child.kill();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const at = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
console.log(`handshake, WebSocket open to operator_auth_ok: median ${median(handshakes).toFixed(1)} ms over ${RUNS} runs`);
console.log(`bare WebSocket open plus one exchange: median ${median(bare).toFixed(1)} ms over ${RUNS} runs`);
console.log(`ratio: ${(median(handshakes) / median(bare)).toFixed(2)}`);
console.log(`relay operator → agent over ${latencies.length} messages: p50 ${at(latencies, 0.5).toFixed(2)} ms, p99 ${at(latencies, 0.99).toFixed(2)} ms`);
