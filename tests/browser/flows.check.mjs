// Browser checks that follow a person: one order's whole life, a lot made
// by hand and one from its certificate, and each refused input, clicked and
// typed through the program's own pages at 1280 and 390 px, with what the
// person sees checked after every step. Each flow signs in once per width,
// in a window of its own.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, watch, signIn, WIDTHS } from './support/harness.mjs';
import { certificatePdf, formExportZip, otherBusinessBackup, untilRead } from './pages.mjs';
import { kestrumDev, outDir } from './support/paths.mjs';

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// A window of `size` signed in as the owner, watched for faults.
async function ownerWindow(browser, business, size, { signedIn = true } = {}) {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  const w = await watch(page, [business.programUrl]);
  if (signedIn) await signIn(page, business.programUrl, business.account('owner'));
  return { context, page, w };
}

// Sends the form of `button` and waits for the page it leads to.
async function send(page, button) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), button.click()]);
}

// The flashed message of the page (one of them, by its text).
function said(page, text) {
  return page.locator('.messages .msg, .form-refusal').filter({ hasText: text });
}

// Opens the Form orders page with a fresh export read: whatever export
// waits is thrown away first; `members` are the zip's [name, text] pairs
// (the page checks' own export when none).
async function readFormExport(page, base, members) {
  await page.goto(`${base}/data/jotform`);
  const clear = page.getByRole('button', { name: 'Clear' });
  if (await clear.count()) {
    page.once('dialog', (d) => d.accept());
    await send(page, clear);
  }
  await page.setInputFiles('#f-export', {
    name: 'export.zip',
    mimeType: 'application/zip',
    buffer: formExportZip(members),
  });
  await send(page, page.getByRole('button', { name: 'Read export' }));
}

// The value shown beside `label` in a list of details (inside `scope`).
function detail(scope, label) {
  return scope
    .locator('dl.details .row')
    .filter({ has: scope.page().locator('dt', { hasText: new RegExp(`^${label}$`) }) })
    .locator('dd')
    .first();
}

// The value shown beside `label` in the Summary of the order page.
const summary = (page, label) => detail(page.locator('#summary'), label);

// Types `name` into a customer search box as a person does and picks the
// customer the box then offers by that name, as choosing the suggestion
// does (the box takes the customer's number); returns that number.
async function pickCustomer(box, name) {
  await box.fill(name);
  const offered = box.page().locator(`datalist#${await box.getAttribute('list')} option[label*="${name}"]`);
  await expect(offered, `the box offers ${name}`).toHaveCount(1);
  const id = await offered.getAttribute('value');
  // The box asks for suggestions again for what it now holds; that answer
  // is awaited, so leaving the page does not cut it off.
  const asked = box.page().waitForResponse((r) => new URL(r.url()).searchParams.get('q') === id);
  await box.fill(id);
  await asked;
  return id;
}

// Waits for the lot picker beside a product choice to offer its lots and
// picks the first Available one with at least `vials` to spare (earlier
// runs on the same business take stock too); returns its lot id.
async function lotWith(lotSelect, vials, sku) {
  // The picker fills in the lots of the product just chosen a moment after
  // the choice (the fixture's lot ids begin with their product's): it is
  // read again until a lot of that product with enough to spare is there.
  const fitting = async () => {
    for (const option of await lotSelect.locator('option').all()) {
      const id = ((await option.getAttribute('value')) ?? '').toUpperCase();
      if (!id.startsWith(`${sku.toUpperCase()}-`)) continue;
      const label = (await option.textContent()) ?? '';
      const m = label.match(/ · ([0-9,.]+) avail( · |$)/);
      if (m && Number(m[1].replace(/,/g, '')) >= vials && !/ · (On Order|Reserved|Hold|Quarantine)\b/.test(label))
        return option.getAttribute('value');
    }
    return null;
  };
  let value = null;
  await expect
    .poll(async () => (value = await fitting()), { message: `a lot that offers ${vials} vials`, timeout: 15_000 })
    .not.toBeNull();
  await lotSelect.selectOption(value);
  return value;
}

// The on-hand count of a lot, read from its page.
async function onHand(page, base, lot) {
  await page.goto(`${base}/lots/${encodeURIComponent(lot)}`);
  const text = await detail(page.locator('main'), 'On hand').textContent();
  return Number(text.replace(/[^0-9.-]/g, ''));
}

// A refused form: its message (containing `text`, when given) is in view
// inside the form, read out at once, and not repeated at the top.
async function refusedBeside(page, form, text, check = expect) {
  const message = text ? form.getByRole('alert').filter({ hasText: text }) : form.getByRole('alert');
  await check(message, 'the message is in the form').toBeVisible();
  await check(message, 'the message is in view').toBeInViewport();
  await check(page.locator('.messages').getByRole('alert'), 'and not at the top').toHaveCount(0);
}

// Starts a blank order from the Orders page and answers its number.
async function newOrder(page, base) {
  await page.goto(`${base}/orders`);
  await send(page, page.getByRole('button', { name: 'New order' }));
  await expect(page.locator('h1')).toHaveText(/^Order ORD-/);
  return (await page.locator('h1').textContent()).replace('Order ', '').trim();
}

// Each flow at each width, in the project's mode.
function eachWidth(name, flow) {
  for (const size of WIDTHS) {
    test(`${name} at ${size.width} px`, async ({ browser, business }) => {
      test.setTimeout(240_000);
      const tag = `${business.mode === 'local' ? 'L' : 'S'}${size.width}`;
      const win = await ownerWindow(browser, business, size, { signedIn: flow.signedIn !== false });
      try {
        await flow(win.page, { business, base: business.programUrl, size, tag, wide: size.width > 600 });
        expect(win.w.faults(), 'faults on the way').toEqual([]);
      } finally {
        await win.context.close();
      }
    });
  }
}

