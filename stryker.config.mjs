// Mutation testing of the signed-document code (client/signing) with Vitest,
// without the TypeScript checker. Run per file on this machine, for example:
//   npx stryker run --mutate client/signing/session-context.ts
/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: 'vitest',
  vitest: { configFile: 'vitest.config.ts' },
  checkers: [],
  coverageAnalysis: 'perTest',
  mutate: [
    'client/signing/*.ts',
    '!client/signing/*.test.ts',
    '!client/signing/fixtures.ts',
    '!client/signing/test-support.ts',
    '!client/signing/fuzz-support.ts',
    '!client/signing/index.ts',
  ],
  // Stryker's tsconfig rewriting calls the compiler's JavaScript API, which the
  // installed TypeScript no longer has; the tests need no rewritten tsconfig.
  tsconfigFile: 'no-tsconfig-rewrite.json',
  ignorePatterns: ['build', 'build-lab', 'host', 'lab', 'e2e', 'assets'],
  concurrency: 2,
  timeoutMS: 20000,
  tempDirName: 'build/stryker-tmp',
  reporters: ['clear-text', 'progress', 'json'],
  jsonReporter: { fileName: 'build/stryker/mutation.json' },
  clearTextReporter: { allowColor: false, logTests: false },
};
