// The frame every page shares, on the probe server's stand-in pages: the
// sidebar holds exactly what the page context's menu test lets each person
// see, a phone gets the tab bar instead, the current page is marked, the
// badge shows the page context's count, every theme colours the frame (and
// prints in its accent), and a danger button asks first. Each page looked
// at must be free of faults and of serious accessibility faults.
import fs from 'node:fs';
import path from 'node:path';
import { outDir } from './support/paths.mjs';
import { test, expect, watch, signIn, sideways, axeFaults, screenshotPath, WIDTHS } from './support/harness.mjs';

const [WIDE, PHONE] = WIDTHS;
const THEMES = ['brand', 'light', 'dark', 'varnel', 'midnight', 'graphite', 'auto'];
// The pages the "reports" part of the app takes out of the menus when off.
const REPORT_PAGES = ['pnl_page', 'expenses', 'receipts', 'what_if', 'sales_by_state', 'sales_tax_page'];

// What the stand-in page's context says of the person looking.
async function probeContext(page) {
  return JSON.parse(await page.locator('#probe-context').textContent());
}

// The entries the context lets into the menus (the workbook check only
// where the one-off import applies, which the fixture's business doesn't).
function menuExpected(ctx) {
  return Object.keys(ctx.menu).filter((e) => ctx.menu[e] && e !== 'reconciliation' && e !== 'more_page');
}

async function sidebarEndpoints(page) {
  return page.locator('.sidebar a[data-endpoint]').evaluateAll((links) => links.map((a) => a.dataset.endpoint));
}

// A signed-in page of the probe server, watched for faults; `done` closes it
// and fails on what was seen.
async function openAs(browser, business, role, path, { size = WIDE, colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: size, colorScheme });
  const page = await context.newPage();
  const w = await watch(page, [business.probeUrl]);
  const account = business.account(role);
  await signIn(page, business.probeUrl, account);
  await page.goto(business.probeUrl + path);
  return {
    page,
    done: async () => {
      await context.close();
      expect(w.faults(), `faults seen as ${role}`).toEqual([]);
    },
  };
}

test('the menus hold what each person may open, on a desktop and on a phone', async ({ browser, business }) => {
  let ownerSees = null;
  for (const role of ['owner', 'read_only', 'order_entry']) {
    const wide = await openAs(browser, business, role, '/');
    const ctx = await probeContext(wide.page);
    const seen = await sidebarEndpoints(wide.page);
    expect(new Set(seen), `${role}'s sidebar`).toEqual(new Set(menuExpected(ctx)));
    await expect(wide.page.locator('.sidebar')).toBeVisible();
    await expect(wide.page.locator('.tabbar')).toBeHidden();
    expect(await axeFaults(wide.page, `${role} at 1280`)).toEqual([]);
    if (role === 'owner') {
      // The owner sees every entry of the menus.
      expect(new Set(seen).size).toBe(Object.keys(ctx.menu).length - 2);
      ownerSees = seen;
    } else {
      expect(seen.length, `${role} sees fewer than the owner`).toBeLessThan(ownerSees.length);
    }
    await wide.done();

    const phone = await openAs(browser, business, role, '/', { size: PHONE });
    await expect(phone.page.locator('.sidebar')).toBeHidden();
    await expect(phone.page.locator('.tabbar')).toBeVisible();
    const tabs = await phone.page.locator('.tabbar a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
    const ctxPhone = await probeContext(phone.page);
    expect(tabs.length, `${role}'s tabs`).toBe(Object.values(ctxPhone.tabs).filter(Boolean).length);
    await expect(phone.page.locator('.tabbar a').last()).toHaveAttribute('data-tab', 'more');
    await expect(phone.page.locator('.tabbar a[aria-current=page]')).toHaveAttribute('data-tab', 'home');
    expect(await sideways(phone.page)).toBeNull();
    expect(await axeFaults(phone.page, `${role} at 390`)).toEqual([]);
    await phone.page.screenshot({ path: screenshotPath(business.mode, `menus-${role}`, PHONE.width) });
    await phone.done();
  }
});

test('a part of the app switched off leaves the menus', async ({ browser, business }) => {
  business.setMeta('features', JSON.stringify({ reports: false }));
  try {
    const { page, done } = await openAs(browser, business, 'owner', '/');
    const ctx = await probeContext(page);
    const seen = await sidebarEndpoints(page);
    for (const e of REPORT_PAGES) {
      expect(ctx.menu[e], `${e} in the menu test`).toBe(false);
      expect(seen, `${e} in the sidebar`).not.toContain(e);
    }
    expect(new Set(seen)).toEqual(new Set(menuExpected(ctx)));
    await done();
  } finally {
    business.setMeta('features', '');
  }
});

test('the current page is marked and the badge shows the context count', async ({ browser, business }) => {
  const { page, done } = await openAs(browser, business, 'owner', '/coa');
  await expect(page.locator('.sidebar a[aria-current=page]')).toHaveAttribute('data-endpoint', 'coa');
  await expect(page.locator('h1')).toHaveText('COA index');
  await expect(page).toHaveTitle(/^COA index — /);
  // The badge shows the count the frame's context holds (a stand-in page
  // shows that context).
  await page.goto(`${business.probeUrl}/__probe/context`);
  const ctx = await probeContext(page);
  expect(ctx.nav_exceptions).toBeGreaterThan(0);
  const badge = page.locator('.sidebar a[data-endpoint=exceptions_page] .badge');
  await expect(badge).toHaveText(`${ctx.nav_exceptions} to look at`);
  await expect(page.locator('.sidebar .badge')).toHaveCount(1);

  // A page of the Inventory tab marks that tab on a phone; one in no tab's
  // set marks More.
  await page.goto(`${business.probeUrl}/coa`);
  await page.setViewportSize(PHONE);
  await expect(page.locator('.tabbar a[aria-current=page]')).toHaveAttribute('data-tab', 'stock');
  await page.goto(`${business.probeUrl}/customers`);
  await expect(page.locator('.tabbar a[aria-current=page]')).toHaveAttribute('data-tab', 'more');
  await page.setViewportSize(WIDE);
  await expect(page.locator('.sidebar a[aria-current=page]')).toHaveAttribute('data-endpoint', 'customers');
  await done();
});

// The colours a person sees of the frame.
function frameColours(page) {
  return page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return [
      css('.sidebar', 'backgroundColor'),
      css('.sidebar .nav-list a', 'color'),
      css('body', 'backgroundColor'),
      css('body', 'color'),
      css('.card', 'backgroundColor'),
      css('.button.primary', 'backgroundColor'),
    ].join(' ');
  });
}

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