eachWidth("an order's life", async (page, { base, tag, wide }) => {
  // A new customer.
  const name = `Wren Flowerdew ${tag}`;
  await page.goto(`${base}/customers`);
  await page.getByRole('link', { name: 'New customer' }).first().click();
  await expect(page.locator('h1')).toHaveText('New Customer');
  await page.fill('#f-name', name);
  await page.fill('#f-email', `wren.${tag.toLowerCase()}@example.com`);
  await page.fill('#f-address_line1', '12 Juniper Row');
  await page.fill('#f-city', 'Boise');
  await page.fill('#f-ship_to_state', 'ID');
  await page.fill('#f-postal_code', '83702');
  await send(page, page.getByRole('button', { name: 'Add customer' }));
  if (await page.locator('#f-confirm_new').count()) {
    await page.check('#f-confirm_new');
    await send(page, page.getByRole('button', { name: 'Add customer' }));
  }
  await expect(page.locator('h1')).toHaveText(name);

  // A new order for them, chosen on the order page.
  const order = await newOrder(page, base);
  await pickCustomer(page.locator('#h-customer_id'), name);
  await send(page, page.getByRole('button', { name: 'Save order' }));
  await expect(summary(page, 'Customer')).toHaveText(name);

  // Two lines from two lots: vials of one product, a kit of another.
  const addLine = page.locator('#add-line');
  await addLine.locator('#f-sku').selectOption('BPC-10');
  const vialLot = await lotWith(addLine.locator('#f-lot_id'), 2, 'BPC-10');
  await addLine.locator('#f-quantity').fill('2');
  await send(page, addLine.getByRole('button', { name: 'Add line' }));
  await addLine.locator('#f-sku').selectOption('SEMA-2');
  // Sold by the kit: the quantity says what it counts where it is typed.
  await expect.soft(addLine.locator('label[for=f-quantity]'), 'the unit where it is typed').toContainText('kits of 10 vials');
  const kitLot = await lotWith(addLine.locator('#f-lot_id'), 10, 'SEMA-2');
  await addLine.locator('#f-quantity').fill('1');
  await send(page, addLine.getByRole('button', { name: 'Add line' }));
  const rows = page.locator('#lines table.data tbody tr');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText(vialLot);
  await expect(rows.nth(1)).toContainText(kitLot);
  await expect.soft(rows.nth(1), 'the kit line says both units').toContainText('1 kit (10 vials)');
  // 2 vials at the $75.00 list price; one kit of ten at the $585.00 kit price.
  const lineTotals = ['$150.00', '$585.00'];
  for (let i = 0; i < 2; i++) await expect.soft(rows.nth(i).locator('td').last(), `line ${i + 1}'s total`).toHaveText(lineTotals[i]);
  const stockBefore = await onHand(page, base, vialLot);
  await page.goto(`${base}/orders/${order}`);

  // A promo code.
  await page.locator('#f-promo_code').selectOption('RILEY10');
  await send(page, page.getByRole('button', { name: 'Apply code' }));
  await expect(said(page, 'Code RILEY10 applied')).toBeVisible();
  await expect(summary(page, 'Discount')).not.toHaveText(/^(—|\$0\.00)$/);

  // Saved with its payment method.
  await page.locator('#h-payment_method').selectOption('Zelle');
  await send(page, page.getByRole('button', { name: 'Save order' }));
  await expect(page.locator('#h-payment_method')).toHaveValue('Zelle');

  // A payment of what is due.
  const due = (await summary(page, 'Balance due').textContent()).trim();
  await page.locator('#record-payment summary').click();
  await expect(page.locator('#pay-amount')).toHaveValue(due.replace(/[$,]/g, ''));
  await send(page, page.getByRole('button', { name: 'Record payment' }));
  await expect(said(page, `${order} is paid in full`)).toBeVisible();
  await expect(summary(page, 'Paid')).toHaveText(due);

  // The code's affiliate earns on it at the code's terms: 10 % of the
  // products after the code's 10 % off ($735.00 less $73.50).
  await page.goto(`${base}/codes`);
  await page.getByRole('link', { name: 'Riley Chen' }).first().click();
  await expect(page.locator('h1')).toHaveText('Riley Chen');
  await expect(page.locator('tr', { hasText: order }).locator('td').last(), 'the commission on the order').toHaveText('$66.15');
  await page.goto(`${base}/orders/${order}`);

  // Packed at the bench: both ticks kept, the page kept.
  await page.getByRole('link', { name: 'Pack', exact: true }).click();
  await expect(page.locator('h1')).toHaveText(`Pick & Check · ${order}`);
  const boxes = page.locator('#packing input[name=packed]');
  await expect(boxes).toHaveCount(2);
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  await expect(page.locator('#pack-count')).toHaveText('Saved: 2 of 2 lines packed.');
  await expect(page).toHaveURL(new RegExp(`/orders/${order}/pack`));
  await page.reload();
  await expect(boxes.nth(0)).toBeChecked();
  await expect(boxes.nth(1)).toBeChecked();

  // The tracking; the order page and the list then say the same.
  await page.fill('#f-carrier', 'USPS');
  await page.fill('#f-tracking_number', `9400${tag}0001`);
  await page.fill('#f-ship_date', today());
  await send(page, page.getByRole('button', { name: 'Save tracking' }));
  await expect(said(page, 'Marked as shipped.')).toBeVisible();
  await expect(page).toHaveURL(new RegExp(`/orders/${order}/pack`));
  await page.getByRole('link', { name: 'Order', exact: true }).click();
  await expect.soft(page.locator('.page-head .pill'), "the header's state").toHaveText('Shipped');
  await expect.soft(summary(page, 'Status'), "the Summary's state").toHaveText('Shipped');
  await page.goto(`${base}/orders?q=${order}`);
  const listed = wide ? page.locator('table.data tbody tr', { hasText: order }) : page.locator('.list-cards li', { hasText: order });
  await expect(listed).toContainText('Shipped');
  await listed.getByRole('link', { name: order }).click();

  // The packing slip.
  await page.getByRole('link', { name: 'Packing slip' }).first().click();
  await expect(page.locator('section.slip')).toHaveCount(1);
  await expect(page.locator('section.slip')).toContainText(order);
  await expect(page.locator('section.slip')).toContainText(name);
  await page.goBack();

  // The receipt page and its PDF show the same line totals.
  await page.getByRole('link', { name: 'Receipt', exact: true }).click();
  await expect(page.locator('h1')).toHaveText('Receipt');
  const docRows = page.locator('table.doc-lines tbody tr');
  await expect(docRows).toHaveCount(2);
  for (let i = 0; i < 2; i++)
    await expect.soft(docRows.nth(i).locator('td').last(), `the receipt's line ${i + 1}`).toHaveText(lineTotals[i]);
  const href = await page.getByRole('link', { name: 'Download PDF' }).getAttribute('href');
  const pdf = await page.request.get(new URL(href, page.url()).href);
  expect(pdf.status()).toBe(200);
  const file = path.join(outDir, `receipt-${tag}.pdf`);
  fs.writeFileSync(file, await pdf.body());
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  for (const total of lineTotals) expect(text, 'the PDF shows each line total').toContain(total);
  await page.getByRole('link', { name: `Back to order ${order}` }).click();

  // A refund of the vial line: its vials back in their lot, the money back,
  // and the order's state and Summary say so.
  await page.getByRole('link', { name: 'Refund or return' }).click();
  await expect(page.locator('h1')).toHaveText(`Refund or return on ${order}`);
  const line = page.locator('fieldset.refund-line').filter({ hasText: 'BPC-10' });
  await line.getByLabel('Back in stock').fill('2');
  await line.getByLabel('Into lot').selectOption(vialLot);
  await page.fill('#f-amount', lineTotals[0].replace(/[$,]/g, ''));
  await page.fill('#f-reason', 'Changed mind');
  await send(page, page.getByRole('button', { name: 'Save refund' }));
  await expect(page.locator('h1')).toHaveText(`Order ${order}`);
  await expect(page.locator('.refund-list')).toContainText(`back into lot ${vialLot}`);
  await expect.soft(summary(page, 'Refunded'), 'the Summary has the refund').toHaveText(lineTotals[0]);
  const state = (await summary(page, 'Status').textContent()).trim();
  await expect.soft(page.locator('.page-head .pill'), 'the header and the Summary agree').toHaveText(state);
  expect(await onHand(page, base, vialLot), 'the vials are back in their lot').toBe(stockBefore + 2);
});

