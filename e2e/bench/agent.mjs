#!/usr/bin/env node
// The lab's real agent seen from a browser page, printing only (run by hand,
// inside the harness, after scripts/build):
//   scripts/lab-session -- node e2e/bench/agent.mjs [SESSIONS] [MOVES]
//   VORNA_AGENT_TEST_PATTERN=1 scripts/lab-session -- node e2e/bench/agent.mjs
//   VORNA_BENCH_RELAY=1 scripts/lab-session -- node e2e/bench/agent.mjs   (the page relays only,
//     through the lab's coturn; the selected pair and its round trip are printed too)
// Per session, from the operator's offer: to the agent's answer, to the
// connection up, to the first decoded frame (medians and worst). Then pointer
// moves in the page to the agent's XTest call, p50 and p99: the page's
// performance.timeOrigin + event.timeStamp against the agent's CLOCK_REALTIME
// at the call, both the machine's real-time clock.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ROOT = resolve(import.meta.dirname, '../..');
const SESSIONS = Number(process.argv[2] ?? 5);
const MOVES = Number(process.argv[3] ?? 1000);
const MOVE_EVERY_MS = 8; // a 125 Hz mouse
const RELAY = process.env.VORNA_BENCH_RELAY === '1';
const LAB = process.env.VORNA_LAB_CONTROL;
const AGENT = process.env.VORNA_AGENT_CONTROL;
if (!LAB || !AGENT) {
  console.error('run inside the harness: scripts/lab-session -- node e2e/bench/agent.mjs');
  process.exit(2);
}
const API = 'https://api.lab.localhost:8443';
const SUPERVISED = 'NQkLIQNIXUT7uVn3LnL2FA';
const TENANT = 'EBESExQVFhcYGRobHB0eHw';
const ALL = ['clipboard', 'keyboard', 'mouse', 'view'];

const call = async (base, path, body) => {
  const res = await fetch(
    base + path,
    body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
  );
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.status === 204 ? undefined : res.json();
};
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
async function until(what, fn, timeout = 20_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(50)) {
    const v = await fn();
    if (v) return v;
  }
  throw new Error(`timed out waiting for ${what}`);
}

const bundled = await build({
  configFile: false,
  logLevel: 'silent',
  build: { write: false, minify: true, lib: { entry: resolve(ROOT, 'e2e/remote/operator-entry.ts'), formats: ['iife'], name: 'VdOperator' } },
});
const bundle = (Array.isArray(bundled) ? bundled[0] : bundled).output.find((o) => o.type === 'chunk').code;

const serve = spawn(resolve(ROOT, 'build-lab/host/vorna-desk-serve'), ['0'], { stdio: ['ignore', 'pipe', 'ignore'] });
const port = Number(/:(\d+)$/.exec(await new Promise((ok) => createInterface({ input: serve.stdout }).once('line', ok)))[1]);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    `--host-resolver-rules=MAP vorna-desk.localhost:80 127.0.0.1:${port}`,
    `--ignore-certificate-errors-spki-list=${process.env.VORNA_LAB_SPKI}`,
    '--disable-features=LocalNetworkAccessChecks',
  ],
});

async function session() {
  await call(LAB, '/reset', {});
  await call(AGENT, '/policy', { consent: 'accept', delay_ms: 0, grant: ALL });
  const page = await (await browser.newContext({ locale: 'pt-BR' })).newPage();
  // The page's peer connections, for the selected pair's statistics.
  await page.addInitScript(() => {
    window.vdPeers = [];
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(config) {
        super(config);
        window.vdPeers.push(this);
      }
    };
  });
  await page.goto('http://vorna-desk.localhost/login');
  await page.evaluate(bundle);
  const user = (await call(LAB, '/users')).find((u) => u.email === 'tecnica@lab.vorna.test');
  const code = (await call(LAB, `/totp?email=${encodeURIComponent(user.email)}`)).code;
  await page.evaluate(async ({ api, email, password, code, tenant, device, permissions, forceRelay }) => {
    const post = async (path, body, bearer) =>
      (await fetch(api + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) }, body: JSON.stringify(body) })).json();
    const challenge = await post('/v1/auth/login', { email, password });
    const tokens = await post('/v1/auth/mfa/verifications', { mfa_challenge_id: challenge.mfa_challenge_id, method: 'totp', proof: code });
    const token = (await post('/v1/auth/tokens/renewals', { tenant_id: tenant }, tokens.refresh_token)).access_token;
    window.vdOp = new VdOperator.OperatorSession({ api, token, deviceId: device, permissions, forceRelay });
    await window.vdOp.start();
  }, { api: API, email: user.email, password: user.password, code, tenant: TENANT, device: SUPERVISED, permissions: ALL, forceRelay: RELAY });
  const marks = await until('the first frame', () => page.evaluate(() => window.vdOp.marks.frame !== undefined && window.vdOp.marks));
  return { page, marks };
}

