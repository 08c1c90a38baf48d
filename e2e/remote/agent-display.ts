// The agent's side as the tests read it back: its X server (the input events
// it saw, the pointer, the clipboard) and its control port.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';

export const AGENT = process.env.VORNA_AGENT_CONTROL ?? 'http://127.0.0.1:8445';
const DISPLAY = process.env.VORNA_AGENT_DISPLAY ?? '';

const onDisplay = (command: string, ...args: string[]) =>
  execFileSync(command, args, { encoding: 'utf8', env: { ...process.env, DISPLAY } });

export async function agentControl(path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(
    AGENT + path,
    body === undefined
      ? {}
      : {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        },
  );
  if (!res.ok) throw new Error(`agent ${path}: ${res.status}`);
  return res.status === 204 ? undefined : res.json();
}

export interface Received {
  session: string | null;
  ctl: { t_ms: number; text: string; acted: boolean; xtest_unix_ms?: number }[];
  clipboard: { t_ms: number; b64: string; acted: boolean }[];
  dropped: number;
}
export const received = async () => (await agentControl('/received')) as Received;

export interface AgentState {
  devices: { id: string; online: boolean }[];
  session: null | {
    id: string;
    device_id: string;
    operator_verified: boolean;
    granted: string[];
    pc: string | null;
    pair: { local: string; remote: string } | null;
    media: { captured: number; rtp_sent: number; rtp_held: number } | null;
  };
}
export const agentState = async () => (await agentControl('/state')) as AgentState;

/** The pointer on the agent's display. */
export function pointer(): { x: number; y: number } {
  const out = onDisplay('xdotool', 'getmouselocation', '--shell');
  return { x: Number(/X=(\d+)/.exec(out)![1]), y: Number(/Y=(\d+)/.exec(out)![1]) };
}

/** The CLIPBOARD text on the agent's display. */
export const clipboardText = () => onDisplay('xclip', '-o', '-selection', 'clipboard');

export interface XEvent {
  type: string; // RawKeyPress, RawKeyRelease, RawButtonPress, RawButtonRelease
  detail: number;
}

/** Key and button events as the agent's X server delivers them, from now on. */
export function recordX(): { events: () => XEvent[]; stop: () => void } {
  const child: ChildProcess = spawn('xinput', ['test-xi2', '--root'], {
    env: { ...process.env, DISPLAY },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const seen: XEvent[] = [];
  let current: string | undefined;
  createInterface({ input: child.stdout! }).on('line', (line) => {
    const head = /^EVENT type \d+ \((Raw(?:Key|Button)(?:Press|Release))\)/.exec(line);
    if (head) current = head[1];
    else if (/^EVENT/.test(line)) current = undefined;
    const detail = /^\s+detail: (\d+)/.exec(line);
    if (detail && current) {
      seen.push({ type: current, detail: Number(detail[1]) });
      current = undefined;
    }
  });
  return { events: () => [...seen], stop: () => void child.kill() };
}

/** The keys (X key codes) and buttons the agent's X server holds down now. */
export function heldOnAgent(): { keys: number[]; buttons: number[] } {
  const down = (device: string, kind: string) =>
    [
      ...onDisplay('xinput', 'query-state', device).matchAll(
        new RegExp(`^\\s*${kind}\\[(\\d+)\\]=down$`, 'gm'),
      ),
    ].map((m) => Number(m[1]));
  return {
    keys: down('Virtual core XTEST keyboard', 'key'),
    buttons: down('Virtual core XTEST pointer', 'button'),
  };
}
