// Signing in and out as a person does it, on a phone-sized window: a wrong
// password is refused with the message, the right one lands on the home
// page, a 2-step person is asked for the code, and signing out returns to
// the sign-in page. The pages on the way must be free of faults too.
import { test, expect, watch, totp } from './support/harness.mjs';

test('sign-in flow', async ({ browser, business }) => {
  const base = business.programUrl;
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  const w = await watch(page, [base]);
  const submit = () => page.click('button[type=submit]');

  // Someone not signed in is sent to the sign-in page.
  await page.goto(`${base}/`);
  await expect(page).toHaveURL(/\/login\?next=%2F$/);

  const owner = business.account('owner');
  await page.fill('#username', owner.username);
  await page.fill('#password', `${owner.password}-wrong`);
  await submit();
  await expect(page.getByRole('alert')).toHaveText("That username or password isn't right.");
  await expect(page.locator('h1')).toHaveText('Sign In');

  await page.fill('#username', owner.username);
  await page.fill('#password', owner.password);
  await submit();
  await expect(page).toHaveURL(`${base}/`);
  await expect(page.locator('h1')).toHaveText('Dashboard');

  await page.goto(`${base}/logout`);
  await expect(page).toHaveURL(`${base}/login`);
  await expect(page.locator('h1')).toHaveText('Sign In');
  await page.goto(`${base}/`);
  await expect(page).toHaveURL(/\/login\?next=%2F$/);

  const manager = business.account('manager');
  expect(manager.two_step_secret).toBeTruthy();
  await page.fill('#username', manager.username);
  await page.fill('#password', manager.password);
  await submit();
  await expect(page).toHaveURL(`${base}/login/code`);
  await expect(page.locator('h1')).toHaveText('Enter Your Code');
  await page.fill('#code', '000000' === totp(manager.two_step_secret) ? '111111' : '000000');
  await submit();
  await expect(page.getByRole('alert')).toBeVisible();
  await page.fill('#code', totp(manager.two_step_secret));
  await submit();
  await expect(page).toHaveURL(`${base}/`);

  await page.goto(`${base}/logout`);
  await expect(page).toHaveURL(`${base}/login`);

  await context.close();
  expect(w.faults(), 'faults on the way').toEqual([]);
});
