// The pages the browser checks open, each at 1280 and 390 px in both ways
// the program runs. An entry names the address (`path`, on the program, or
// `probe`, on the probe server beside it for what the program can't show
// yet), the role signed in first, the status and heading it must answer
// with, and optional `steps` run on the loaded page (fill a form, press a
// button, follow a link, check the next page).
//   signInOff: true   local mode only: as the owner at this computer with
//                     sign-in switched off
//   stopAtCode: true  a 2-step person typed the password but no code yet
export const PAGES = [
  {
    name: 'sign-in',
    path: '/login',
    heading: 'Sign In',
    steps: async (page, { expect }) => {
      await expect(page.locator('#username')).toBeVisible();
      await expect(page.locator('#password')).toBeVisible();
    },
  },
  {
    name: 'sign-in-refused',
    path: '/login',
    heading: 'Sign In',
    steps: async (page, { expect }) => {
      await page.fill('#username', 'viewer');
      await page.fill('#password', 'not the password');
      await page.click('button[type=submit]');
      await expect(page.getByRole('alert')).toHaveText("That username or password isn't right.");
    },
  },
  { name: 'two-step-code', role: 'manager', stopAtCode: true, heading: 'Enter Your Code' },
  { name: 'not-found', role: 'owner', path: '/no/such/page', status: 404, heading: 'Page Not Found' },
  {
    name: 'wrong-method',
    role: 'order_entry',
    path: '/__desktop/show',
    status: 405,
    heading: 'That Page Opens From a Button',
  },
  {
    name: 'forbidden',
    role: 'shipping',
    probe: '/__probe/forbidden',
    status: 403,
    heading: "Your Role Doesn't Allow That",
  },
  { name: 'went-wrong', role: 'owner', probe: '/__probe/fail', status: 500, heading: 'Something Went Wrong' },
  {
    name: 'layout',
    role: 'owner',
    probe: '/__probe/layout',
    steps: async (page, { expect }) => {
      await expect(page.locator('.flash')).toHaveCount(3);
      await expect(page.locator('.topbar .brand')).toHaveText('Kestrum');
    },
  },
  { name: 'this-pc-not-found', modes: ['local'], signInOff: true, path: '/no/such/page', status: 404 },
];
