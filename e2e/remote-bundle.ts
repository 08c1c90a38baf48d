// The remote-session client code and the stand-in agent as one script for
// pages under test (global VdRemote): injected with page.evaluate, so the
// page's policy stays on.
import { resolve } from 'node:path';
import { build } from 'vite';
import { ROOT } from './harness';

let cached: Promise<string> | undefined;

export function remoteBundle(): Promise<string> {
  cached ??= (async () => {
    const result = await build({
      configFile: false,
      logLevel: 'silent',
      build: {
        write: false,
        minify: true,
        lib: { entry: resolve(ROOT, 'e2e/remote-entry.ts'), formats: ['iife'], name: 'VdRemote' },
      },
    });
    const output = (Array.isArray(result) ? result[0] : result) as {
      output: { type: string; code?: string }[];
    };
    return output.output.find((o) => o.type === 'chunk')!.code!;
  })();
  return cached;
}
