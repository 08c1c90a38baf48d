// Client code as one script for pages under test, injected with page.evaluate
// so the page's policy stays on: the remote-session code and the stand-in
// agent (global VdRemote), or another entry under its own global.
import { resolve } from 'node:path';
import { build } from 'vite';
import { ROOT } from './harness';

const cached = new Map<string, Promise<string>>();

export function remoteBundle(entry = 'e2e/remote-entry.ts', name = 'VdRemote'): Promise<string> {
  const key = `${entry} ${name}`;
  let bundle = cached.get(key);
  if (!bundle) {
    bundle = (async () => {
      const result = await build({
        configFile: false,
        logLevel: 'silent',
        build: {
          write: false,
          minify: true,
          lib: { entry: resolve(ROOT, entry), formats: ['iife'], name },
        },
      });
      const output = (Array.isArray(result) ? result[0] : result) as {
        output: { type: string; code?: string }[];
      };
      return output.output.find((o) => o.type === 'chunk')!.code!;
    })();
    cached.set(key, bundle);
  }
  return bundle;
}
