// The browser tests: real core (velnar-ui-bridge), real page, Debian's chromium. Run by the ctest
// ui_browser; each file starts its own bridge in its own temporary home.
import { defineConfig } from 'vitest/config';
import base from './vite.config';

export default defineConfig({
  ...base,
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // The core answers within its own time: servers start, runtimes are scanned.
    expect: { poll: { timeout: 20_000, interval: 100 } },
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
  },
});
