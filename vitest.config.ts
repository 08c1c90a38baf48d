import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __VORNA_BUILD__: JSON.stringify({ mode: 'desktop', basePath: '/' }),
  },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: {
    include: ['client/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
  },
});
