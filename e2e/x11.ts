// Driving the real desktop window through X, as a person would: find it, type,
// copy its text through the clipboard, close it.
import { execFileSync, spawn } from 'node:child_process';

export const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
export const x = (...args: string[]) => execFileSync(args[0]!, args.slice(1), { encoding: 'utf8' });

export interface Run {
  exit: Promise<{ code: number | null; stderr: string }>;
  kill: () => void;
  pid: number;
}

export function runHost(
  binary: string,
  dataHome: string,
  wrap: string[] = [],
  env: Record<string, string> = {},
): Run {
  const [command, ...args] = [...wrap, binary];
  const child = spawn(command!, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr!.on('data', (d) => (stderr += d));
  return {
    exit: new Promise((ok) => child.on('exit', (code) => ok({ code, stderr }))),
    kill: () => child.kill('SIGKILL'),
    pid: child.pid!,
  };
}

/** The names of every window on the display, for a failure's message. */
function windowNames(): string {
  try {
    const ids = x('xdotool', 'search', '--name', '.').trim().split('\n').filter(Boolean);
    return ids
      .map((id) => {
        try {
          return JSON.stringify(x('xdotool', 'getwindowname', id).trim());
        } catch {
          return '(gone)';
        }
      })
      .join(', ');
  } catch {
    return '(none)';
  }
}

export async function findWindow(run?: Run): Promise<string> {
  // A mapped window first (the browser may create and drop unmapped ones
  // meanwhile); after 10 s, any window with the title.
  let ended = false;
  void run?.exit.then(() => (ended = true));
  for (let i = 0; i < 240 && !ended; i++) {
    try {
      const flags = i < 40 ? ['--onlyvisible'] : [];
      const id = x('xdotool', 'search', ...flags, '--name', '^VORNA DESK$')
        .trim()
        .split('\n')[0];
      if (id) return id;
    } catch {
      // not there yet
    }
    await sleep(250);
  }
  const names = windowNames();
  // A host left running would hand later starts over to its own instance.
  if (run && !ended) run.kill();
  const how = run
    ? (ended ? 'the host had ended' : 'the host still ran (killed)') +
      `: ${(await run.exit).stderr.slice(-2000)}`
    : '';
  throw new Error(`the window did not open; windows: ${names}; ${how}`);
}

/**
 * Starts the host and finds its window. A browser that ends during its own
 * start-up (seen rarely here, exit code 1 within a second, cause unknown) gets
 * one more start, said on the test's output, so that one failure of the browser
 * is not taken for a fault of the host.
 */
export async function openHost(
  ...args: Parameters<typeof runHost>
): Promise<{ run: Run; win: string }> {
  for (let attempt = 0; ; attempt++) {
    const run = runHost(...args);
    try {
      return { run, win: await findWindow(run) };
    } catch (e) {
      const early = /the host had ended: .*the browser exited with code/s.test(String(e));
      if (attempt > 0 || !early) throw e;
      console.warn(
        `the browser ended during its start-up; starting the host once more (${String(e).slice(0, 300)})`,
      );
    }
  }
}

/** The page's visible text, copied through the X clipboard like a user would. */
export async function pageText(win: string): Promise<string> {
  for (let i = 0; i < 40; i++) {
    x('xdotool', 'key', '--window', win, 'ctrl+a', 'ctrl+c');
    await sleep(250);
    try {
      const text = x('xclip', '-o', '-selection', 'clipboard');
      if (text.includes('VORNA DESK')) return text;
    } catch {
      // clipboard still empty
    }
  }
  return '';
}

/** The page's text once it matches `expected` (polled, up to about a minute); the last text read otherwise. */
export async function waitForText(win: string, expected: RegExp): Promise<string> {
  let text = '';
  for (let i = 0; i < 60 && !expected.test(text); i++) {
    if (i > 0) await sleep(500);
    text = await pageText(win);
  }
  return text;
}

/** Ctrl+W as a person would press it: the window takes the focus first. */
export function pressCloseKey(win: string) {
  x('xdotool', 'windowfocus', '--sync', win);
  x('xdotool', 'key', '--window', win, 'ctrl+w');
}

const windowExists = (win: string) => {
  try {
    x('xdotool', 'getwindowname', win);
    return true;
  } catch {
    return false;
  }
};

export async function closeWindow(win: string, run: Run) {
  if (!windowExists(win)) {
    // The window is gone already: say how the host ended, if it did.
    const ended = await Promise.race([run.exit, sleep(5000).then(() => undefined)]);
    throw new Error(
      `the window was gone before it was closed; host ${ended ? `ended with ${ended.code}: ${ended.stderr}` : 'still running'}`,
    );
  }
  try {
    pressCloseKey(win);
  } catch (e) {
    // The window may close on the key's press, before the release is sent to
    // it: that release then fails. Only a window still there is a failure.
    if (windowExists(win)) throw e;
  }
  return run.exit;
}

export function geometry(win: string): Record<string, number> {
  const shell = x('xdotool', 'getwindowgeometry', '--shell', win);
  return Object.fromEntries(
    shell
      .trim()
      .split('\n')
      .map((l) => l.split('='))
      .map(([k, v]) => [k!, Number(v)]),
  );
}

/** The browser's mapped windows. */
export function browserWindows(): string[] {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--class', 'chromium')
      .trim()
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

/** Closes every browser window with Ctrl+W until none is left; the host's exit code. */
export async function closeAll(run: Run): Promise<number | null> {
  const open = browserWindows;
  for (let i = 0; i < 20 && open().length > 0; i++) {
    for (const w of open()) {
      try {
        pressCloseKey(w);
      } catch {
        // the window went away meanwhile
      }
    }
    await sleep(500);
  }
  const timeout = sleep(15_000).then(() => 'timeout' as const);
  const result = await Promise.race([run.exit, timeout]);
  if (result === 'timeout') {
    run.kill();
    throw new Error('the host did not end after its windows were closed');
  }
  return result.code;
}

/**
 * Where a colour shows in a screenshot, within a tolerance (a video's colours
 * come back a little off): how many pixels, and the middle of them in the image.
 */
export function findColour(
  png: string,
  rgb: readonly [number, number, number],
  tolerance = 48,
): { count: number; x: number; y: number } {
  const size = x('identify', '-format', '%w %h', png).split(' ').map(Number);
  const width = size[0]!;
  const raw = execFileSync('convert', [png, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 26 });
  let count = 0;
  let sx = 0;
  let sy = 0;
  for (let i = 0, p = 0; i + 2 < raw.length; i += 3, p++) {
    if (
      Math.abs(raw[i]! - rgb[0]) <= tolerance &&
      Math.abs(raw[i + 1]! - rgb[1]) <= tolerance &&
      Math.abs(raw[i + 2]! - rgb[2]) <= tolerance
    ) {
      count++;
      sx += p % width;
      sy += Math.floor(p / width);
    }
  }
  return count === 0
    ? { count, x: 0, y: 0 }
    : { count, x: Math.round(sx / count), y: Math.round(sy / count) };
}

/** Tab to the next field of the window's page and type `text` into it. */
export async function typeInto(win: string, text: string) {
  x('xdotool', 'key', '--window', win, 'Tab');
  x('xdotool', 'type', '--window', win, '--delay', '15', text);
}

/**
 * Signs in through the window's sign-in page with the keyboard: e-mail and
 * password, then the second-factor code `code()` gives once it is asked for.
 */
export async function signInThroughWindow(
  win: string,
  user: { email: string; password: string },
  code: () => Promise<string>,
) {
  await waitForText(win, /Ainda não tem conta\?/);
  await typeInto(win, user.email);
  await typeInto(win, user.password);
  x('xdotool', 'key', '--window', win, 'Return');
  await waitForText(win, /Código de verificação/);
  await typeInto(win, await code());
  x('xdotool', 'key', '--window', win, 'Return');
}
