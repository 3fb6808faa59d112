// A paste too big to send, made as a person makes it: the form is sent from
// its page and the page comes back with the program's own message, at every
// size past the limit (the browser's "connection was reset" is a failed
// request the fault watch sees), on a desktop and on a phone.
import { test, expect, watch, signIn, WIDTHS } from './support/harness.mjs';

const TOO_LARGE = 'That upload is too large: 4 MB at most in one go.';

test("a paste past the limit comes back with the program's message", async ({ browser, business }) => {
  const base = business.programUrl;
  for (const size of WIDTHS) {
    const context = await browser.newContext({ viewport: size });
    const page = await context.newPage();
    const w = await watch(page, [base]);
    await signIn(page, base, business.account('owner'));
    for (const megabytes of [4.4, 5, 20]) {
      const label = `${megabytes} MB of notes at ${size.width} px`;
      await page.goto(`${base}/customers/new`);
      await page.fill('#f-name', 'Pasted Notes');
      // What a paste leaves in the box; typing it key by key would take hours.
      await page.locator('#f-notes').evaluate((box, n) => {
        box.value = 'lot notes '.repeat(n / 10);
      }, Math.round(megabytes * 1e6));
      await Promise.all([
        page.waitForURL((u) => u.pathname === '/customers/new', { waitUntil: 'load' }),
        page.getByRole('button', { name: 'Add customer' }).click(),
      ]);
      const alert = page.getByRole('alert');
      await expect(alert, label).toContainText(TOO_LARGE);
      await expect(alert, label).toBeInViewport();
      expect(w.documentStatus(), label).toBe(200);
    }
    await context.close();
    expect(w.faults(), `faults at ${size.width} px`).toEqual([]);
  }
});
