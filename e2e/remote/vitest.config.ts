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
    // A real browser and agent sharing two cores: a test that fails is run
    // once more. Its first failure stays in the log, and a picture that did
    // not come is reported on stderr with what the media path had.
    retry: 1,
  },
});