eachWidth('a lot by hand and a lot from its certificate', async (page, { base, tag, wide }) => {
  // A lot Receiving says has not come in is shown as coming, never as stock
  // on hand, available or in the stock's value.
  await page.goto(`${base}/inventory?q=BPC-10-002`);
  const coming = page.locator(wide ? 'table.data tbody tr' : '.list-cards li').filter({ hasText: 'BPC-10-002' });
  await expect(coming).toContainText('On Order');
  await expect(coming).toContainText('not in yet');
  await expect(page.locator('p.totals')).toContainText('0 vials on hand · 100 on order, not in yet');
  await coming.getByRole('link', { name: 'BPC-10-002' }).click();
  await expect(page.locator('h1')).toHaveText('Lot BPC-10-002');
  await expect(detail(page.locator('main'), 'On hand')).toHaveText('not in yet · 100 expected');
  await expect(detail(page.locator('main'), 'Available')).toHaveText('not in yet');
  await expect(detail(page.locator('main'), 'Inventory value')).toContainText('not in yet');

  // By hand.
  const lot = `FLOW-${tag}`;
  await page.goto(`${base}/inventory`);
  await page.getByRole('link', { name: 'New lot' }).click();
  await expect(page.locator('h1')).toHaveText('New lot');
  await page.fill('#f-lot_id', lot);
  await page.selectOption('#f-sku', 'TB-10');
  await page.fill('#f-vials_received', '40');
  await page.fill('#f-vial_cost', '19');
  await page.fill('#f-date_received', today());
  await page.fill('#f-storage_location', 'Fridge B');
  await send(page, page.getByRole('button', { name: 'Add lot' }));
  await expect(page.locator('h1')).toHaveText(`Lot ${lot}`);
  await expect(page.locator('main')).toContainText('Fridge B');
  await expect(detail(page.locator('main'), 'On hand')).toHaveText('40');

  // From its certificate: the proposed fields, then the saved lot.
  const batch = `TB10-${tag}`;
  await page.goto(`${base}/lots/new`);
  await page.setInputFiles('#coa-document', {
    name: `${batch} COA.pdf`,
    mimeType: 'application/pdf',
    buffer: certificatePdf(['Sample Name: TB-500', `Lot Number: ${batch}`, 'Purity (HPLC): 98.7%']),
  });
  await send(page, page.getByRole('button', { name: 'Read the COA' }));
  await untilRead(page);
  await expect(page.locator('#held-coa')).toContainText(`${batch} COA.pdf is filed with this lot when it is saved.`);
  await expect(page.locator('#f-purity_pct')).toHaveValue('98.7');
  await page.fill('#f-lot_id', batch);
  await page.selectOption('#f-sku', 'TB-10');
  await page.fill('#f-vials_received', '25');
  await send(page, page.getByRole('button', { name: 'Add lot' }));
  await expect(page.locator('h1')).toHaveText(`Lot ${batch}`);
  await expect(page.locator('main')).toContainText('98.7');
  await expect(page.locator('main')).toContainText(`${batch} COA.pdf`);
});

// A lot's COA summary kept by hand: opened from the index's lot picker,
// typed into and saved, raised with the lab and found first in the index,
// then cleared; the certificates kept on the lots are listed beside it.
eachWidth("a lot's COA by hand", async (page, { base, tag }) => {
  await page.goto(`${base}/coa`);
  await page.selectOption('#f-lot', 'BPC-5-001');
  await send(page, page.getByRole('button', { name: 'Open' }));
  await expect(page.locator('#edit')).toContainText('BPC-5-001');
  await page.fill('#f-reviewed_by', `QA ${tag}`);
  await page.selectOption('#f-flag_status', 'Query Raised');
  await send(page, page.getByRole('button', { name: 'Save COA' }));
  await expect(said(page, 'COA saved for BPC-5-001.')).toBeVisible();
  const tabs = page.getByRole('navigation', { name: 'COAs' });
  await tabs.getByRole('link', { name: 'COA index' }).click();
  await expect(page.locator('table.data tbody tr').first()).toContainText(/Query Raised|Unresolved/);
  await page.getByRole('link', { name: 'BPC-5-001' }).first().click();
  await expect(page.locator('#f-reviewed_by')).toHaveValue(`QA ${tag}`);
  await page.selectOption('#f-flag_status', 'Clean');
  await send(page, page.getByRole('button', { name: 'Save COA' }));
  await expect(said(page, 'COA saved for BPC-5-001.')).toBeVisible();

  await page.getByRole('navigation', { name: 'COAs' }).getByRole('link', { name: 'Documents' }).click();
  await expect(page.locator('h1')).toHaveText('COA documents');
  const download = page.getByRole('link', { name: 'Download' }).first();
  const href = await download.getAttribute('href');
  const answer = await page.request.get(new URL(href, page.url()).href);
  expect(answer.status()).toBe(200);
  // The newest document comes first: whichever it is, it is a PDF sent as
  // an attachment under its uploaded name.
  expect(answer.headers()['content-disposition']).toMatch(/^attachment; filename="[^"]+\.pdf"/);
  expect((await answer.body()).subarray(0, 5).toString()).toBe('%PDF-');
});

// A certificate given on the Add COA page before its lot is chosen: read,
// then filed on a lot picked from the list, landing on that lot's page.
eachWidth('a COA added, then filed on its lot', async (page, { base, tag }) => {
  const batch = `ADD-${tag}`;
  await page.goto(`${base}/coa/add`);
  await page.setInputFiles('#coa-add-document', {
    name: `${batch} COA.pdf`,
    mimeType: 'application/pdf',
    buffer: certificatePdf(['Sample Name: BPC-157', `Lot Number: ${batch}`, 'Purity (HPLC): 99.1%']),
  });
  await send(page, page.getByRole('button', { name: 'Read the COA' }));
  await untilRead(page);
  await expect(page.locator('#coa-read')).toContainText(batch);
  await page.locator('#coa-lot-other').check();
  await page.selectOption('#coa-other-lot', 'BPC-5-001');
  await send(page, page.getByRole('button', { name: 'File the COA' }));
  await expect(page.locator('h1')).toHaveText('Lot BPC-5-001');
  await expect(said(page, `Filed ${batch} COA.pdf on BPC-5-001.`)).toBeVisible();
  await expect(page.locator('#coa')).toContainText(`${batch} COA.pdf`);
});

