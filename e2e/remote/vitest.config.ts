// The remote-session end-to-end tests: run inside one scripts/lab-session,
// which provides the lab, its relay and the agent (VORNA_LAB_CONTROL, …).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/remote/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 90_000,
  },
});