const steps = { answer: [], connected: [], frame: [] };
let last;
for (let i = 0; i < SESSIONS; i++) {
  if (last) await last.page.context().close();
  last = await session();
  for (const k of Object.keys(steps)) steps[k].push(last.marks[k] - last.marks.offer);
}

// The pair the last session runs on, from both ends.
const { page } = last;
const pair = await page.evaluate(async () => {
  const stats = [...(await window.vdPeers.at(-1).getStats()).values()];
  const selected = stats.find((s) => s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded');
  const local = stats.find((s) => s.id === selected?.localCandidateId);
  const remote = stats.find((s) => s.id === selected?.remoteCandidateId);
  return { local: local?.candidateType, remote: remote?.candidateType, rtt: selected?.currentRoundTripTime };
});
const agentPair = (await call(AGENT, '/state')).session?.pair;

// Pointer moves on the live session of the last run, once input is acted on.
await until('the counter-signed context', async () => (await call(AGENT, '/state')).session?.operator_verified);
await page.evaluate(() => window.vdOp.video.focus());
const start = Date.now();
for (let i = 0; i < MOVES; i++) {
  // Distinct positions on a 640x360 view, so that every event is a move.
  await page.mouse.move(10 + (i % 600), 10 + Math.floor(i / 600) * 7 + (i % 300) / 2);
  const wait = start + (i + 1) * MOVE_EVERY_MS - Date.now();
  if (wait > 0) await sleep(wait);
}
const moves = await page.evaluate(() => window.vdOp.moves);
const last_seq = moves.at(-1).seq;
const acted = await until('every move at the agent', async () => {
  const ctl = (await call(AGENT, '/received')).ctl.filter((c) => c.acted && c.text.startsWith('{"t":"m"'));
  const seqs = new Map(ctl.map((c) => [JSON.parse(c.text).seq, c.xtest_unix_ms]));
  return seqs.has(last_seq) && seqs;
});
const arrived = moves.filter((m) => acted.has(m.seq));
const latencies = arrived.map((m) => acted.get(m.seq) - m.at);
const inPage = arrived.map((m) => m.sentAt - m.at);

await browser.close();
serve.kill();

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const at = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const source = process.env.VORNA_AGENT_TEST_PATTERN === '1' ? 'test pattern' : 'its desktop';
console.log(`agent (${source}), ${SESSIONS} sessions${RELAY ? ', the page relaying only' : ''}, from the operator's offer:`);
for (const [k, label] of [['answer', 'to the answer'], ['connected', 'to connected'], ['frame', 'to the first decoded frame']]) {
  console.log(`  ${label}: median ${at(steps[k], 0.5).toFixed(0)} ms, worst ${Math.max(...steps[k]).toFixed(0)} ms`);
}
console.log(
  `pointer event in the page → XTest call at the agent, ${latencies.length} of ${moves.length} moves every ${MOVE_EVERY_MS} ms: ` +
    `p50 ${at(latencies, 0.5).toFixed(2)} ms, p99 ${at(latencies, 0.99).toFixed(2)} ms`,
);
console.log(`  of which in the page, event to the channel's send: p50 ${at(inPage, 0.5).toFixed(2)} ms, p99 ${at(inPage, 0.99).toFixed(2)} ms`);
console.log(
  `selected pair: the page's ${pair.local} to the agent's ${pair.remote} (the agent: ${agentPair?.local} to ${agentPair?.remote}), ` +
    `round trip ${pair.rtt === undefined ? '?' : (pair.rtt * 1000).toFixed(1)} ms`,
);