const signInFirst = async (page, { business, base }) => {
  // A refused sign-in keeps the user name and says why beside the form.
  const owner = business.account('owner');
  await page.goto(`${base}/login`);
  await page.fill('#username', owner.username);
  await page.fill('#password', 'not the password');
  await send(page, page.getByRole('button', { name: 'Sign in' }));
  await expect(page.locator('.signin').getByRole('alert')).toHaveText("That username or password isn't right.");
  await expect(page.locator('.signin').getByRole('alert')).toBeInViewport();
  await expect(page.locator('#username')).toHaveValue(owner.username);
  await expect(page.locator('#password')).toHaveValue('');
  await page.fill('#password', owner.password);
  await send(page, page.getByRole('button', { name: 'Sign in' }));
  await expect(page).not.toHaveURL(/\/login/);
};

const refusals = async (page, ctx) => {
  const { base } = ctx;
  await signInFirst(page, ctx);
  const order = await newOrder(page, base);

  // Add line: more than a line can hold.
  let form = page.locator('#add-line');
  await form.locator('#f-sku').selectOption('BPC-10');
  await form.locator('#f-quantity').fill('1000000');
  await form.locator('#f-notes').fill('for the bench');
  await send(page, form.getByRole('button', { name: 'Add line' }));
  await refusedBeside(page, form, 'Nothing added: 1000000 is more than one line can hold.');
  await expect(form.locator('#f-sku')).toHaveValue('BPC-10');
  await expect(form.locator('#f-quantity')).toHaveValue('1000000');
  await expect(form.locator('#f-notes')).toHaveValue('for the bench');

  // Add line: a typed price that is not a number adds nothing.
  await form.locator('#f-quantity').fill('2');
  await form.locator('#f-price_override').fill('12x');
  await send(page, form.getByRole('button', { name: 'Add line' }));
  await refusedBeside(page, form, null, expect.soft);
  await expect.soft(form.locator('#f-price_override')).toHaveValue('12x');
  await expect.soft(page.locator('#lines table.data'), 'nothing was added').toHaveCount(0);

  // Record a payment: an amount that is not a number.
  const pay = page.locator('#record-payment');
  await pay.locator('summary').click();
  await page.fill('#pay-amount', 'abc');
  await page.fill('#pay-reference', 'ref 77');
  await send(page, pay.getByRole('button', { name: 'Record payment' }));
  await expect(pay, 'the refused form stays open').toHaveAttribute('open', '');
  await refusedBeside(page, pay, 'The amount received must be a number.');
  await expect(page.locator('#pay-amount')).toHaveValue('abc');
  await expect(page.locator('#pay-reference')).toHaveValue('ref 77');
  expect(order).toMatch(/^ORD-/);

  // QC: more vials than the lot has.
  await page.goto(`${base}/qc`);
  form = page.locator('#add form');
  const lot = await form.locator('#f-lot_id option').nth(1).getAttribute('value');
  await form.locator('#f-lot_id').selectOption(lot);
  await form.locator('#f-vials').fill('100000');
  await form.locator('#f-reason_notes').fill('broken in the post');
  await send(page, form.getByRole('button', { name: 'Record entry' }));
  await expect(form.getByRole('alert')).toBeInViewport();
  await expect(page.locator('.messages').getByRole('alert')).toHaveCount(0);
  await expect(form.locator('#f-lot_id')).toHaveValue(lot);
  await expect(form.locator('#f-vials')).toHaveValue('100000');
  await expect(form.locator('#f-reason_notes')).toHaveValue('broken in the post');

  // A product's retail price: words are refused as not a number, and money
  // as people write it is read.
  await page.goto(`${base}/catalog/GHK-50/edit`);
  await page.fill('#f-retail_price', 'forty five');
  await send(page, page.getByRole('button', { name: 'Save product' }));
  await expect(page.getByRole('alert')).toBeInViewport();
  await expect.soft(page.getByRole('alert'), 'words are not a number').not.toContainText("can't be less than zero");
  await expect.soft(page.locator('#f-retail_price'), 'what was typed stays').toHaveValue('forty five');
  await page.fill('#f-retail_price', '$1,250.50');
  await send(page, page.getByRole('button', { name: 'Save product' }));
  await expect.soft(page.locator('main'), 'money as people write it').toContainText('$1,250.50');
};
refusals.signedIn = false;
// A backup file chosen on the Backups page: a file that isn't one is
// refused, a real one is shown before anything changes, and the person
// cancels. (The restore itself would replace the business the other
// flows use.)
eachWidth('a backup file looked at, then cancelled', async (page, { base }) => {
  await page.goto(`${base}/backups`);
  const form = page.locator('#restore-file');
  await form.locator('#restore-file-input').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just some notes') });
  await send(page, form.getByRole('button', { name: 'Look at this backup' }));
  await expect(said(page, "That file isn't a Kestrum backup, so nothing was changed.")).toBeVisible();
  await expect(page).toHaveURL(/\/backups#restore-file$/);

  await form.locator('#restore-file-input').setInputFiles({ name: 'flow-backup.zip', mimeType: 'application/zip', buffer: otherBusinessBackup() });
  await form.locator('#restore-password').fill('typed but not needed');
  await send(page, form.getByRole('button', { name: 'Look at this backup' }));
  await expect(page.locator('h1')).toHaveText('Restore from a backup file');
  const preview = page.locator('#backup-preview');
  await expect(detail(preview, 'File')).toHaveText('flow-backup.zip');
  await expect(preview).not.toContainText('typed but not needed');
  await send(page, preview.getByRole('button', { name: 'Cancel' }));
  await expect(page.locator('h1')).toHaveText('Backups');
  await expect(said(page, 'Nothing was restored.')).toBeVisible();
});

// The workbooks from the Import & Export page: a click on each button
// saves a file named from the business and, but for the template, the time.
eachWidth('the workbooks downloaded', async (page, { base }) => {
  await page.goto(`${base}/export`);
  const saved = async (name) => {
    const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
    await file.path();
    return file.suggestedFilename();
  };
  expect(await saved('Full workbook (.xlsx)')).toMatch(/^[A-Za-z0-9_]+_\d{8}-\d{4}\.xlsx$/);
  expect(await saved('Editable workbook (.xlsx)')).toMatch(/^[A-Za-z0-9_]+_editable_\d{8}-\d{4}\.xlsx$/);
  expect(await saved('Blank template (.xlsx)')).toMatch(/^[A-Za-z0-9_]+_blank_template\.xlsx$/);
  await expect(page.locator('h1')).toHaveText('Import & Export');
});

eachWidth('each refused input', refusals);

// What an owner notices in passing: Low stock says by how much a product
// is short as a positive count, the new-order steps mark where the person
// is, Price lists is one heading, price boxes hold money as money, the
// order's state pill is as tall as its text, and look-alike customers are
// told apart by their number wherever they are picked.
eachWidth('the smaller things', async (page, { base }) => {
  await page.goto(`${base}/inventory/low-stock`);
  const shortRow = page.locator('main tbody tr').first();
  await expect(shortRow).toContainText('TB-5');
  const heads = await page.locator('main thead th').allTextContents();
  const belowBy = heads.findIndex((h) => /below by/i.test(h));
  await expect(shortRow.locator('td').nth(belowBy), 'short by a positive count').toHaveText(/^\d+$/);

  await page.goto(`${base}/orders/new/steps`);
  await expect(page.locator('li[aria-current=step]')).toHaveText('Customer');

  await page.goto(`${base}/catalog/price-lists`);
  await expect(page.getByRole('heading', { name: 'Price lists' })).toHaveCount(1);
  const money = /^\d+\.\d\d$/;
  await page.getByRole('link', { name: 'Clinic' }).first().click();
  const listPrices = page.locator('main input[name^=price_]');
  await expect(listPrices.first()).toBeAttached();
  for (const box of await listPrices.all()) {
    const typed = await box.inputValue();
    if (typed) expect(typed, 'a list price box').toMatch(money);
  }
  await page.goto(`${base}/catalog`);
  const retail = page.locator('main input[name=retail_price]');
  await expect(retail.first()).toBeAttached();
  for (const box of await retail.all()) {
    const typed = await box.inputValue();
    if (typed) expect(typed, 'a retail price box').toMatch(money);
  }

  await page.goto(`${base}/orders/ORD-0001`);
  const pill = page.locator('.page-head .pill');
  await expect(pill).toHaveText('Delivered');
  const tall = await pill.evaluate((el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
  expect(tall, "the pill's height in lines of its text").toBeLessThan(1.6);

  // The fixture has three customers named Blake Quintero.
  const box = page.locator('#h-customer_id');
  await box.fill('Blake Quintero');
  const offered = page.locator('#h-customer-picks option[label^="Blake Quintero"]');
  await expect(offered).toHaveCount(3);
  for (const o of await offered.all()) await expect(o).toHaveAttribute('label', /^Blake Quintero \(C-\d+\)$/);
});

// A mail server on 127.0.0.1 that takes every message: its port, the
// messages received so far, and close().
async function mailServer() {
  const net = await import('node:net');
  const received = [];
  const server = net.createServer((sock) => {
    let buf = '';
    let inData = false;
    sock.write('220 fake.test ESMTP\r\n');
    sock.on('data', (chunk) => {
      buf += chunk.toString('latin1');
      for (;;) {
        if (inData) {
          const end = buf.indexOf('\r\n.\r\n');
          if (end < 0) return;
          received.push(buf.slice(0, end));
          buf = buf.slice(end + 5);
          inData = false;
          sock.write('250 queued\r\n');
          continue;
        }
        const nl = buf.indexOf('\r\n');
        if (nl < 0) return;
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 2);
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO') sock.write('250-fake.test\r\n250 8BITMIME\r\n');
        else if (verb === 'DATA') {
          inData = true;
          sock.write('354 go on\r\n');
        } else if (verb === 'QUIT') sock.end('221 bye\r\n');
        else sock.write('250 ok\r\n');
      }
    });
    sock.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, received, close: () => new Promise((r) => server.close(r)) };
}

// An invoice email: the owner changes the subject and sends it; the mail
// server gets it with that subject and the page says where it went.
eachWidth('an invoice email', async (page, { base, business }) => {
  const mail = await mailServer();
  business.setMeta('email_settings', JSON.stringify({
    host: '127.0.0.1', port: mail.port, security: 'none', username: '', from_name: 'The Shop',
    from_addr: 'shop@example.com', bcc_me: false,
  }));
  try {
    await page.goto(`${base}/orders/ORD-0002/email`);
    await expect(page.locator('h1')).toHaveText('Email');
    await expect(page.locator('#preview')).toContainText('ORD-0002');
    await page.fill('#f-to', 'buyer@example.org');
    const subject = `Your invoice, checked ${Date.now()}`;
    await page.fill('#f-subject', subject);
    await send(page, page.getByRole('button', { name: 'Send' }));
    await expect(said(page, 'Sent to buyer@example.org.')).toBeVisible();
    expect(mail.received.length, 'one message').toBe(1);
    expect(mail.received[0]).toContain(`Subject: ${subject}`);
    expect(mail.received[0]).toContain('Content-Type: text/html');
    await page.goto(`${base}/orders/ORD-0002/email`);
    await expect(page.locator('#history')).toContainText(subject);
  } finally {
    business.setMeta('email_settings', '');
    await mail.close();
  }
});

// A sales person added from the Sales people page: a percent over 100 is
// refused and nothing is added; corrected, they get their own code; their
// settings then switch them off.
eachWidth('a sales person added, then switched off', async (page, { base }) => {
  const name = `Flow Rep ${page.viewportSize()?.width}`;
  await page.goto(`${base}/sales-people`);
  await page.fill('#f-name', name);
  await page.selectOption('#f-money_mode', 'commission');
  await page.fill('#f-commission_value', '150');
  await send(page, page.getByRole('button', { name: 'Add sales person' }));
  await expect(said(page, 'Not added: Commission must be between 0 and 100%.')).toBeVisible();
  await expect(page.locator('#people')).not.toContainText(name);
  await page.fill('#f-name', `  ${name} `);
  await page.fill('#f-commission_value', '12');
  await send(page, page.getByRole('button', { name: 'Add sales person' }));
  await expect(page.locator('h1')).toHaveText(name);
  await expect(said(page, `Added ${name}. Next: give them a sign-in`)).toBeVisible();
  await expect(detail(page.locator('#owed'), 'Their code')).toHaveText(/^REP-\d+$/);
  await expect(detail(page.locator('#owed'), 'Commission')).toHaveText('12%');
  await page.locator('#f-active').uncheck();
  await send(page, page.getByRole('button', { name: 'Save' }));
  await expect(said(page, `Saved ${name}. Orders already made keep the terms they were made on.`)).toBeVisible();
  await expect(page.locator('.page-head')).toContainText('Switched off');
});

// A form export read on the Form orders page: one line left out and one
// matched to a product of the Catalog, saved; opened again, the match is
// kept while the line left out is asked about again (leaving out holds for
// one import only); then the export is thrown away.
eachWidth('a form export matched and saved', async (page, { base }) => {
  await readFormExport(page, base);
  const tiger = page.getByLabel('Catalog product for NFT of Tiger-10');
  const long = page.getByLabel(/^Catalog product for A much longer product name/);
  const sku = await tiger.locator('option').nth(1).getAttribute('value');
  await tiger.selectOption(sku);
  await long.selectOption('__skip__');
  await send(page, page.getByRole('button', { name: 'Save matches' }));
  await expect(tiger).toHaveValue(sku);
  await expect(long).toHaveValue('__skip__');
  await page.goto(`${base}/data/jotform`);
  await expect(tiger, 'the match is kept').toHaveValue(sku);
  await expect(long, 'the line is asked about again').toHaveValue('');
  page.once('dialog', (d) => d.accept());
  await send(page, page.getByRole('button', { name: 'Clear' }));
  await expect(page.getByLabel('Export file')).toBeVisible();
});

eachWidth('the business settings', async (page, { base, tag }) => {
  // Found through the search, then the Company tab saved with a new name.
  await page.goto(`${base}/settings`);
  await page.getByLabel('Find a setting').fill('initials');
  await expect(page.locator('li[data-entry]:visible')).toHaveCount(1);
  await send(page, page.locator('li[data-entry=company] a'));
  await expect(page.locator('h1')).toHaveText('Settings: Company');
  const name = page.getByLabel('Business name');
  const before = await name.inputValue();
  await name.fill(`  Harbor Trial ${tag}  `);
  await send(page, page.getByRole('button', { name: 'Save', exact: true }).first());
  await expect(said(page, 'Settings saved.')).toBeVisible();
  await expect(page.getByLabel('Business name')).toHaveValue(`Harbor Trial ${tag}`);
  await page.getByLabel('Business name').fill(before);
  await send(page, page.getByRole('button', { name: 'Save', exact: true }).first());
  await expect(page.getByLabel('Business name')).toHaveValue(before);

  // Counted in units, then back in vials.
  await page.getByLabel('Stock is counted in').selectOption('unit');
  await send(page, page.locator('#count-word').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'The app now counts stock in units. Only the wording changed.')).toBeVisible();
  await page.getByLabel('Stock is counted in').selectOption('vial');
  await send(page, page.locator('#count-word').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'The app now counts stock in vials. Only the wording changed.')).toBeVisible();

  // A theme chosen on the Appearance tab colours the next page.
  await page.goto(`${base}/settings?tab=appearance`);
  await page.getByRole('radio', { name: /^Dark/ }).check();
  await send(page, page.getByRole('button', { name: 'Use this theme' }));
  await expect(said(page, 'Theme set to Dark.')).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await page.getByRole('radio', { name: /^Kestrum/ }).check();
  await send(page, page.getByRole('button', { name: 'Use this theme' }));
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'brand');
});

