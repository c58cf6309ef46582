import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The operating system the page is built for: the program's own, unless the build is told otherwise.
const target = process.env.VELNAR_TARGET ?? (process.platform === 'win32' ? 'windows' : 'linux');
if (target !== 'windows' && target !== 'linux') throw new Error(`unknown VELNAR_TARGET ${target}`);

export default defineConfig({
  plugins: [vue()],
  define: { __VELNAR_TARGET__: JSON.stringify(target) },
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
    // The machine builds and tests other things at the same time; the first import of the page's
    // modules can take seconds, and a set-up hook that imports them for the first time is no faster.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
