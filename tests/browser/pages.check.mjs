// Every entry of the page list, checked in the project's mode.
import { test, checkEntry } from './support/harness.mjs';
import { PAGES } from './pages.mjs';

for (const entry of PAGES) {
  test(entry.name, async ({ browser, business }) => {
    test.skip(Boolean(entry.modes) && !entry.modes.includes(business.mode), `only in ${entry.modes} mode`);
    await checkEntry(browser, business, entry);
  });
}
