import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [vue()],
  // The page is served from the root of the shell's own origin; every path in it is absolute.
  base: '/',
  build: {
    // The page's policy admits fonts only from the page's own origin, never as data: addresses, so
    // nothing may be inlined: every asset stays a file of its own.
    assetsInlineLimit: 0,
    // The web view supports module preloading; the polyfill would only add code.
    modulePreload: { polyfill: false },
    emptyOutDir: true,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