// The selling settings, tab by tab: each form saved as a person would, its
// message read, and everything put back as it was.
eachWidth('the selling settings', async (page, { base, tag }) => {
  await page.goto(`${base}/settings?tab=orders`);
  await page.getByRole('radio', { name: /^Soonest to expire first/ }).check();
  await send(page, page.locator('#lot-pick').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'New order lines now get their lot by Soonest to expire first (first expired, first out (fefo)).')).toBeVisible();
  await page.getByRole('radio', { name: /^Oldest first/ }).check();
  await send(page, page.locator('#lot-pick').getByRole('button', { name: 'Save' }));
  await expect(page.getByRole('radio', { name: /^Oldest first/ })).toBeChecked();
  const soldOut = page.getByRole('checkbox', { name: /^Sold Out when the last/ });
  await soldOut.uncheck();
  await send(page, page.locator('#auto-status').getByRole('button', { name: 'Save' }));
  await expect(said(page, /Automatic lot status: Expired on the expiration date; Available when/)).toBeVisible();
  await expect(soldOut).not.toBeChecked();
  await soldOut.check();
  await send(page, page.locator('#auto-status').getByRole('button', { name: 'Save' }));
  await expect(said(page, /Automatic lot status: Sold Out when the last/)).toBeVisible();

  await page.goto(`${base}/settings?tab=tax`);
  const rate = page.getByLabel('Default tax rate (%)');
  const rateBefore = await rate.inputValue();
  await rate.fill('8.250');
  await send(page, page.locator('#tax-default').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'Tax settings saved. New orders get 8.25% tax.')).toBeVisible();
  await page.getByLabel('Default tax rate (%)').fill('8.25%');
  await send(page, page.locator('#tax-default').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'The tax rate is a percentage, e.g. 8.25.')).toBeVisible();
  await page.getByLabel('Default tax rate (%)').fill(rateBefore);
  await send(page, page.locator('#tax-default').getByRole('button', { name: 'Save' }));
  await page.getByLabel('State', { exact: true }).selectOption({ label: 'Vermont' });
  await page.getByLabel('Its rate (%)').fill('6.5');
  await send(page, page.getByRole('button', { name: 'Add or change' }));
  await expect(said(page, 'Orders shipping to Vermont now get 6.5% tax.')).toBeVisible();
  await send(page, page.getByRole('button', { name: "Remove Vermont's rate" }));
  await expect(said(page, 'Vermont now uses the default rate.')).toBeVisible();
  await expect(page.getByRole('button', { name: "Remove Vermont's rate" })).toHaveCount(0);

  await page.goto(`${base}/settings?tab=invoices`);
  const terms = page.getByLabel('Standard payment terms (days)');
  const termsBefore = await terms.inputValue();
  await terms.fill('12.5');
  await send(page, page.locator('#invoicing').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'The next number and the terms need to be whole numbers.')).toBeVisible();
  await page.getByLabel('Standard payment terms (days)').fill('10');
  await send(page, page.locator('#invoicing').getByRole('button', { name: 'Save' }));
  await expect(said(page, /Invoice settings saved\. The next invoice will be INV-\d+\./)).toBeVisible();
  await page.getByLabel('Standard payment terms (days)').fill(termsBefore);
  await send(page, page.locator('#invoicing').getByRole('button', { name: 'Save' }));
  await page.getByLabel('Print the research-use line').uncheck();
  await send(page, page.locator('#ruo-line').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'The research-use line is off on invoices, statements, emails and packing slips.')).toBeVisible();
  await page.getByLabel('Print the research-use line').check();
  await send(page, page.locator('#ruo-line').getByRole('button', { name: 'Save' }));
  await expect(page.getByLabel('Print the research-use line')).toBeChecked();

  await page.goto(`${base}/settings?tab=shipping`);
  const weight = page.getByLabel('Package weight (oz)');
  const weightBefore = await weight.inputValue();
  await weight.fill('6.50');
  await page.getByLabel('Tracking email subject').fill(`Shipped ${tag}: {order}`);
  await send(page, page.getByRole('button', { name: 'Save', exact: true }).first());
  await expect(said(page, 'Shipping settings saved.')).toBeVisible();
  await expect(page.getByLabel('Package weight (oz)')).toHaveValue('6.5');
  await expect(page.getByLabel('Tracking email subject')).toHaveValue(`Shipped ${tag}: {order}`);
  await page.getByLabel('Package weight (oz)').fill(weightBefore);
  await send(page, page.getByRole('button', { name: 'Use the standard wording' }));
  await expect(said(page, 'Tracking email set back to the standard wording.')).toBeVisible();
  await expect(page.getByLabel('Tracking email subject')).toHaveValue('Your order {order} has shipped');
  await page.getByRole('radio', { name: /^Count shipping as revenue/ }).check();
  await send(page, page.locator('#profit-shipping').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'Gross profit now counts shipping charged, less label postage.')).toBeVisible();
  await page.getByRole('radio', { name: 'Product profit only' }).check();
  await send(page, page.locator('#profit-shipping').getByRole('button', { name: 'Save' }));
  await expect(said(page, 'Gross profit now counts product sales only.')).toBeVisible();

  await page.goto(`${base}/settings?tab=payments`);
  await page.getByLabel('Zelle costs you, percent').fill('2.9%');
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Nothing was saved: check the numbers for Zelle.')).toBeVisible();
  await page.getByLabel('Zelle costs you, percent').fill('2.9');
  await page.getByLabel('Zelle plus per payment, dollars').fill('0.30');
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Payment methods saved.')).toBeVisible();
  await expect(page.getByLabel('Zelle costs you, percent')).toHaveValue('2.9');
  await expect(page.getByLabel('Zelle plus per payment, dollars')).toHaveValue('0.3');
  await page.getByLabel('Zelle costs you, percent').fill('');
  await page.getByLabel('Zelle plus per payment, dollars').fill('');
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(page.getByLabel('Zelle costs you, percent')).toHaveValue('');

  await page.goto(`${base}/settings?tab=research`);
  const version = page.getByLabel('Current version of the terms');
  const versionBefore = await version.inputValue();
  await page.getByLabel('Link to the terms').fill(`terms-${tag.toLowerCase()}.example/ruo`);
  await version.fill(`  v-${tag}  `);
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Research-use settings saved. Customers agree on your website: nothing to record here.')).toBeVisible();
  await expect(page.getByLabel('Link to the terms')).toHaveValue(`https://terms-${tag.toLowerCase()}.example/ruo`);
  await expect(page.getByLabel('Current version of the terms')).toHaveValue(`v-${tag}`);
  await page.getByLabel('Link to the terms').fill('');
  await page.getByLabel('Current version of the terms').fill(versionBefore);
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(page.getByLabel('Link to the terms')).toHaveValue('');
});

