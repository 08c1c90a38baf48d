// The client build: one module script and one style sheet with content-hashed
// names, the start document and the public files. Build-time settings come from
// the environment of the build and nowhere else; the settings the host needs for
// its policy are written beside the output for the embedder.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import { checkBuildSettings, hostSettings, readBuildSettings } from './client/core/build-settings.ts';

const settings = readBuildSettings(process.env);
// Throws, failing the build, on a setting that cannot be meant.
for (const warning of checkBuildSettings(settings)) console.warn(`warning: ${warning}`);
const settingsOut = process.env.VORNA_SETTINGS_OUT;

function writeHostSettings(): Plugin {
  return {
    name: 'vd-host-settings',
    apply: 'build',
    closeBundle() {
      if (!settingsOut) return;
      mkdirSync(dirname(settingsOut), { recursive: true });
      writeFileSync(settingsOut, JSON.stringify(hostSettings(settings), null, 2) + '\n');
    },
  };
}

export default defineConfig({
  root: resolve(import.meta.dirname, 'assets'),
  base: '/',
  publicDir: process.env.VORNA_PUBLIC_DIR ?? resolve(import.meta.dirname, 'assets/public'),
  define: { __VORNA_BUILD__: JSON.stringify(settings) },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: resolve(import.meta.dirname, process.env.VORNA_CLIENT_OUT ?? 'build/client-dist'),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    reportCompressedSize: false,
    rollupOptions: {
      // One style sheet, named after the entry like the script.
      output: { assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  plugins: [writeHostSettings()],
});