test('each theme colours the frame and prints in its accent', async ({ browser, business }) => {
  test.skip(business.mode !== 'local', 'the themes look the same in both modes');
  const colours = {};
  // One signed-in page serves every theme: the theme is drawn from the
  // setting on each load, and the device's colour scheme is emulated.
  const { page, done } = await openAs(browser, business, 'owner', '/__probe/macros');
  const checkTheme = async (theme, colorScheme = 'light') => {
    const name = colorScheme === 'dark' ? `${theme}-dark-device` : theme;
    await page.emulateMedia({ media: 'screen', colorScheme });
    await page.goto(`${business.probeUrl}/__probe/macros`);
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
    colours[name] = await frameColours(page);
    expect(await axeFaults(page, `theme ${name}`)).toEqual([]);
    await page.screenshot({ path: screenshotPath(business.mode, `theme-${name}`, WIDE.width) });

    // Printed, the page takes the theme's print accent.
    await page.goto(`${business.probeUrl}/`);
    const ctx = await probeContext(page);
    await page.emulateMedia({ media: 'print' });
    await expect(page.locator('.sidebar')).toBeHidden();
    await expect(page.locator('.page-head h1')).toHaveCSS('border-bottom-color', rgb(ctx.print_accent));
  };

  // Nothing chosen: the default theme.
  business.setMeta('theme', '');
  try {
    await checkTheme('brand');
    for (const theme of THEMES) {
      business.setMeta('theme', theme);
      await checkTheme(theme);
    }
    business.setMeta('theme', 'auto');
    await checkTheme('auto', 'dark');
  } finally {
    business.setMeta('theme', '');
  }
  await done();
  const looks = THEMES.filter((t) => t !== 'auto').map((t) => colours[t]);
  expect(new Set(looks).size, 'every theme looks different').toBe(looks.length);
  expect(colours.auto, 'Auto on a light device').toBe(colours.light);
  expect(colours['auto-dark-device'], 'Auto on a dark device').toBe(colours.dark);
  fs.writeFileSync(path.join(outDir, 'screens', business.mode, 'theme-colours.json'), JSON.stringify(colours, null, 2));
});

test('a danger button asks before it acts', async ({ browser, business }) => {
  const { page, done } = await openAs(browser, business, 'owner', '/__probe/macros');
  const asked = [];
  page.on('dialog', async (d) => {
    asked.push(d.message());
    if (asked.length === 1) await d.dismiss();
    else await d.accept();
  });
  const remove = page.getByRole('button', { name: 'Delete this order' });
  await remove.click();
  await expect(page.locator('.msg')).toHaveCount(0);
  await Promise.all([page.waitForEvent('load'), remove.click()]);
  expect(asked).toEqual(['Delete this order? This cannot be undone.', 'Delete this order? This cannot be undone.']);
  await expect(page.getByRole('status')).toHaveText('Done: The order would be deleted now.');
  // A plain button goes ahead without asking.
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Save payment' }).click()]);
  expect(asked.length).toBe(2);
  await expect(page.getByRole('status')).toHaveText('Done: The payment would be saved now.');
  await done();
});
