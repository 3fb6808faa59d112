// The two Email COAs pages with a published certificate and a custom COA
// the 20 MB budget has no room for: the attach label counts what goes, the
// page names the custom COA left out, at 1280 and 390 px. The certificate
// and the custom COA are put in the running business for this check only.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test, checkEntry } from './support/harness.mjs';
import { kestrumDev, outDir } from './support/paths.mjs';
import { certificatePdf } from './pages.mjs';

function dataDir(mode) {
  const own = process.env.KR_BROWSER_SHARD ? `${mode}-${process.env.KR_BROWSER_SHARD}` : mode;
  return path.join(outDir, `data-${own}`);
}

function sql(db, statement, ...values) {
  execFileSync(kestrumDev, ['db', 'sql', db, statement, ...values], { stdio: ['ignore', 'pipe', 'pipe'] });
}

const LEFT_OUT = 'Too large to attach with the rest (20 MB in all), so left out: Custom COA - lab-batch-big.pdf.';

const entries = [
  {
    name: 'order-email-coas',
    role: 'owner',
    path: '/orders/ORD-0001/email-coas',
    heading: 'Email',
    steps: async (page, { expect }) => {
      await expect(page.getByText('Attach the COA files (1, with their custom COA)')).toBeVisible();
      await expect(page.getByText(LEFT_OUT)).toBeVisible();
      await expect(page.locator('#f-subject')).toHaveValue('Lab results for your order');
      await expect(page.locator('#f-body')).toHaveValue(/You can also see them any time here: https:\/\/coas\.shop\.example\/c\//);
    },
  },
  {
    name: 'customer-email-coas',
    role: 'owner',
    path: '/customers/C-011/email-coas',
    heading: 'Email',
    steps: async (page, { expect }) => {
      await expect(page.getByText('Attach the COA files (1, with their custom COAs)')).toBeVisible();
      await expect(page.getByText(LEFT_OUT)).toBeVisible();
      await expect(page.locator('#f-subject')).toHaveValue('Your lab results');
    },
  },
];

test('the Email COAs pages count and name what the attachment budget leaves out', async ({ browser, business }) => {
  const dir = dataDir(business.mode);
  const db = path.join(dir, 'kestrum.db');
  const stored = path.join(dir, 'COAs', 'SEMA-5-001', 'kr-check-coa.pdf');
  fs.mkdirSync(path.dirname(stored), { recursive: true });
  const pdf = certificatePdf();
  fs.writeFileSync(stored, pdf);
  sql(db, "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at, published) " +
      "VALUES ('SEMA-5-001', 'COA', 'SEMA-5-001 COA.pdf', 'SEMA-5-001/kr-check-coa.pdf', 'application/pdf', ?, " +
      "'2026-01-01', 1)", String(pdf.length));
  // Its stored size alone leaves it out: the file is never read here.
  sql(db, "INSERT INTO custom_coa_files (customer_id, order_id, filename, stored_name, mime, size_bytes, uploaded_at) " +
      "VALUES ('C-011', 'ORD-0001', 'lab-batch-big.pdf', 'C-011/kr-check-big.pdf', 'application/pdf', 20971520, " +
      "'2026-01-02')");
  business.setMeta('coa_public_url', 'https://coas.shop.example');
  try {
    for (const entry of entries) await checkEntry(browser, business, entry);
  } finally {
    business.setMeta('coa_public_url', '');
    sql(db, "DELETE FROM coa_files WHERE stored_name = 'SEMA-5-001/kr-check-coa.pdf'");
    sql(db, "DELETE FROM custom_coa_files WHERE stored_name = 'C-011/kr-check-big.pdf'");
    sql(db, "UPDATE orders SET coa_token = NULL WHERE order_id = 'ORD-0001'");
    fs.rmSync(stored, { force: true });
  }
});
