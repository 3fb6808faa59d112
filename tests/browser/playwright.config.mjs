// The browser checks: Debian's Chromium, driven by Playwright Test, against
// the program started by the fixtures in support/kestrum.mjs. One project
// per way the program runs; results and screenshots go to KR_BROWSER_OUT.
import { defineConfig } from '@playwright/test';
import { outDir } from './support/paths.mjs';

const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

export default defineConfig({
  testDir: '.',
  testMatch: '*.check.mjs',
  // One worker per program; tests/browser/run.sh runs shards side by side,
  // split test by test.
  workers: 1,
  fullyParallel: true,
  retries: 0,
  timeout: 120_000,
  // A page of the sanitized build on two busy cores can take seconds to
  // answer; a check waits for what a person would wait for.
  expect: { timeout: 15_000 },
  // With PLAYWRIGHT_JUNIT_OUTPUT_NAME set (run.sh), each page's result is
  // also written as JUnit XML for the test script's case count.
  reporter: [['list'], ...(process.env.PLAYWRIGHT_JUNIT_OUTPUT_NAME ? [['junit']] : [])],
  use: {
    headless: true,
    launchOptions: {
      executablePath: process.env.KR_CHROMIUM || '/usr/bin/chromium',
      // Chromium refuses to run its sandbox as root; the rest keep it from
      // reaching out to the network it has no business with.
      args: [
        ...(asRoot ? ['--no-sandbox'] : []),
        '--disable-gpu',
        '--disable-dev-shm-usage',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-quic',
        '--no-first-run',
        // Each new window of this Chromium preloads its address bar's pop-up
        // as a page of its own, in a renderer that took more of the
        // checks' time than any page checked. Chromium reads only the last
        // --disable-features, so the ones Playwright turns off are named
        // again here.
        `--disable-features=${[
          'WebUIOmniboxPopup',
          'WebUIOmniboxAimPopup',
          'WebUIOmniboxFullPopup',
          'PreloadTopChromeWebUI',
          'AvoidUnnecessaryBeforeUnloadCheckSync',
          'DestroyProfileOnBrowserClose',
          'HttpsUpgrades',
          'HttpsFirstBalancedModeAutoEnable',
          'LensOverlay',
          'MediaRouter',
          'PaintHolding',
          'ThirdPartyStoragePartitioning',
          'AvoidCorsURLLoaderRestartOnRedirect',
          'OptimizationHints',
          'NetworkTimeServiceQuerying',
          'AimEnabled',
          'PreconnectToSearch',
        ].join(',')}`,
      ],
    },
  },
  // Each mode keeps its results apart, as the two may run at once.
  projects: [
    { name: 'local', use: { mode: 'local' }, outputDir: `${outDir}/test-results/local` },
    { name: 'server', use: { mode: 'server' }, outputDir: `${outDir}/test-results/server` },
  ],
});
