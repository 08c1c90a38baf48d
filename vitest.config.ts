import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __VORNA_BUILD__: JSON.stringify({ mode: 'desktop', basePath: '/' }),
  },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: {
    include: ['client/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    environmentOptions: {
      // Clicks the client leaves to the browser must not make the test DOM load pages.
      happyDOM: {
        url: 'http://vorna-desk.localhost/',
        settings: {
          navigation: {
            disableMainFrameNavigation: true,
            disableChildFrameNavigation: true,
            disableChildPageNavigation: true,
          },
        },
      },
    },
  },
});
