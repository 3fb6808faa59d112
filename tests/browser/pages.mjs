// The pages the browser checks open, each at 1280 and 390 px in both ways
// the program runs. An entry names the address (`path`, on the program, or
// `probe`, on the probe server beside it for what the program can't show
// yet), the role signed in first, the status and heading it must answer
// with, and optional `steps` run on the loaded page (fill a form, press a
// button, follow a link, check the next page).
//   signInOff: true   local mode only: as the owner at this computer with
//                     sign-in switched off
//   stopAtCode: true  a 2-step person typed the password but no code yet
//   ready: fn(page)   waits out a page that comes after a wait page, before
//                     its status and heading are checked
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { kestrumDev, outDir } from './support/paths.mjs';

// The data folder of the running business (as support/kestrum.mjs names it).
function dataFolder(business) {
  const shard = process.env.KR_BROWSER_SHARD;
  return path.join(outDir, `data-${shard ? `${business.mode}-${shard}` : business.mode}`);
}

// A full backup zip of a second business (a few orders, its own seed),
// made once by the program's own tools.
let otherBackup = null;
export function otherBusinessBackup() {
  if (otherBackup) return otherBackup;
  const dir = path.join(outDir, `other-business-${process.env.KR_BROWSER_SHARD || 'all'}-${process.pid}`);
  fs.rmSync(dir, { recursive: true, force: true });
  execFileSync(kestrumDev, ['fixture', 'business', dir, '--orders', '5', '--seed', '2'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = path.join(dir, 'other-backup.zip');
  const env = { ...process.env, KR_DATA_DIR: dir, KR_COA_DIR: path.join(dir, 'COAs'), KR_RECEIPT_DIR: path.join(dir, 'Receipts'), KR_PHOTO_DIR: path.join(dir, 'Packing photos') };
  execFileSync(kestrumDev, ['backups', 'archive', out], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  otherBackup = fs.readFileSync(out);
  fs.rmSync(dir, { recursive: true, force: true });
  return otherBackup;
}

// A 1 x 1 PNG.
const TINY_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// While nobody is signed in the frame has no menus and no tab bar.
async function nobodyFrame(page, expect) {
  await expect(page.locator('.sidebar')).toHaveCount(0);
  await expect(page.locator('.tabbar')).toHaveCount(0);
  await expect(page.getByRole('link', { name: 'Sign out' })).toHaveCount(0);
}

// A small text PDF certificate (text enough to be read as text), built
// with a correct cross-reference table; `fields` replace the standard
// lines after the title.
export function certificatePdf(fields = null) {
  const lines = fields ? ['Certificate of Analysis', ...fields] : [
    'Certificate of Analysis',
    'Sample Name: BPC-157',
    'Lot Number: BP05-0301',
    'Manufacture Date: 2026-01-05',
    'Expiration Date: 2028-01-05',
    'Test Date: 2026-01-09',
    'Purity (HPLC): 99.5%',
    'Net Peptide Content: 4.9 mg',
    'Identity (MS): Pass',
    'Endotoxin: <0.5 EU/mg Pass',
    'Reviewed by: Dr. Q. Analyst',
  ];
  const text = lines.map((l, i) => `BT /F1 11 Tf 72 ${740 - 20 * i} Td (${l}) Tj ET`).join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A JotForm export as a stored zip (no compression): one form's submissions
// CSV (or the [name, text] files given), built here with its CRC-32s so
// that no zip tool is needed.
export function formExportZip(given) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const files = given ?? [[
    'Spring_Buy_123456789012345/Spring.csv',
    'Submission ID,Submission Date,Product List,E-mail\n' +
      '11,2026-01-04,"NFT of Tiger-10 (Amount: 10, Quantity: 2) Shipping (Amount: 5, Quantity: 1)",a@x.com\n' +
      '12,2026-01-05,"A much longer product name that a phone has to wrap somewhere (Amount: 1, Quantity: 1)",b@x.com\n',
  ]];
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of files) {
    const nameBuf = Buffer.from(name, 'utf8');
    const data = Buffer.from(text, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// Posts a certificate from the new-lot page's certificate form and waits
// for the page it leads to.
async function readCertificate(page, name) {
  await page.setInputFiles('#coa-document', { name, mimeType: 'application/pdf', buffer: certificatePdf() });
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: 60_000 }),
    page.getByRole('button', { name: 'Read the COA' }).click(),
  ]);
}

// Waits while the still-reading page asks again by itself, until the form.
export async function untilRead(page) {
  for (let i = 0; i < 12 && (await page.locator('h1').first().textContent())?.trim() === 'Reading the COA'; i++)
    await page.waitForNavigation({ waitUntil: 'load', timeout: 60_000 });
}

export const PAGES = [
  {
    name: 'sign-in',
    path: '/login',
    heading: 'Sign In',
    steps: async (page, { expect }) => {
      await expect(page.locator('#username')).toBeVisible();
      await expect(page.locator('#password')).toBeVisible();
      await nobodyFrame(page, expect);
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
  {
    name: 'two-step-code',
    role: 'manager',
    stopAtCode: true,
    heading: 'Enter Your Code',
    steps: async (page, { expect }) => nobodyFrame(page, expect),
  },
  {
    name: 'not-found',
    role: 'owner',
    path: '/no/such/page',
    status: 404,
    heading: 'Page Not Found',
    steps: async (page, { expect }) => {
      // Signed in: the frame has its menu and the person's sign-out.
      await expect(page.locator('.sidebar')).toHaveCount(1);
      await expect(page.getByRole('link', { name: 'Sign out' })).toBeVisible();
    },
  },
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
    name: 'messages',
    role: 'owner',
    probe: '/__probe/layout',
    heading: 'Messages',
    steps: async (page, { expect }) => {
      // One place, each kind said to screen readers: errors at once.
      const messages = page.locator('.messages .msg');
      await expect(messages).toHaveCount(4);
      await expect(page.getByRole('alert')).toHaveText('Problem: Not saved: a message about a problem.');
      await expect(page.getByRole('status')).toHaveText([
        'Done: Saved: a message that went well.',
        'Check: Check this: a message that needs a look.',
        'Note: A message that only tells.',
      ]);
      await expect(page.locator('.msg-success, .msg-warning, .msg-error, .msg-info')).toHaveCount(4);
    },
  },
  {
    name: 'macros',
    role: 'owner',
    probe: '/__probe/macros',
    heading: 'Shared macros',
    steps: async (page, { expect }) => {
      await expect(page).toHaveTitle(/^Shared macros — /);
      await expect(page.locator('table.data')).toHaveCount(2);
      await expect(page.locator('td.num').first()).toHaveCSS('text-align', 'right');
      await expect(page.locator('.pill.shipped').first()).toBeVisible();
      await expect(page.getByText('No order is waiting for stock.')).toBeVisible();
      // The fixture's 200 orders, and those the flows of this run added.
      await expect(page.getByRole('link', { name: /^Show all (20\d|2[1-9]\d)$/ })).toBeVisible();
      const amount = page.getByLabel('Amount');
      await expect(amount).toHaveAttribute('aria-invalid', 'true');
      await expect(amount).toHaveAccessibleDescription(
        'In dollars, as on the bank statement. Type the amount as a number, like 120.50.');
      // The first key press reaches the skip link, which leads to the content.
      await page.keyboard.press('Tab');
      await expect(page.locator(':focus')).toHaveText('Skip to content');
      await page.keyboard.press('Enter');
      await expect(page.locator(':focus')).toHaveId('content');
    },
  },
  {
    // The version tab's Updates box with an update on offer, on a copy that
    // can't install it (the probe runs with updates off).
    name: 'updates-box',
    role: 'owner',
    probe: '/__probe/updates',
    heading: 'Updates and Support',
    steps: async (page, { expect }) => {
      const box = page.locator('#updates');
      await expect(box.getByRole('heading', { name: 'Updates' })).toBeVisible();
      await expect(box.getByText('Version 12 Oct 2026, 1:55 PM is available.')).toBeVisible();
      await expect(box.getByText('Updates install into the Windows program')).toBeVisible();
      await expect(box.getByRole('button', { name: 'Check now' })).toBeVisible();
      await expect(box.getByLabel('Install from an update file (.krupdate)')).toBeVisible();
      await expect(box.getByRole('button', { name: 'Go back to the previous version' })).toBeVisible();
      await expect(box.getByText('is kept until 2026-11-05')).toBeVisible();
    },
  },
  {
    // What's new after an update, at the top of the page, escaped.
    name: 'whats-new',
    role: 'owner',
    probe: '/__probe/updates/whats-new',
    heading: 'Dashboard',
    steps: async (page, { expect }) => {
      const note = page.locator('.whats-new');
      await expect(note.getByRole('heading', { name: "What's new in version 12 Oct 2026, 1:55 PM" })).toBeVisible();
      await expect(note.getByText('Updated from version 6 Oct 2026, 2:20 PM.')).toBeVisible();
      await expect(note.getByText('Packing slips show the <lot> number.')).toBeVisible();
      await expect(note.getByRole('button', { name: 'Close' })).toBeVisible();
    },
  },
  {
    name: 'updating',
    role: 'owner',
    probe: '/__probe/updates/updating',
    heading: 'Restarting Kestrum',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('heading', { name: 'Updating to version 12 Oct 2026, 1:55 PM' })).toBeVisible();
      await expect(page.getByText('Your data stays as it is.')).toBeVisible();
    },
  },
  {
    // The order page of the fixture's first order, drawn whole.
    name: 'order-page',
    role: 'owner',
    path: '/orders/ORD-0001',
    heading: 'Order ORD-0001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#summary')).toBeVisible();
      await expect(page.locator('#lines')).toBeVisible();
      await expect(page.locator('#add-line')).toBeVisible();
      await expect(page.locator('#payments')).toBeVisible();
      // The lot picker fills the add-line form's lots for the product shown,
      // after the choice left to the Settings lot choice.
      const lots = page.locator('#add-line select[name=lot_id] option');
      await expect(lots.first()).toHaveText('By the lot choice in Settings');
      await expect.poll(() => lots.count()).toBeGreaterThan(1);
      await expect(lots.nth(1)).toContainText(' · ');
      // A line's editor opens with its lots, its own lot chosen.
      const editor = page.locator('details.line-editor').first();
      await editor.locator('summary').click();
      const own = editor.locator('select[name=lot_id]');
      await expect(own).toBeVisible();
      await expect.poll(() => own.locator('option').count()).toBeGreaterThan(0);
      await expect(editor.getByRole('button', { name: 'Save line' })).toBeVisible();
      // The customer box offers the customers whose name holds what is
      // typed, each by their number.
      const customer = page.locator('#h-customer_id');
      const was = await customer.inputValue();
      await expect(customer).toHaveAttribute('list', 'h-customer-picks');
      await customer.fill('har');
      const picks = page.locator('#h-customer-picks option');
      await expect.poll(() => picks.first().getAttribute('label')).toMatch(/har/i);
      await expect(picks.first()).toHaveAttribute('value', /^C-\d+$/);
      await customer.fill(was);
      // The header form saves what was changed on it, and says so.
      const header = page.locator('#order-header form');
      await header.locator('textarea[name=notes]').fill('Left at the side door');
      await header.getByRole('button', { name: 'Save order' }).click();
      await expect(page.getByText('Order ORD-0001 saved.')).toBeVisible();
      await expect(page.locator('#order-header textarea[name=notes]')).toHaveValue('Left at the side door');
    },
  },
  {
    // The Inventory list: the table on a wide screen, one card per lot on a phone.
    name: 'inventory',
    role: 'owner',
    path: '/inventory',
    heading: 'Inventory',
    steps: async (page, { expect }) => {
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      await expect(page.locator(wide ? 'table.data' : '.list-cards')).toBeVisible();
      await expect(page.getByRole('link', { name: 'BPC-5-001' }).first()).toBeVisible();
    },
  },
  {
    name: 'lot-page',
    role: 'owner',
    path: '/lots/BPC-5-001',
    heading: 'Lot BPC-5-001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#lot')).toBeVisible();
      await expect(page.locator('#reports')).toBeVisible();
    },
  },
  {
    // The customer list: the table on a wide screen, one card per customer on a phone.
    name: 'customers',
    role: 'owner',
    path: '/customers',
    heading: 'Customers',
    steps: async (page, { expect }) => {
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      await expect(page.locator(wide ? 'table.data' : '.list-cards')).toBeVisible();
      await expect(page.getByRole('link', { name: /^Blocked \(\d+\)$/ })).toBeVisible();
    },
  },
  { name: 'customers-blocked', role: 'owner', path: '/customers?show=blocked', heading: 'Blocked customers' },
  {
    // The order list: the table on a wide screen, one card per order on a phone.
    name: 'orders',
    role: 'owner',
    path: '/orders',
    heading: 'Orders',
    steps: async (page, { expect }) => {
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      await expect(page.locator(wide ? 'table.data' : '.list-cards')).toBeVisible();
    },
  },
  { name: 'orders-filtered', role: 'order_entry', path: '/orders?status=Pending&q=ORD', heading: 'Orders' },
  {
    // Pick & Check: the packer's page of one order.
    name: 'pack-page',
    role: 'shipping',
    path: '/orders/ORD-0001/pack',
    heading: 'Pick & Check · ORD-0001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#packing')).toBeVisible();
      await expect(page.locator('#tracking')).toBeVisible();
    },
  },
  {
    // Shipping: the queue, the orders sent lately and the claims.
    name: 'shipping-page',
    role: 'shipping',
    path: '/shipping',
    heading: 'Shipping',
    steps: async (page, { expect }) => {
      await expect(page.locator('#queue')).toBeVisible();
      await expect(page.locator('#recent')).toBeVisible();
      await expect(page.locator('#claims')).toBeVisible();
    },
  },
  {
    // The packing slips of the queue, with every code switched on in the
    // preview's own way, printed for real.
    name: 'packing-slips',
    role: 'shipping',
    path: '/shipping/packing-slips',
    heading: 'Packing slip',
  },
  {
    // The Settings preview: the template from the query, codes drawn inline.
    name: 'packing-slips-preview',
    role: 'owner',
    path: '/shipping/packing-slips?preview=1&show_qr=1&show_coa_qr=1&show_coa_page=1&show_prices=1&paper=half',
    heading: 'Packing slip',
    steps: async (page, { expect }) => {
      await expect(page.locator('section.slip')).toHaveCount(1);
      await expect(page.locator('section.slip svg').first()).toBeVisible();
    },
  },
  {
    // The fixture's first order (delivered, paid) as its printable document:
    // a page of its own, without the application's menus.
    name: 'invoice-page',
    role: 'owner',
    path: '/orders/ORD-0001/invoice',
    heading: 'Receipt',
    steps: async (page, { expect }) => {
      await expect(page.locator('.sidebar')).toHaveCount(0);
      await expect(page.locator('table.doc-lines tbody tr')).toHaveCount(2);
      await expect(page.getByRole('link', { name: 'Download PDF' })).toBeVisible();
    },
  },
  {
    // A replacement shipment for the fixture's first order: its lines with
    // their lots offered, the reasons and the claim number.
    name: 'reship-page',
    role: 'owner',
    path: '/orders/ORD-0001/reship',
    heading: 'Reship ORD-0001',
    steps: async (page, { expect }) => {
      await expect(page.locator('fieldset.reship-line')).toHaveCount(2);
      await expect(page.locator('select[name=reason] option').first()).toHaveText('Lost in transit');
      await expect(page.getByRole('button', { name: 'Create reship' })).toBeVisible();
    },
  },
  { name: 'steps-customer', role: 'order_entry', path: '/orders/new/steps', heading: 'New order' },
  { name: 'steps-items', role: 'order_entry', path: '/orders/ORD-0001/steps/items', heading: 'Order ORD-0001' },
  { name: 'steps-details', role: 'order_entry', path: '/orders/ORD-0001/steps/details', heading: 'Order ORD-0001' },
  { name: 'steps-review', role: 'order_entry', path: '/orders/ORD-0001/steps/review', heading: 'Order ORD-0001' },
  {
    // A refused new lot comes back with what was typed, its kit units included.
    name: 'lot-new',
    role: 'owner',
    path: '/lots/new',
    heading: 'New lot',
    steps: async (page, { expect }) => {
      await page.fill('#f-lot_id', 'BPC-5-001');
      await page.selectOption('#f-sku', { index: 1 });
      await page.fill('#f-vials_received', '2');
      await page.selectOption('#f-received_unit', 'kit');
      await page.click('#lot-form button[type=submit]');
      await expect(page.getByRole('alert')).toContainText('Lot BPC-5-001 already exists.');
      await expect(page.locator('#f-received_unit')).toHaveValue('kit');
      await expect(page.locator('#f-vials_received')).toHaveValue('2');
    },
  },
  {
    name: 'lot-edit',
    role: 'owner',
    path: '/lots/BPC-5-001/edit',
    heading: 'Edit lot BPC-5-001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#f-vial_cost')).toBeVisible();
      await expect(page.locator('#f-lot_id')).toHaveCount(0);
    },
  },
  {
    // A new lot from its certificate: held, read, and the form proposed.
    name: 'lot-new-coa',
    role: 'owner',
    path: '/lots/new',
    heading: 'New lot',
    steps: async (page, { expect }) => {
      await readCertificate(page, 'BP05-0301 COA.pdf');
      await untilRead(page);
      await expect(page.locator('#held-coa')).toContainText('BP05-0301 COA.pdf is filed with this lot when it is saved.');
      await expect(page.locator('#held-coa')).toContainText('Filled in from it: Peptide purity (%)');
      await expect(page.locator('#f-purity_pct')).toHaveValue('99.5');
      await expect(page.locator('input[name=staged_coa]')).toHaveValue(/^held\/[0-9a-f]{12}-BP05-0301-COA\.pdf$/);
      await expect(page.locator('#coa-start')).toHaveCount(0);
    },
  },
  {
    // A certificate still being read: the page says so and asks again by
    // itself, landing on the same page while the reading goes on.
    name: 'coa-reading',
    role: 'owner',
    probe: '/lots/new',
    heading: 'New lot',
    steps: async (page, { expect }) => {
      await readCertificate(page, 'still-reading COA.pdf');
      await expect(page.locator('h1')).toHaveText('Reading the COA');
      await expect(page.getByRole('status').filter({ hasText: 'Still reading' })).toContainText(
        'Still reading still-reading COA.pdf',
      );
      const address = page.url();
      await page.waitForNavigation({ waitUntil: 'load', timeout: 15_000 });
      expect(page.url()).toBe(address);
      await expect(page.locator('h1')).toHaveText('Reading the COA');
      await expect(page.getByRole('link', { name: 'Back to Inventory' })).toBeVisible();
    },
  },
  { name: 'receiving', role: 'owner', path: '/receiving', heading: 'Receiving' },
  {
    name: 'qc',
    role: 'owner',
    path: '/qc',
    heading: 'QC and write-offs',
    steps: async (page, { expect }) => {
      await expect(page.locator('#f-category option', { hasText: "Owner's use (not sold)" })).toHaveCount(1);
    },
  },
  { name: 'opening-stock', role: 'owner', path: '/inventory/opening-stock', heading: 'Opening stock' },
  { name: 'customer-new', role: 'owner', path: '/customers/new', heading: 'New Customer' },
  {
    // A new customer with the name of an existing one comes back with the
    // similar customers and the confirm box.
    name: 'customer-new-similar',
    role: 'owner',
    path: '/customers/new',
    heading: 'New Customer',
    steps: async (page, { expect }) => {
      // The first sending makes the customer when nobody has the name yet;
      // the next one meets them.
      // Each sending waits for the answer page itself: a slow answer must
      // not be taken for "nobody similar" and sent over.
      const form = page.url();
      for (let i = 0; i < 2 && (await page.locator('#similar').count()) === 0; i++) {
        if (i > 0) await page.goto(form);
        await page.fill('#f-name', 'Browser Check Twin');
        await Promise.all([
          page.waitForNavigation({ waitUntil: 'load' }),
          page.getByRole('button', { name: 'Add customer' }).click(),
        ]);
      }
      await expect(page.locator('#similar')).toBeVisible();
      await expect(page.locator('#f-confirm_new')).toBeVisible();
    },
  },
  {
    name: 'customer-page',
    role: 'owner',
    path: '/customers/C-001',
    steps: async (page, { expect }) => {
      for (const id of ['#customer', '#orders', '#payments', '#credit', '#tax-certificates', '#privacy'])
        await expect(page.locator(id)).toBeVisible();
    },
  },
  {
    name: 'customer-edit',
    role: 'order_entry',
    path: '/customers/C-002/edit',
    steps: async (page, { expect }) => {
      await expect(page.locator('#f-name')).not.toHaveValue('');
      await expect(page.getByRole('button', { name: 'Save customer' })).toBeVisible();
    },
  },
  {
    // The statement with its open invoices, aged, then the full history.
    name: 'statement-open',
    role: 'owner',
    path: '/customers/C-001/statement',
    steps: async (page, { expect }) => {
      for (const id of ['#totals', '#aging', '#open', '#recent']) await expect(page.locator(id)).toBeVisible();
      await expect(page.locator('.statement-head h2')).toHaveText('Open invoices');
    },
  },
  {
    name: 'statement-activity',
    role: 'owner',
    path: '/customers/C-001/statement?mode=activity',
    steps: async (page, { expect }) => {
      await expect(page.locator('#history')).toBeVisible();
      await expect(page.locator('.statement-head h2')).toHaveText('Full account history');
    },
  },
  {
    // The statement email's compose page with its preview.
    name: 'email-compose',
    role: 'owner',
    path: '/customers/C-001/email-statement',
    heading: 'Email',
    steps: async (page, { expect }) => {
      await expect(page.locator('#f-to')).toBeVisible();
      await expect(page.locator('#f-subject')).not.toHaveValue('');
      await expect(page.locator('#preview')).toContainText('Balance due');
    },
  },
  {
    // An order's invoice email, with the business's logo in its preview
    // served from /branding/logo.
    name: 'invoice-email',
    role: 'owner',
    path: '/orders/ORD-0001/email',
    heading: 'Email',
    steps: async (page, { business, expect }) => {
      await expect(page.locator('#f-subject')).toHaveValue(/ORD-0001|Your /);
      await expect(page.locator('#preview')).toContainText('Total:');
      const dir = dataFolder(business);
      fs.mkdirSync(path.join(dir, 'branding'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'branding', 'logo.png'), Buffer.from(TINY_PNG, 'base64'));
      business.setMeta('logo_file', 'logo.png');
      try {
        await page.reload();
        const logo = page.locator('#preview img');
        await expect(logo).toHaveAttribute('src', /^\/branding\/logo\?v=/);
        await expect.poll(() => logo.evaluate((img) => img.complete && img.naturalWidth), 'the logo loads').toBe(1);
      } finally {
        business.setMeta('logo_file', '');
      }
    },
  },
  {
    // A customer's lab results by email: plain text, no preview, the attach
    // box ticked and named by the page.
    name: 'customer-coa-email',
    role: 'owner',
    // Without a published COA the page sends the person back to the
    // customer: one is published first, then the page is opened again.
    path: '/customers/C-001/email-coas',
    steps: async (page, { business, expect }) => {
      const db = path.join(dataFolder(business), 'kestrum.db');
      const sql = (q) => execFileSync(kestrumDev, ['db', 'sql', db, q], { encoding: 'utf8' });
      const lot = sql("SELECT l.lot_id FROM order_lines l JOIN orders o ON o.order_id = l.order_id " +
        "WHERE o.customer_id = 'C-001' AND l.lot_id IS NOT NULL LIMIT 1").match(/[A-Z0-9][A-Za-z0-9-]+/)[0];
      sql(`INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) ` +
        `VALUES ('${lot}', 'COA', 'browser-check.pdf', '${lot}/browser-check.pdf', 'application/pdf', 40, '2026-01-01', 1)`);
      try {
        await page.goto(`${business.programUrl}/customers/C-001/email-coas`);
        await expect(page.locator('h1')).toHaveText('Email');
        await expect(page.locator('#f-attach_pdf')).toBeChecked();
        await expect(page.locator('label.check')).toContainText('Attach the COA files');
        await expect(page.locator('#preview')).toHaveCount(0);
      } finally {
        sql("DELETE FROM coa_files WHERE filename = 'browser-check.pdf'");
      }
    },
  },
  {
    // The COA index: every lot's summary (a table on a wide screen, one card
    // per lot on a phone), its filter, column picker and the lab-link prompt.
    name: 'coa-index',
    role: 'owner',
    path: '/coa',
    heading: 'COA index',
    steps: async (page, { expect }) => {
      const table = page.locator('table.data');
      await expect(table).toBeVisible();
      await expect(table.getByRole('link', { name: 'BPC-5-001' })).toBeVisible();
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      // On a phone each row stands as a card: its cells one under another.
      const cells = table.locator('tbody tr').first().locator('td');
      const [a, b] = [await cells.nth(0).boundingBox(), await cells.nth(1).boundingBox()];
      expect(wide ? a.y === b.y : b.y > a.y, 'rows as a table or as cards').toBe(true);
      await expect(page.locator('select[name=flag]')).toBeVisible();
      await expect(page.locator('details.picker')).toBeVisible();
      await expect(page.getByRole('button', { name: 'Read the QR codes on their COAs' })).toBeVisible();
      await page.selectOption('select[name=flag]', 'Clean');
      const filter = page.getByRole('search', { name: 'Filter COAs' });
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), filter.getByRole('button', { name: 'Filter' }).click()]);
      await expect(page).toHaveURL(/flag=Clean/);
    },
  },
  {
    // One lot's COA in its edit form, saved as it stands.
    name: 'coa-edit',
    role: 'owner',
    path: '/coa?lot=BPC-5-001',
    heading: 'COA index',
    steps: async (page, { expect }) => {
      const form = page.locator('#edit form');
      await expect(form.getByText('BPC-5-001', { exact: true })).toBeVisible();
      await expect(form.locator('#f-purity_pct')).toBeVisible();
      await expect(form.locator('select[name=flag_status]')).toBeVisible();
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), form.getByRole('button', { name: 'Save COA' }).click()]);
      await expect(page.locator('.messages')).toContainText('COA saved for BPC-5-001.');
    },
  },
  {
    // The stored certificates, newest first, with the store's size.
    name: 'coa-documents',
    role: 'owner',
    path: '/coa/documents',
    heading: 'COA documents',
    steps: async (page, { expect }) => {
      await expect(page.locator('p.hint')).toContainText(/\d+ files? \(/);
      await expect(page.locator('table.data')).toBeVisible();
      await expect(page.getByRole('link', { name: /^COA .+\.pdf$/ }).first()).toBeVisible();
      await expect(page.getByRole('link', { name: 'Download' }).first()).toBeVisible();
      await expect(page.locator('.pill', { hasText: 'Published' }).first()).toBeVisible();
    },
  },
  {
    // A certificate given before its lot: held, read, and shown with what
    // it says and the lots it likely belongs to, ready to be filed.
    name: 'coa-add',
    role: 'owner',
    path: '/coa/add',
    heading: 'Add a COA',
    steps: async (page, { expect }) => {
      // The certificate carries the lab lot number of lot BPC-5-001.
      const form = page.url();
      await page.goto(new URL('/lots/BPC-5-001', form).href);
      const batch = (
        await page.locator('#lot dl.details .row').filter({ hasText: 'CDMO lot #' }).locator('dd').textContent()
      ).trim();
      await page.goto(form);
      await page.setInputFiles('#coa-add-document', {
        name: 'BP05-0301 COA.pdf',
        mimeType: 'application/pdf',
        buffer: certificatePdf(['Sample Name: BPC-157', `Lot Number: ${batch}`, 'Purity (HPLC): 99.5%']),
      });
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load', timeout: 60_000 }),
        page.getByRole('button', { name: 'Read the COA' }).click(),
      ]);
      await untilRead(page);
      await expect(page.locator('h1')).toHaveText('Add a COA');
      await expect(page.locator('#coa-read')).toContainText('BP05-0301 COA.pdf');
      await expect(page.locator('#coa-read dl.details')).toContainText(batch);
      await expect(page.locator('#coa-file input[name=lot][value="BPC-5-001"]')).toBeChecked();
      await expect(page.locator('#coa-file .pill', { hasText: 'Same batch' })).toBeVisible();
      await expect(page.locator('#coa-other-lot')).toBeVisible();
      await expect(page.locator('#coa-add-by')).toHaveValue(/.+/);
      await expect(page.getByRole('link', { name: 'Start a new lot from this COA' })).toBeVisible();
    },
  },
  {
    // A stored certificate read again beside its lot.
    name: 'coa-review',
    role: 'owner',
    path: '/coa/document/1/read',
    heading: 'Review a COA',
    ready: untilRead,
    steps: async (page, { expect }) => {
      await expect(page.locator('#review-lot')).toBeVisible();
      await expect(page.locator('#review-values input[name^=value_]').first()).toBeVisible();
      await expect(page.getByRole('button', { name: 'Apply the ticked values' })).toBeVisible();
    },
  },
  {
    // A lab report typed by hand for a lot.
    name: 'lot-report-new',
    role: 'owner',
    path: '/lots/BPC-5-001/reports/new',
    heading: 'New lab report for BPC-5-001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#report-test-mass')).toBeVisible();
      await expect(page.locator('#report-masses')).toBeVisible();
      await expect(page.locator('#report-identity-result')).toBeVisible();
      await expect(page.locator('#report-file')).toBeVisible();
      await expect(page.getByRole('button', { name: 'Save the report' })).toBeVisible();
    },
  },
  { name: 'movements', role: 'owner', path: '/movements?source=Manual', heading: 'Movements' },
  { name: 'low-stock', role: 'owner', path: '/inventory/low-stock', heading: 'Low stock' },
  { name: 'supplier-orders', role: 'owner', path: '/supplier-orders?show=all', heading: 'Supplier orders' },
  { name: 'supplier-order-new', role: 'owner', path: '/supplier-orders/new', heading: 'New supplier order' },
  {
    // The fixture business's placed order: its lines, the receive form with
    // a suggested lot id for each open line, and the claims section.
    name: 'supplier-order',
    role: 'owner',
    path: '/supplier-orders/2',
    heading: 'PO-1002',
    steps: async (page, { expect }) => {
      await expect(page.locator('#lines')).toContainText('BPC-5');
      await expect(page.locator('#receive')).toBeVisible();
      const lotIds = await page.locator('#receive input[name^="lot_"]').evaluateAll((boxes) => boxes.map((b) => b.value));
      expect(lotIds.length).toBe(2);
      expect(new Set(lotIds).size).toBe(2);
      await expect(page.locator('#claims')).toContainText('Damaged and Short');
    },
  },
  {
    // A new order started with its first product lands on the order, its
    // line listed.
    name: 'supplier-order-start',
    role: 'owner',
    path: '/supplier-orders/new',
    heading: 'New supplier order',
    steps: async (page, { expect }) => {
      await page.locator('#f-vendor').selectOption('Alder Biochem');
      await page.locator('#f-sku').selectOption('TB-5');
      await page.fill('#f-kits', '2');
      await page.fill('#f-kit_cost', '$1,100');
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.getByRole('button', { name: 'Start supplier order' }).click(),
      ]);
      await expect(page).toHaveURL(/\/supplier-orders\/\d+$/);
      await expect(page.locator('.messages')).toContainText('Supplier order started with TB-5.');
      await expect(page.locator('#lines')).toContainText('TB-5');
      await expect(page.locator('#lines')).toContainText('$1,100.00');
    },
  },
  {
    name: 'lot-costs',
    role: 'owner',
    path: '/inventory/lot-costs?show=all',
    heading: 'Lot costs',
    steps: async (page, { expect }) => {
      await expect(page.locator('#spread')).toBeVisible();
      await expect(page.locator('#costs input[name^="cost_"]').first()).toBeVisible();
    },
  },
  {
    // The vendors list; adding one from a form that sent its address along
    // lands back on that form with the new vendor filled in.
    name: 'vendors',
    role: 'owner',
    path: '/vendors?next=/supplier-orders/new',
    heading: 'Vendors',
    steps: async (page, { expect }) => {
      await expect(page.locator('main')).toContainText('Meridian Peptide Works');
      // Each width adds its own: the checks may share one data folder.
      const name = `Northwind ${page.viewportSize()?.width ?? 1280}`;
      await page.fill('#a-name', name);
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.locator('#add').getByRole('button', { name: 'Add vendor' }).click(),
      ]);
      await expect(page).toHaveURL(/\/supplier-orders\/new\?vendor=Northwind/);
      await expect(page.locator('.messages')).toContainText(/Vendor V\d{3} created\./);
      await expect(page.locator('#f-vendor')).toHaveValue(name);
    },
  },
  {
    name: 'vendor',
    role: 'owner',
    path: '/vendors/V001',
    heading: 'Meridian Peptide Works',
    steps: async (page, { expect }) => {
      await expect(page.locator('#lots li').first()).toBeVisible();
      await expect(page.locator('#edit input[name="msg_shown"]')).toHaveCount(1);
    },
  },
  {
    name: 'lot-recall',
    role: 'owner',
    path: '/lots/BPC-5-001/recall',
    heading: 'Recall: batch BPC-5-001',
    steps: async (page, { expect }) => {
      await expect(page.locator('#people li').first()).toBeVisible();
      await expect(page.locator('#notice textarea[name="body"]')).toContainText('Hello {name},');
      await expect(page.locator('#summary a[href$="/recall.xlsx"]')).toHaveCount(1);
    },
  },
  { name: 'what-if', role: 'owner', path: '/what-if?discount=30', heading: 'What if' },
  { name: 'catalog', role: 'owner', path: '/catalog', heading: 'Catalog' },
  { name: 'sku-new', role: 'owner', path: '/catalog/new', heading: 'New product' },
  { name: 'sku-page', role: 'owner', path: '/catalog/KPV-5', heading: 'KPV-5' },
  { name: 'sku-edit', role: 'owner', path: '/catalog/KPV-5/edit', heading: 'Edit KPV-5' },
  { name: 'price-lists', role: 'owner', path: '/catalog/price-lists', heading: 'Price lists' },
  { name: 'price-list', role: 'owner', path: '/catalog/price-lists/1', heading: 'Wholesale' },
  { name: 'promo-codes', role: 'owner', path: '/codes', heading: 'Promo codes & affiliates' },
  { name: 'code-form', role: 'owner', path: '/codes/RILEY10/edit', heading: 'Code RILEY10' },
  { name: 'code-new', role: 'owner', path: '/codes/new', heading: 'New promo code' },
  { name: 'affiliate-new', role: 'owner', path: '/affiliates/new', heading: 'New affiliate' },
  { name: 'affiliate', role: 'owner', path: '/affiliates/AFF-RILEY', heading: 'Riley Chen' },
  {
    name: 'refund-page',
    role: 'owner',
    path: '/orders/ORD-0001/refund',
    heading: 'Refund or return on ORD-0001',
    steps: async (page, { expect }) => {
      await expect(page.getByText('Off what they owe')).toBeVisible();
      await expect(page.locator('#refund-reasons option').first()).toHaveAttribute('value', 'Damaged in transit');
      // Sent with nothing to refund: the page again, with the problem.
      await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Save refund' }).click()]);
      await expect(
        page.getByRole('alert').filter({ hasText: 'Enter an amount to refund, or the vials coming back.' }),
      ).toBeVisible();
      await expect(page.getByRole('button', { name: 'Save refund' })).toBeVisible();
    },
  },
  { name: 'shipping-import', role: 'owner', path: '/shipping/import', heading: 'Import tracking file' },
  {
    // A label service's shipments file read back: the columns it found with
    // the first rows, and what each row would do.
    name: 'shipping-import-preview',
    role: 'owner',
    path: '/shipping/import',
    heading: 'Import tracking file',
    steps: async (page, { expect }) => {
      const csv =
        'Order #,Tracking Number,Ship Date,Label Cost,Recipient,Zip,Ship To - Address 1\r\n' +
        'ORD-0001,9400111899223100000001,10/23/2026,$4.10,Jordan <b>Lee</b>,02134,1 Long Street Name Apartment 12B\r\n' +
        'LBL-77,1Z999AA10123456784,10/23/2026,$9.50,Nobody Known,99999,2 Main St\r\n' +
        ',,,,,,\r\n';
      await page.setInputFiles('#f-file', { name: 'labels.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.getByRole('button', { name: 'Read file' }).click(),
      ]);
      // The preview of a loaded machine may be slow to come: wait for it.
      await expect(page.getByRole('heading', { name: 'Columns of labels.csv' })).toBeVisible({ timeout: 30_000 });
      await expect(page.locator('#f-col-tracking')).toHaveValue('1');
      await expect(page.locator('#f-col-order')).toHaveValue('0');
      await expect(page.getByText('No order numbered LBL-77.')).toBeVisible();
      await expect(page.getByText('Jordan <b>Lee</b>').first()).toBeVisible();
      await expect(page.getByRole('button', { name: 'Apply' })).toBeVisible();
    },
  },
  // The home pages: the welcome page, the owner's dashboard with every
  // section, the Customize panel, and the two staff homes.
  {
    name: 'welcome',
    role: 'owner',
    path: '/welcome',
    heading: 'Welcome',
    steps: async (page, { expect }) => {
      const form = page.locator('form[action="/backups/restore-file"]');
      await expect(form).toBeVisible();
      await expect(form.locator('input[name=from]')).toHaveValue('welcome');
    },
  },
  {
    name: 'dashboard',
    role: 'owner',
    path: '/?customize=1',
    heading: 'Dashboard',
    steps: async (page, { expect }) => {
      // Every section shown, saved through the Customize panel.
      const boxes = page.locator('#customize input[name^=show_]');
      const n = await boxes.count();
      for (let i = 0; i < n; ++i) await boxes.nth(i).check();
      await Promise.all([page.waitForURL((u) => !u.search.includes('customize')), page.getByRole('button', { name: 'Save', exact: true }).click()]);
      await expect(page.locator('.messages'), 'the save is confirmed').toContainText('Dashboard saved.');
      await expect(page.locator('.dash-section'), 'every section is drawn').toHaveCount(n);
      await expect(page.locator('#section-today .today-tile').first(), 'the Today strip').toBeVisible();
      // The chart's tooltip on hover and on keyboard focus.
      // A scroll hides the tooltip, so the chart is brought into view first.
      const tip = page.locator('.viz-tip');
      await page.locator('#section-trend svg.viz-svg').scrollIntoViewIfNeeded();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.locator('#section-trend rect.hit').first().hover();
      await expect(tip, 'the tooltip on hover').toBeVisible();
      await page.mouse.move(0, 0);
      await page.locator('#section-trend rect.hit').last().focus();
      await expect(tip, 'the tooltip on focus').toBeVisible();
    },
  },
  {
    name: 'dashboard-customize',
    role: 'read_only',
    path: '/?customize=1',
    heading: 'Dashboard',
    steps: async (page, { expect }) => {
      const save = () =>
        Promise.all([page.waitForURL((u) => !u.search.includes('customize')), page.getByRole('button', { name: 'Save', exact: true }).click()]);
      await expect(page.locator('details#customize'), 'the panel is open').toHaveAttribute('open', '');
      const box = page.locator('#customize input[name=show_top_customers]');
      if (!(await box.isChecked())) {
        await box.check();
        await save();
        await page.goto(page.url().split('?')[0] + '?customize=1');
      }
      await box.uncheck();
      await save();
      await expect(page.locator('.messages'), 'the save is confirmed').toContainText('Dashboard saved.');
      await expect(page.locator('#section-top_customers'), 'the hidden section is gone').toHaveCount(0);
    },
  },
  {
    name: 'order-entry-home',
    role: 'order_entry',
    path: '/',
    heading: 'Today',
    steps: async (page, { expect }) => {
      expect(await page.locator('.today-strip .today-tile').count()).toBeGreaterThanOrEqual(4);
      await expect(page.locator('.today-strip')).toContainText('Waiting for Payment');
    },
  },
  {
    name: 'shipping-home',
    role: 'shipping',
    path: '/',
    heading: 'Today',
    steps: async (page, { expect }) => {
      await expect(page.locator('.today-strip .today-tile')).toHaveCount(4);
      await expect(page.locator('.today-cols')).not.toContainText('$');
    },
  },
  // The small pages: every check under its severity, Help for the owner
  // and for a sales person, the phone's More list (one line followed to
  // its page) and its search.
  {
    name: 'exceptions',
    role: 'owner',
    path: '/exceptions',
    heading: 'Exceptions',
    steps: async (page, { expect }) => {
      for (const heading of ['Fix Now', 'Needs Action', 'Worth a Look'])
        await expect(page.getByRole('heading', { level: 2, name: heading, exact: true })).toBeVisible();
      expect(await page.locator('[id^="check-"][id$="-title"]').count()).toBeGreaterThanOrEqual(21);
    },
  },
  {
    // The findings of a workbook import, one of each severity and one
    // holding markup; the page exists only once a workbook was imported.
    name: 'reconciliation',
    role: 'owner',
    path: '/pnl',
    steps: async (page, { business, expect }) => {
      const db = path.join(dataFolder(business), 'kestrum.db');
      const sql = (q) => execFileSync(kestrumDev, ['db', 'sql', db, q], { encoding: 'utf8' });
      const rows = [
        ["order", "ORD-0001", "order_total", "120.0", "100.0", "-20.000000", "error", "Explained: the workbook's own cell was broken -- Balance Due = 0. The app value is the correct one."],
        ["data", "ORD-0002", "status", "<b>Shipped</b>", "Pending", null, "warn", "Order status outside the closed vocabulary."],
        ["order", "ORD-0003", "vial_count", "3.0", "2.0", "-1.000000", "info", "The workbook counts the testing charge tagged as Paid testing as a vial; the app doesn't count tests as vials."],
        ["headline", "workbook", "Gross revenue", "1000.0", "1000.0", "+0.000000", "ok", null],
      ];
      const text = (v) => (v === null ? 'NULL' : `'${v.replaceAll("'", "''")}'`);
      for (const r of rows)
        sql(`INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, delta, severity, detail) VALUES ('browser-check', ${r.map(text).join(', ')})`);
      business.setMeta('imported_from', 'Inventory.xlsx');
      try {
        await page.goto(`${business.programUrl}/reconciliation`);
        await expect(page.locator('h1')).toHaveText('Reconciliation');
        await expect(page.locator('td', { hasText: '<b>Shipped</b>' })).toBeVisible();
        await expect(page.locator('tbody .pill').first()).toHaveText('error');
        await expect(page.locator('.counts')).toContainText('1 error');
      } finally {
        business.setMeta('imported_from', '');
        sql("DELETE FROM import_reconciliation WHERE run_at = 'browser-check'");
      }
    },
  },
  {
    name: 'help',
    role: 'owner',
    path: '/help',
    heading: 'Help',
    steps: async (page, { expect }) => {
      await expect(page.locator('#setup .setup-list > li')).toHaveCount(7);
      await page.locator('.faq summary').first().click();
      await expect(page.locator('.faq p').first()).toBeVisible();
    },
  },
  {
    name: 'help-sales',
    role: 'sales',
    path: '/help',
    heading: 'Help',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('heading', { name: 'Your pages' })).toBeVisible();
      await expect(page.locator('#setup')).toHaveCount(0);
    },
  },
  {
    name: 'more',
    role: 'owner',
    path: '/more',
    heading: 'More',
    steps: async (page, { expect }) => {
      await expect(page.locator('.more-group')).toHaveCount(5);
      const claims = page.locator('main').getByRole('link', { name: /Insurance claims/ });
      await Promise.all([page.waitForURL((u) => u.pathname === '/shipping' && u.hash === '#claims'), claims.click()]);
      await expect(page.locator('h1').first()).toHaveText('Shipping');
      await expect(page.locator('#claims')).toBeInViewport();
    },
  },
  {
    name: 'search',
    role: 'owner',
    path: '/search?q=a',
    heading: 'Search',
    steps: async (page, { expect }) => {
      await expect(page.locator('#search-q')).toHaveValue('a');
      for (const heading of ['Orders', 'Customers'])
        await expect(page.getByRole('heading', { level: 2, name: new RegExp(`^${heading} \\(\\d+\\)$`) })).toBeVisible();
    },
  },
  { name: 'this-pc-not-found', modes: ['local'], signInOff: true, path: '/no/such/page', status: 404 },
  // The money pages.
  { name: 'payments-filtered', role: 'owner', path: '/payments?q=ORD&month=', heading: 'Payments' },
  { name: 'pnl-month', role: 'owner', path: '/pnl?period=month', heading: 'Profit & Loss' },
  { name: 'balance-sheet', role: 'owner', path: '/pnl/balance-sheet', heading: 'Balance Sheet' },
  {
    // An entry added from the form comes back with its message.
    name: 'balance-entry-add',
    role: 'owner',
    path: '/pnl/balance-sheet',
    heading: 'Balance Sheet',
    steps: async (page, { expect }) => {
      await page.selectOption('#entry-kind', 'owner_in');
      await page.fill('#entry-date', '2026-01-02');
      await page.fill('#entry-amount', '$1,200');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Save the entry' }).click()]);
      await expect(page.locator('.messages')).toContainText('Saved: Money you put into the business, $1,200.00 on Jan 2, 2026.');
    },
  },
  { name: 'sales-by-state', role: 'owner', path: '/pnl/states?show=all', heading: 'Sales by State' },
  { name: 'state-tax-edit', role: 'owner', path: '/pnl/states/edit', heading: 'Sales-tax thresholds' },
  { name: 'sales-tax', role: 'owner', path: '/pnl/sales-tax', heading: 'Sales Tax' },
  // The receipts library, its edit form and the expenses page.
  {
    name: 'receipts-filtered',
    role: 'owner',
    path: '/receipts?link=lot',
    heading: 'Receipts',
    steps: async (page, { expect }) => {
      await expect(page.locator('#receipt-list')).toContainText('supplier-invoice.pdf');
      await expect(page.locator('#receipt-list')).not.toContainText('quote.csv');
      await expect(page.locator('#receipt-store')).toContainText('Files');
    },
  },
  {
    // A receipt filed, seen on the list, edited and removed.
    name: 'receipt-file-edit-remove',
    role: 'owner',
    path: '/receipts',
    heading: 'Receipts',
    steps: async (page, { expect, label }) => {
      const name = `browser-${label.replace(/[^a-z0-9]+/gi, '-')}-${Date.now()}.pdf`;
      const bytes = certificatePdf(['Receipt', `Reference ${name}`]);
      await page.setInputFiles('#receipt-document', { name, mimeType: 'application/pdf', buffer: bytes });
      await page.fill('#f-vendor', 'Browser Vendor');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'File', exact: true }).click()]);
      await expect(page.locator('.messages')).toContainText(`Filed ${name}.`);
      const row = page.locator('#receipt-list tr', { hasText: name });
      await expect(row).toContainText('Browser Vendor');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), row.getByRole('link', { name: 'Edit', exact: true }).click()]);
      await page.fill('#f-vendor', 'Edited Vendor');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Save' }).click()]);
      await expect(page.locator('.messages')).toContainText(`Saved ${name}.`);
      await expect(page.locator('#receipt-list tr', { hasText: name })).toContainText('Edited Vendor');
      page.once('dialog', (d) => d.accept());
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.locator('#receipt-list tr', { hasText: name }).getByRole('button', { name: 'Remove', exact: true }).click(),
      ]);
      await expect(page.locator('.messages')).toContainText(`Removed ${name}.`);
      await expect(page.locator('#receipt-list tr', { hasText: name })).toHaveCount(0);
    },
  },
  { name: 'receipt-edit', role: 'owner', path: '/receipts/1/edit', heading: 'Edit receipt' },
  {
    // An expense recorded with its receipt in one step.
    name: 'expenses',
    role: 'owner',
    path: '/expenses',
    heading: 'Expenses',
    steps: async (page, { expect, label }) => {
      await expect(page.locator('#expense-categories')).toContainText('Total');
      const name = `expense-${label.replace(/[^a-z0-9]+/gi, '-')}-${Date.now()}.pdf`;
      await page.selectOption('#f-category', 'Office');
      await page.fill('#f-amount', '$1,250.00');
      await page.fill('#f-payee_vendor', 'Browser Office Supply');
      await page.setInputFiles('#expense-receipt', { name, mimeType: 'application/pdf', buffer: certificatePdf(['Receipt', name]) });
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Record expense' }).click()]);
      await expect(page.locator('.messages')).toContainText('Expense recorded with 1 receipt.');
      await expect(page.locator('#expense-list')).toContainText(name);
    },
  },
  {
    // The order whose payment carries the fixture's proof, with the proof's
    // controls: open it, add more, delete it, remove the payment.
    name: 'order-payment-proofs',
    role: 'owner',
    path: '/payments',
    heading: 'Payments',
    steps: async (page, { expect }) => {
      const row = page.locator('#payments tr', { has: page.locator('a[href*="/proofs/"]') }).first();
      const order = await row.locator('a[href^="/orders/"]').first().getAttribute('href');
      await page.goto(new URL(order, page.url()).href);
      const box = page.locator('#payments');
      await expect(box.locator('a[href*="/proofs/"]').first()).toBeVisible();
      await expect(box.locator('form[action*="/proofs/"][action$="/delete"]').first()).toHaveCount(1);
      await expect(box.locator('details.proof-add').first()).toHaveCount(1);
      await expect(box.getByRole('button', { name: 'Remove payment' }).first()).toBeVisible();
    },
  },
  {
    // The Store filter on the order list and the Shipping queue: "none"
    // keeps every order here, none of which came from a store; a store's
    // number keeps only its orders (here none), and the page still draws.
    name: 'orders-store-filter',
    role: 'order_entry',
    path: '/orders?store=none',
    heading: 'Orders',
    steps: async (page, { expect }) => {
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      await expect(page.locator(wide ? 'table.data' : '.list-cards')).toBeVisible();
    },
  },
  {
    name: 'shipping-store-filter',
    role: 'shipping',
    path: '/shipping?store=2',
    heading: 'Shipping',
    steps: async (page, { expect }) => {
      await expect(page.locator('#queue')).toBeVisible();
    },
  },
  // The sales people pages: the owner's list and each person's page, and
  // a sales person's own pages in their own layout, with none of the
  // business's menu or counts, the not-found page too.
  {
    name: 'sales-people',
    role: 'owner',
    path: '/sales-people',
    heading: 'Sales people',
    steps: async (page, { expect }) => {
      await expect(page.locator('#people').getByRole('link', { name: 'Sam Rivera' })).toBeVisible();
      await expect(page.locator('#new-person input[name="once"]')).toHaveCount(1);
    },
  },
  {
    name: 'sales-person-commission',
    role: 'owner',
    path: '/sales-people/1',
    heading: 'Jordan Reyes',
    steps: async (page, { expect }) => {
      for (const id of ['#moves', '#shipments', '#payments']) await expect(page.locator(id)).toHaveCount(1);
      await expect(page.locator('#shipments').getByRole('link', { name: 'Shipment 3' })).toBeVisible();
      await expect(page.locator('#shipments input[name="once"]')).toHaveCount(1);
      await expect(page.locator('#owed')).toContainText('REP-1');
    },
  },
  { name: 'sales-person-consign', role: 'owner', path: '/sales-people/2', heading: 'Sam Rivera' },
  {
    name: 'my-home',
    role: 'sales',
    path: '/my',
    heading: 'Hello, Jordan Reyes',
    steps: async (page, { expect }) => {
      const wide = (page.viewportSize()?.width ?? 1280) > 600;
      const menu = page.locator(wide ? '.sidebar' : '.tabbar');
      await expect(menu.locator('[data-endpoint="my_customers"], [data-tab="my_customers"]')).toHaveCount(1);
      await expect(page.locator('[data-endpoint="inventory"], [data-tab="stock"], .badge')).toHaveCount(0);
    },
  },
  { name: 'my-stock', role: 'sales', path: '/my/stock', heading: 'My stock' },
  {
    name: 'my-customers',
    role: 'sales',
    path: '/my/customers',
    heading: 'Customers',
    steps: async (page, { expect }) => {
      await expect(page.locator('#customers')).toContainText('Harbor Wellness');
      await expect(page.getByLabel('Name (required)')).toBeVisible();
    },
  },
  { name: 'my-orders', role: 'sales', path: '/my/orders', heading: 'Orders' },
  // Incoming shipments: the sales person's list with the new-shipment
  // form, and the owner's shipment page while it waits for the count
  // (fixture shipment 1) and for the split (shipment 2).
  {
    name: 'my-shipments',
    role: 'sales',
    path: '/my/shipments',
    heading: 'Incoming shipments',
    steps: async (page, { expect }) => {
      await expect(page.locator('#shipments')).toContainText('Northwind Peptides');
      await expect(page.locator('#new-shipment input[name="once"]')).toHaveCount(1);
      await expect(page.locator('#new-shipment select[name="sku_8"]')).toHaveCount(1);
    },
  },
  {
    name: 'sales-shipment-expected',
    role: 'owner',
    path: '/sales-people/shipments/1',
    heading: 'Shipment 1',
    steps: async (page, { expect }) => {
      await expect(page.locator('#count')).toHaveCount(1);
      await expect(page.locator('#split')).toHaveCount(0);
    },
  },
  {
    name: 'sales-shipment-received',
    role: 'owner',
    path: '/sales-people/shipments/2',
    heading: 'Shipment 2',
    steps: async (page, { expect }) => {
      await expect(page.locator('#split')).toHaveCount(1);
      await expect(page.locator('#count')).toHaveCount(0);
    },
  },
  {
    name: 'my-not-found',
    role: 'sales',
    path: '/no/such/page',
    status: 404,
    heading: 'Page Not Found',
    steps: async (page, { expect }) => {
      await expect(page.locator('[data-endpoint="my_home"], [data-tab="my_home"]').first()).toBeAttached();
      await expect(page.locator('[data-endpoint="inventory"], [data-tab="stock"], .badge')).toHaveCount(0);
    },
  },
  {
    // The Backups page as the owner: a snapshot taken by hand is announced
    // and listed, and with no desktop window the folder button asks for the
    // path to be typed.
    name: 'backups',
    role: 'owner',
    path: '/backups',
    heading: 'Backups',
    steps: async (page, { expect }) => {
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.getByRole('button', { name: 'Take a snapshot now' }).click(),
      ]);
      const saved = page.locator('.messages .msg').filter({ hasText: 'Snapshot saved: backup-' });
      await expect(saved).toHaveCount(1);
      const name = (await saved.textContent()).match(/backup-\d{8}-\d{6}-\d{3}\.db/)[0];
      await expect(page.locator(`#snapshots input[name=name][value="${name}"]`)).toHaveCount(1);
      await page.getByRole('button', { name: 'Choose folder…' }).click();
      await expect(page.locator('#pick-folder-note')).toHaveText(/No folder dialog is available here/);
    },
  },
  {
    // Restoring from a backup file up to its preview: a full backup of a
    // second, small business (made here once) chosen in the form, looked
    // at, cancelled, and looked at again, so the preview is what the
    // checks read. The confirm stays out: it would replace the business
    // the other checks read.
    name: 'backup-restore-file',
    role: 'owner',
    path: '/backups',
    heading: 'Backups',
    steps: async (page, { expect }) => {
      const zip = otherBusinessBackup();
      const look = async () => {
        await page.setInputFiles('#restore-file-input', { name: 'other-backup.zip', mimeType: 'application/zip', buffer: zip });
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Look at this backup' }).click()]);
        await expect(page.locator('h1')).toHaveText('Restore from a backup file');
        await expect(page.locator('#backup-preview')).toContainText('other-backup.zip');
      };
      await look();
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Cancel' }).click()]);
      await expect(page.locator('h1')).toHaveText('Backups');
      await expect(page.locator('.messages')).toContainText('Nothing was restored.');
      await look();
    },
  },
  {
    name: 'export',
    role: 'owner',
    path: '/export',
    heading: 'Import & Export',
    steps: async (page, { expect }) => {
      // The orders' CSV link answers an attachment named after its source.
      const link = page.locator('a[data-source="v_order"]');
      await expect(link).toContainText('Orders');
      const answer = await page.request.get(new URL(await link.getAttribute('href'), page.url()).href);
      expect(answer.status()).toBe(200);
      expect(answer.headers()['content-type']).toBe('text/csv; charset=utf-8');
      expect(answer.headers()['content-disposition']).toMatch(/^attachment; filename="v_order_\d{8}-\d{4}\.csv"/);
      expect((await answer.text()).startsWith('"# For Research Use Only')).toBe(true);
    },
  },
  {
    // Update from spreadsheet: the upload form, the request to copy, and a
    // CSV of one customer with a new name landing on its preview.
    name: 'data-update',
    role: 'owner',
    path: '/data',
    heading: 'Update from spreadsheet',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Workbook (.xlsx) or CSV files')).toHaveAttribute('multiple', 'multiple');
      await expect(page.getByLabel('Tab for a single CSV file').locator('option[value="returned_items"]')).toHaveCount(1);
      await expect(page.getByLabel('Request to copy')).toHaveAttribute('readonly', 'readonly');
      await page.setInputFiles('#f-workbook', {
        name: 'customers.csv',
        mimeType: 'text/csv',
        buffer: Buffer.from('customer_id,name\r\nC-001,Checked In A Browser\r\n'),
      });
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.getByRole('button', { name: 'Upload and preview' }).click(),
      ]);
      await expect(page.locator('h1')).toHaveText('Update from spreadsheet');
      await expect(page.locator('#tab-customers')).toContainText('Checked In A Browser');
      await expect(page.getByRole('button', { name: 'Apply' })).toBeVisible();
      const width = page.viewportSize()?.width ?? 1280;
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
    },
  },
  {
    name: 'form-import',
    role: 'owner',
    path: '/data/jotform',
    heading: 'Form orders',
    steps: async (page, { expect }) => {
      // An export left waiting by an earlier run is thrown away first.
      const clear = page.getByRole('button', { name: 'Clear' });
      if (await clear.count()) {
        page.once('dialog', (d) => d.accept());
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), clear.click()]);
      }
      await expect(page.getByLabel('Export file')).toBeVisible();
      await page.setInputFiles('#f-export', { name: 'export.zip', mimeType: 'application/zip', buffer: formExportZip() });
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load' }),
        page.getByRole('button', { name: 'Read export' }).click(),
      ]);
      await expect(page.locator('#matches')).toContainText('NFT of Tiger-10');
      // The long name is never picked by the checks: its submission waits
      // with that reason.
      await expect(page.locator('#plan')).toContainText('Waiting on Spring Buy');
      await expect(page.locator('#plan')).toContainText('choose a product for A much longer product name');
      await expect(page.getByLabel('Catalog product for NFT of Tiger-10')).toBeVisible();
      await expect(page.getByLabel('Unit of NFT of Tiger-10')).toBeVisible();
      await expect(page.getByLabel('Date sent for Spring Buy')).toBeVisible();
      const width = page.viewportSize()?.width ?? 1280;
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
      page.once('dialog', (d) => d.accept());
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.getByRole('button', { name: 'Clear' }).click()]);
      await expect(page.getByLabel('Export file')).toBeVisible();
    },
  },
  {
    // The Custom COAs tab: the filter strip over the files, the upload form
    // with its labelled pickers, and the waiting lines.
    name: 'coa-custom',
    role: 'owner',
    path: '/coa/custom',
    heading: 'Custom COAs',
    steps: async (page, { expect }) => {
      const strip = page.getByRole('navigation', { name: 'Show' });
      await expect(strip.getByRole('link')).toHaveCount(5);
      await expect(strip.getByRole('link', { name: 'All' })).toHaveAttribute('aria-current', 'page');
      const upload = page.locator('#upload');
      for (const label of ['File', 'Order line', 'Order', 'Customer', 'Notes'])
        await expect(upload.getByLabel(label, { exact: true })).toBeVisible();
      await expect(page.locator('#waiting')).toBeVisible();
    },
  },
  {
    // A lot's stored documents with their actions, and the COA flag form.
    name: 'lot-page-documents',
    role: 'owner',
    path: '/lots/BPC-10-001',
    heading: 'Lot BPC-10-001',
    steps: async (page, { expect }) => {
      const coa = page.locator('#coa');
      await expect(coa.getByRole('link', { name: 'COA BPC-10-001.pdf' })).toBeVisible();
      for (const name of ['Check file', 'Publish', 'Delete', 'Publish all for customers'])
        await expect(coa.getByRole('button', { name, exact: true })).toBeVisible();
      await coa.locator('details.lot-coa-flag summary').click();
      await expect(coa.getByLabel('Query with lab')).toBeVisible();
      await expect(coa.getByLabel('Reconciliation log')).toBeVisible();
    },
  },
  {
    // The Settings overview: the groups with their entries and status lines;
    // typing in the search narrows the entries to those whose words match.
    name: 'settings',
    role: 'owner',
    path: '/settings',
    heading: 'Settings',
    steps: async (page, { expect }) => {
      const groups = page.locator('.settings-group');
      await expect(groups).toHaveCount(5);
      await expect(page.locator('li[data-entry=company] .settings-status')).toHaveText('Harbor Research Supply');
      await expect(page.locator('li[data-entry=email] .settings-status.warn')).toContainText('not set up');
      await page.getByLabel('Find a setting').fill('smtp');
      await expect(page.locator('li[data-entry]:visible')).toHaveCount(1);
      await expect(page.locator('li[data-entry=email]')).toBeVisible();
      await expect(page.locator('.settings-group:visible')).toHaveCount(1);
      await page.getByLabel('Find a setting').fill('zzqx');
      await expect(page.locator('#settings-find-none')).toHaveText('No setting matches that.');
      await page.getByLabel('Find a setting').fill('');
      await expect(page.locator('li[data-entry]:visible')).toHaveCount(await page.locator('li[data-entry]').count());
    },
  },
  {
    name: 'settings-company',
    role: 'owner',
    path: '/settings?tab=company',
    heading: 'Settings: Company',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Business name')).toHaveValue('Harbor Research Supply');
      await expect(page.getByRole('link', { name: 'https://harbor-research.example' })).toBeVisible();
      await expect(page.getByLabel('Stock is counted in')).toHaveValue('vial');
    },
  },
  {
    name: 'settings-appearance',
    role: 'owner',
    path: '/settings?tab=appearance',
    heading: 'Settings: Appearance',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('radio', { name: /^Kestrum/ })).toBeChecked();
      await expect(page.getByLabel('Lists show')).toBeVisible();
    },
  },
  {
    name: 'settings-users',
    role: 'owner',
    path: '/settings?tab=users',
    heading: 'Settings: Users',
    steps: async (page, { expect }) => {
      const matrix = page.getByRole('table', { name: 'What each role may do' });
      await expect(matrix.locator('tbody tr')).toHaveCount(6);
      await expect(matrix.locator('tbody tr').nth(2).locator('td[data-cell=optional]')).toHaveCount(1);
      // The add form and each account's forms, every field labelled.
      const add = page.locator('#add-person');
      await expect(add.getByLabel('User name')).toBeVisible();
      await expect(add.getByLabel('Password again')).toHaveAttribute('type', 'password');
      await expect(add.getByLabel('Role')).toContainText('Read-only');
      const account = page.locator('details.account').first();
      await account.locator('summary').click();
      await expect(account.getByLabel('Can sign in')).toBeVisible();
      await expect(account.getByRole('button', { name: 'Set new password' })).toBeVisible();
    },
  },
  {
    name: 'settings-audit-log',
    role: 'owner',
    path: '/settings?tab=activity',
    heading: 'Settings: Audit Log',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('cell', { name: 'Marked shipped' })).toBeVisible();
      // A logged order id leads to its order.
      await expect(page.locator('table.data td a[href^="/orders/"]').first()).toBeVisible();
      await page.getByRole('link', { name: 'Money changes' }).click();
      await expect(page).toHaveURL(/show=money/);
      await expect(page.getByRole('link', { name: 'Money changes' })).toHaveAttribute('aria-current', 'page');
    },
  },
  {
    name: 'features',
    role: 'owner',
    path: '/settings/features',
    heading: 'Features',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('checkbox')).toHaveCount(4);
      await expect(page.getByLabel('Do you sell wholesale, with price lists for some customers?')).toBeChecked();
    },
  },
  {
    name: 'features-first-run',
    role: 'owner',
    path: '/settings/features?first=1',
    heading: 'Which parts of the app you use',
    steps: async (page, { expect }) => {
      await expect(page.locator('input[type=hidden][name=first]')).toHaveValue('1');
      await expect(page.getByRole('button', { name: 'Save and continue' })).toBeVisible();
    },
  },
  {
    name: 'settings-orders-lots',
    role: 'owner',
    path: '/settings?tab=orders',
    heading: 'Settings: Orders and Lots',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('radio', { name: /^Oldest first/ })).toBeChecked();
      await expect(page.locator('#lot-pick input[type=radio]')).toHaveCount(6);
      await expect(page.getByRole('checkbox', { name: /^Expired on the expiration date/ })).toBeChecked();
    },
  },
  {
    name: 'settings-tax',
    role: 'owner',
    path: '/settings?tab=tax',
    heading: 'Settings: Tax',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Default tax rate (%)')).toBeVisible();
      await expect(page.getByLabel('State', { exact: true }).locator('option')).toHaveCount(52);
      await expect(page.getByLabel('Its rate (%)')).toBeVisible();
    },
  },
  {
    name: 'settings-invoices',
    role: 'owner',
    path: '/settings?tab=invoices',
    heading: 'Settings: Invoices',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Number prefix')).toHaveValue('INV-');
      await expect(page.getByLabel('Print the research-use line')).toBeChecked();
      await expect(page.getByLabel('Its wording')).toHaveValue(/^For Research Use Only/);
    },
  },
  {
    name: 'settings-shipping',
    role: 'owner',
    path: '/settings?tab=shipping',
    heading: 'Settings: Shipping',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Tracking email subject')).toHaveValue('Your order {order} has shipped');
      await expect(page.getByRole('button', { name: 'Use the standard wording' })).toBeVisible();
      await expect(page.getByRole('radio', { name: 'Product profit only' })).toBeChecked();
    },
  },
  {
    // Every listed method has a numbered row: the usual ones, then one
    // recorded on a payment.
    name: 'settings-payments',
    role: 'owner',
    path: '/settings?tab=payments',
    heading: 'Settings: Payment Methods',
    steps: async (page, { expect }) => {
      const rows = page.getByRole('table', { name: 'Payment methods' }).locator('tbody tr');
      await expect(rows.first().getByRole('rowheader')).toHaveText('Zelle');
      await expect(rows.getByRole('rowheader', { name: 'Bitcoin' })).toBeVisible();
      await expect(page.getByLabel('Zelle costs you, percent')).toHaveValue('');
      await expect(page.getByLabel('Add a method')).toBeVisible();
    },
  },
  {
    name: 'settings-research',
    role: 'owner',
    path: '/settings?tab=research',
    heading: 'Settings: Research-Use',
    steps: async (page, { expect }) => {
      await expect(page.getByRole('radio', { name: /^On your website/ })).toBeChecked();
      await expect(page.getByLabel('Link to the terms')).toBeVisible();
      await expect(page.getByLabel('Warn about missing or outdated agreements')).toBeChecked();
    },
  },
  {
    // The Email tab: the account form with no password shown, the test box,
    // the wording with its placeholders, the weekly summary with its week.
    name: 'settings-email',
    role: 'owner',
    path: '/settings?tab=email',
    heading: 'Settings: Email',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Mail server (SMTP)')).toBeVisible();
      await expect(page.getByLabel('Password', { exact: true })).toHaveValue('');
      await page.getByLabel('Provider').selectOption({ index: 1 });
      await expect(page.getByLabel('Port')).not.toHaveValue('');
      await expect(page.getByLabel('Send the test to')).toBeVisible();
      await expect(page.getByLabel('Invoice email message')).toHaveValue(/\{first_name\}/);
      await expect(page.locator('#summary-week')).toContainText('The next one covers');
    },
  },
  {
    // The Packing Slips tab: the form beside the preview of the saved
    // template.
    name: 'settings-slips',
    role: 'owner',
    path: '/settings?tab=slips',
    heading: 'Settings: Packing Slips',
    steps: async (page, { expect }) => {
      await expect(page.getByLabel('Title')).toHaveValue('Packing slip');
      await expect(page.getByRole('checkbox', { name: 'SKU column' })).toBeChecked();
      await expect(page.getByLabel('Paper')).toHaveValue('letter');
      const preview = page.frameLocator('iframe.slip-preview');
      await expect(preview.locator('body')).toContainText('Packing slip');
    },
  },
  {
    // The Company tab's logo: one uploaded, shown from the branding file,
    // then removed again.
    name: 'settings-company-logo',
    role: 'owner',
    path: '/settings?tab=company',
    heading: 'Settings: Company',
    steps: async (page, { expect }) => {
      const card = page.locator('#logo');
      await card.getByLabel(/logo/i).first().setInputFiles({ name: 'Mark.PNG', mimeType: 'image/png', buffer: Buffer.from(TINY_PNG, 'base64') });
      await card.getByRole('button', { name: 'Upload' }).click();
      await expect(page.getByText('Logo updated.')).toBeVisible();
      await expect(page.locator('#logo img.settings-logo')).toHaveJSProperty('complete', true);
      expect(await page.locator('#logo img.settings-logo').evaluate((img) => img.naturalWidth)).toBe(1);
      await expect(page.locator('#logo-use input[name=place]')).toHaveCount(4);
      page.once('dialog', (d) => d.accept());
      await page.locator('#logo').getByRole('button', { name: 'Remove the logo' }).click();
      await expect(page.getByText('Logo removed — back to the default mark.')).toBeVisible();
    },
  },
  {
    // A customer's lab-results page, opened with nobody signed in: the frame
    // without menus, the published certificate, no way into the program.
    name: 'coa-public',
    path: '/c/fixtureLabResults0000001',
    heading: 'Lab results',
    steps: async (page, { expect }) => {
      await nobodyFrame(page, expect);
      await expect(page.getByRole('link', { name: 'COA SEMA-2-003.pdf' })).toBeVisible();
      await expect(page.locator('form')).toHaveCount(0);
      const hrefs = await page.locator('a[href]').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
      for (const href of hrefs) expect(href === '#content' || href.startsWith('/c/fixtureLabResults0000001/'), href).toBe(true);
    },
  },
];