// The Email and Packing Slips tabs: wording and the weekly summary saved
// and put back, a slip title saved and seen in the preview, then the
// standard layout again.
eachWidth('the email and packing slip settings', async (page, { base, tag }) => {
  await page.goto(`${base}/settings?tab=email`);
  await page.getByLabel('Invoice email subject').fill(`Invoice {invoice} ${tag}`);
  await send(page, page.locator('#email-wording').getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Email wording saved.')).toBeVisible();
  await expect(page.getByLabel('Invoice email subject')).toHaveValue(`Invoice {invoice} ${tag}`);
  await send(page, page.getByRole('button', { name: 'Use the standard wording' }));
  await expect(said(page, 'Email wording is back to the standard.')).toBeVisible();
  await page.getByLabel('On', { exact: true }).selectOption('Friday');
  await send(page, page.locator('#email-summary').getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Weekly summary off.')).toBeVisible();
  await expect(page.getByLabel('On', { exact: true })).toHaveValue('4');

  await page.goto(`${base}/settings?tab=slips`);
  await page.getByLabel('Title').fill(`Box list ${tag}`);
  await page.getByRole('checkbox', { name: 'Prices and totals' }).check();
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Packing slip template saved.')).toBeVisible();
  await expect(page.frameLocator('iframe.slip-preview').locator('body')).toContainText(`Box list ${tag}`);
  page.once('dialog', (d) => d.accept());
  await send(page, page.getByRole('button', { name: 'Back to the standard layout' }));
  await expect(said(page, 'Packing slips are back to the standard layout.')).toBeVisible();
  await expect(page.getByLabel('Title')).toHaveValue('Packing slip');
});

// A shipment the owner enters from a sales person's page lands on its own
// page; counted with the day left blank, then split between the business
// and the person, each step saying what it did.
eachWidth('an incoming shipment entered, counted and split', async (page, { base }) => {
  await page.goto(`${base}/sales-people/1#shipments`);
  const form = page.locator('#shipments form');
  await form.getByLabel('Product', { exact: true }).first().selectOption({ index: 1 });
  await page.fill('#f-kits-1', '2');
  await page.fill('#f-ship-tracking', '1Z1, 1Z2');
  await send(page, form.getByRole('button', { name: 'Enter the shipment' }));
  await expect(page.locator('h1')).toHaveText(/^Shipment \d+$/);
  await expect(page.locator('#shipment')).toContainText('1Z1, 1Z2');
  const count = page.locator('#count');
  await count.getByLabel(/that came/).fill('18');
  await count.getByLabel('Day it came in').fill('');
  await send(page, count.getByRole('button', { name: 'Record the count' }));
  await expect(said(page, 'Received. Now split it:')).toBeVisible();
  const split = page.locator('#split');
  await split.getByLabel('Vials to the business').fill('8');
  await split.getByLabel('Business pays per vial ($)').fill('2.50');
  await send(page, split.getByRole('button', { name: 'Split' }));
  await expect(said(page, /Split into \S+-IN\d+, \S+-IN\d+-2\. The business's part waits in Quarantine/)).toBeVisible();
  await expect(page.locator('#split')).toHaveCount(0);
});

// A form export: uploaded, its one submission waits for a product; the
// owner adds the name as a new product and saves, and the submission is
// then ready to come in. The export is thrown away at the end.
eachWidth('a form export matched', async (page, { base, tag }) => {
  const name = `Flow Peptide ${tag} ${Date.now()}`;
  const csv =
    'Submission ID,Submission Date,Product List,E-mail,First Name\n' +
    `9${Date.now() % 100000},2026-01-04,"${name} (Amount: 10, Quantity: 1)",flow-${tag}@example.org,Flo\n`;
  await readFormExport(page, base, [[`Flow_${tag}_123456789012/flow.csv`, csv]]);
  await expect(page.locator('#plan')).toContainText(`choose a product for ${name}`);
  await page.getByLabel(`Catalog product for ${name}`).selectOption('__new__');
  await page.getByLabel(`Unit of ${name}`).selectOption('0');
  await send(page, page.getByRole('button', { name: 'Save matches' }));
  await expect(page.locator('#plan')).not.toContainText('Waiting on');
  await expect(page.locator('#plan td[data-label="Ready"]').first()).toHaveText('1');
  await expect(page.getByLabel(`Catalog product for ${name}`)).not.toHaveValue('');
  page.once('dialog', (d) => d.accept());
  await send(page, page.getByRole('button', { name: 'Clear' }));
  await expect(page.getByLabel('Export file')).toBeVisible();
});

// Update from spreadsheet: Upload without a file says what to choose; a CSV
// with a customer's new name shows that change and the Apply choices, and
// choosing another file goes back to the empty form, nothing applied.
eachWidth('a spreadsheet update previewed', async (page, { base, tag }) => {
  await page.goto(`${base}/data`);
  await send(page, page.getByRole('button', { name: 'Upload and preview' }));
  await expect(said(page, 'Choose a workbook (.xlsx) or CSV files to upload.')).toBeVisible();
  const name = `Flow Name ${tag}`;
  await page.getByLabel('Tab for a single CSV file').selectOption('customers');
  await page.setInputFiles('#f-workbook', {
    name: 'edited.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(`customer_id,name\r\nC-002,${name}\r\n`),
  });
  await send(page, page.getByRole('button', { name: 'Upload and preview' }));
  const tab = page.locator('#tab-customers');
  await expect(tab).toContainText(`name: `);
  await expect(tab).toContainText(name);
  await expect(page.getByRole('radio', { name: /^Merge/ })).toBeChecked();
  await expect(page.getByRole('radio', { name: /^Replace/ })).not.toBeChecked();
  await send(page, page.getByRole('link', { name: 'Choose another file' }));
  await expect(page.getByLabel('Workbook (.xlsx) or CSV files')).toBeVisible();
  await page.goto(`${base}/customers/C-002`);
  await expect(page.locator('h1')).not.toContainText(name);
});

// The Users tab: a too-short password is refused with its reason, a person
// is added, given a new password and removed; then the features page hides
// the price lists and names what it hid.
eachWidth('people and features', async (page, { base, tag }) => {
  await page.goto(`${base}/settings?tab=users`);
  const add = page.locator('#add-person');
  const name = `flow${tag.toLowerCase()}`;
  await add.getByLabel('User name').fill(name);
  await add.getByLabel('Role').selectOption('shipping');
  await add.locator('input[name=password]').fill('short');
  await add.getByLabel('Password again').fill('short');
  await send(page, add.getByRole('button', { name: 'Add person' }));
  await expect(said(page, 'User not added: A password needs at least 8 characters.')).toBeVisible();
  await add.getByLabel('User name').fill(name);
  await add.getByLabel('Role').selectOption('shipping');
  await add.locator('input[name=password]').fill('meadow-lantern-58');
  await add.getByLabel('Password again').fill('meadow-lantern-58');
  await send(page, add.getByRole('button', { name: 'Add person' }));
  await expect(said(page, `Added ${name} as Shipping.`)).toBeVisible();
  const account = page.locator('details.account').filter({ hasText: name });
  await account.locator('summary').click();
  await account.locator('input[name=password]').fill('harbor-violet-73');
  await account.locator('input[name=password2]').fill('harbor-violet-73');
  await send(page, account.getByRole('button', { name: 'Set new password' }));
  await expect(said(page, `New password set for ${name}.`)).toBeVisible();
  await page.locator('details.account').filter({ hasText: name }).locator('summary').click();
  page.once('dialog', (d) => d.accept());
  await send(page, page.getByRole('button', { name: `Remove ${name}` }));
  await expect(said(page, `Removed ${name}. Their past activity stays in the log.`)).toBeVisible();

  await page.goto(`${base}/settings/features`);
  await page.getByLabel('Do you sell wholesale, with price lists for some customers?').uncheck();
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Saved. Hidden for now: Price lists.')).toBeVisible();
  await page.goto(`${base}/settings/features`);
  await page.getByLabel('Do you sell wholesale, with price lists for some customers?').check();
  await send(page, page.getByRole('button', { name: 'Save', exact: true }));
  await expect(said(page, 'Saved.')).toBeVisible();
});

// A form export imported: each of its names matched to a Catalog product,
// then Import brings its submission in, says what came in and goes back to
// the upload stage.
eachWidth('a form export matched and imported', async (page, { base, tag }) => {
  const csv =
    'Submission ID,Submission Date,Product List,E-mail,First Name\n' +
    `8${Date.now() % 100000},2026-01-04,"Flow Import ${tag} ${Date.now()} (Amount: 10, Quantity: 1)",` +
    `import-${tag}@example.org,Ima\n`;
  await readFormExport(page, base, [[`Import_${tag}_123456789012/import.csv`, csv]]);
  const pickers = page.getByLabel(/^Catalog product for /);
  for (let i = 0; i < (await pickers.count()); i++) await pickers.nth(i).selectOption({ index: 1 });
  await send(page, page.getByRole('button', { name: 'Import' }));
  await expect(said(page, /Brought in: 1 past order, 1 new customer\./)).toBeVisible();
  await expect(page.getByLabel('Export file')).toBeVisible();
});

// The version tab on this copy, which runs with updates off: the owner
// opens it from Settings and finds the Updates box saying so.
eachWidth('the Updates box with updates off', async (page, { base }) => {
  await page.goto(`${base}/settings?tab=license`);
  const box = page.locator('#updates');
  await expect(box.getByRole('heading', { name: 'Updates' })).toBeVisible();
  await expect(box.getByText('Updates are off for this copy.')).toBeVisible();
  await expect(box.getByRole('button', { name: 'Check now' })).toHaveCount(0);
});

// After a workbook import the owner finds its findings from the menu: the
// errors first, a workbook's markup shown as text.
eachWidth('the import reconciliation', async (page, { business, base, wide }) => {
  const db = path.join(outDir, `data-${process.env.KR_BROWSER_SHARD ? `${business.mode}-${process.env.KR_BROWSER_SHARD}` : business.mode}`, 'kestrum.db');
  const dev = (...a) => execFileSync(kestrumDev, ['db', ...a], { encoding: 'utf8' });
  dev('sql', db, "INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, severity, detail) VALUES " +
    "('flow-check', 'data', 'ORD-0009', 'status', '<i>Sent</i>', 'Pending', 'warn', 'Order status outside the closed vocabulary.'), " +
    "('flow-check', 'lot', 'L-FLOW', 'vials_sold', '5.0', '4.0', 'error', NULL)");
  business.setMeta('imported_from', 'Inventory.xlsx');
  try {
    if (wide) {
      await page.goto(`${base}/pnl`);
      await page.locator('.sidebar').getByRole('link', { name: 'Reconciliation' }).click();
    } else {
      await page.goto(`${base}/more`);
      await page.getByRole('link', { name: 'Reconciliation' }).first().click();
    }
    await expect(page.locator('h1')).toHaveText('Reconciliation');
    const rows = page.locator('tbody tr:not(.detail)');
    await expect(rows.filter({ hasText: 'L-FLOW' }).locator('.pill')).toHaveText('error');
    await expect(page.locator('td', { hasText: '<i>Sent</i>' })).toBeVisible();
    const first = await rows.filter({ hasText: 'L-FLOW' }).boundingBox();
    const later = await rows.filter({ hasText: 'ORD-0009' }).boundingBox();
    expect(first.y, 'the error above the warning').toBeLessThan(later.y);
  } finally {
    business.setMeta('imported_from', '');
    dev('sql', db, "DELETE FROM import_reconciliation WHERE run_at = 'flow-check'");
  }
});
