-- Kestrum database: stored tables.
--
-- Tables hold stored facts only; every figure that can be worked out
-- (stock on hand, order totals, balances, costs) comes from the v_* views
-- further down, which each connection makes as temporary views.
--
-- This part runs at every start on a file that may already hold every
-- table, so each statement creates only what is missing. Columns added
-- after a table first shipped are declared here exactly as the upgrade adds
-- them to older files, so a new and an upgraded file end up alike.
--
-- Types carry meaning for the typed write path: amounts REAL, counts and
-- 0/1 flags INTEGER, days TEXT "YYYY-MM-DD" in columns named date, *_date or
-- date_*, moments TEXT in *_at columns. Ids people type or read back (SKU,
-- lot, order, customer, promo code, affiliate) compare without letter case.

CREATE TABLE IF NOT EXISTS meta (
  k TEXT PRIMARY KEY,
  v TEXT
);

CREATE TABLE IF NOT EXISTS vendors (
  vendor_id TEXT PRIMARY KEY COLLATE NOCASE,
  vendor_name TEXT NOT NULL,
  contact TEXT,
  email TEXT,
  phone TEXT,
  country TEXT,
  lead_time_days INTEGER,
  moq INTEGER,
  payment_terms TEXT,
  notes TEXT,
  whatsapp TEXT,
  discord TEXT,
  telegram TEXT
);

CREATE TABLE IF NOT EXISTS products (
  sku TEXT PRIMARY KEY COLLATE NOCASE,
  product_name TEXT NOT NULL,
  peptide_compound TEXT,
  strength_mg_per_vial REAL,
  default_cdmo TEXT COLLATE NOCASE,
  storage_temp_c TEXT,
  default_shelf_life_months INTEGER,
  reorder_point_vials INTEGER,
  retail_price REAL,
  notes TEXT,
  product_type TEXT NOT NULL DEFAULT 'Vial' CHECK (product_type IN ('Vial','Testing service')),
  per_vial_commission INTEGER CHECK (per_vial_commission IS NULL OR per_vial_commission IN (0,1)),
  not_for_sale INTEGER NOT NULL DEFAULT 0,
  no_reorder INTEGER NOT NULL DEFAULT 0,
  sell_unit TEXT NOT NULL DEFAULT 'vial' CHECK (sell_unit IN ('vial','kit','either')),
  kit_size INTEGER,
  kit_price REAL,
  est_vial_cost REAL
);

CREATE TABLE IF NOT EXISTS lots (
  lot_id TEXT PRIMARY KEY COLLATE NOCASE,
  sku TEXT NOT NULL COLLATE NOCASE,
  cdmo TEXT COLLATE NOCASE,
  cdmo_lot_number TEXT,
  mfg_date TEXT,
  expiration_date TEXT,
  tested_mg REAL,
  purity_pct REAL,
  coa_file TEXT,
  vials_received INTEGER NOT NULL DEFAULT 0,
  status TEXT,
  storage_location TEXT,
  storage_temp_c TEXT,
  date_received TEXT,
  released_by TEXT,
  released_date TEXT,
  vial_cost REAL,
  cost_unit TEXT NOT NULL DEFAULT 'vial' CHECK (cost_unit IN ('vial','kit')),
  received_unit TEXT NOT NULL DEFAULT 'vial' CHECK (received_unit IN ('vial','kit')),
  notes TEXT,
  vials_reserved INTEGER,
  prior_depletion_vials INTEGER,
  shipping_and_fees REAL,
  test_vials_override INTEGER,
  testing_fee_override REAL,
  writeoff_vials_override INTEGER,
  supplier_order_line_id INTEGER,
  presale INTEGER NOT NULL DEFAULT 0,
  store_id INTEGER,
  status_auto TEXT,
  holder INTEGER,
  owned_by_holder INTEGER NOT NULL DEFAULT 0 CHECK (owned_by_holder IN (0,1)),
  parent_lot_id TEXT,
  dead_since TEXT
);
CREATE INDEX IF NOT EXISTS ix_lots_sku ON lots(sku);
CREATE INDEX IF NOT EXISTS ix_lots_parent ON lots(parent_lot_id COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS ix_lots_supplier_line ON lots(supplier_order_line_id) WHERE supplier_order_line_id IS NOT NULL;
-- The lots one sales person holds, without reading every lot of the business.
CREATE INDEX IF NOT EXISTS ix_lots_holder ON lots(holder) WHERE holder IS NOT NULL;

CREATE TABLE IF NOT EXISTS supplier_orders (
  id INTEGER PRIMARY KEY,
  po_number TEXT,
  vendor TEXT COLLATE NOCASE,
  status TEXT NOT NULL DEFAULT 'Draft',
  order_date TEXT,
  expected_date TEXT,
  shipping_and_fees REAL,
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  closed_at TEXT
);

CREATE TABLE IF NOT EXISTS supplier_order_lines (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL,
  sku TEXT NOT NULL COLLATE NOCASE,
  kits REAL,
  kit_cost REAL,
  notes TEXT,
  unit TEXT NOT NULL DEFAULT 'kit'
);
CREATE INDEX IF NOT EXISTS ix_supplier_order_lines_order ON supplier_order_lines(order_id);

CREATE TABLE IF NOT EXISTS customers (
  customer_id TEXT PRIMARY KEY COLLATE NOCASE,
  name TEXT NOT NULL,
  email TEXT,
  phone TEXT,
  customer_type TEXT,
  address_line1 TEXT,
  address_line2 TEXT,
  city TEXT,
  ship_to_state TEXT,
  postal_code TEXT,
  country TEXT,
  status TEXT DEFAULT 'Active',
  notes TEXT,
  price_list_id INTEGER,
  tax_exempt INTEGER NOT NULL DEFAULT 0 CHECK (tax_exempt IN (0,1)),
  tax_exempt_id TEXT,
  blocked_reason TEXT,
  blocked_at TEXT,
  blocked_by TEXT,
  blocked_cleared TEXT,
  payment_terms_days INTEGER,
  whatsapp TEXT,
  discord TEXT,
  telegram TEXT,
  sales_person_id INTEGER,
  removed_at TEXT
);
CREATE INDEX IF NOT EXISTS ix_customers_email ON customers(email COLLATE NOCASE);
-- The blocked customers, counted on every customer list.
CREATE INDEX IF NOT EXISTS ix_customers_blocked ON customers(customer_id) WHERE status = 'Blocked';

CREATE TABLE IF NOT EXISTS orders (
  order_id TEXT PRIMARY KEY COLLATE NOCASE,
  order_date TEXT,
  customer_id TEXT COLLATE NOCASE,
  status TEXT NOT NULL DEFAULT 'Pending',
  payment_method TEXT,
  discount REAL,
  shipping REAL,
  tax REAL,
  tax_rate REAL,
  ship_date TEXT,
  tracking_number TEXT,
  carrier TEXT,
  notes TEXT,
  promo_code TEXT COLLATE NOCASE,
  price_list_id INTEGER,
  claim_number TEXT,
  postage_cost REAL,
  claim_status TEXT,
  claim_amount REAL,
  claim_paid_date TEXT,
  due_date TEXT,
  payment_fee REAL NOT NULL DEFAULT 0,
  payment_fee_label TEXT,
  invoice_number TEXT,
  invoice_date TEXT,
  commission_rate REAL,
  commission_per_vial REAL,
  reship_of TEXT COLLATE NOCASE,
  reship_reason TEXT,
  tracking_emailed_at TEXT,
  status_before_refund TEXT,
  rep_pays_discount INTEGER,
  code_discount REAL,
  sales_person_id INTEGER,
  sales_store_id INTEGER,
  draft INTEGER NOT NULL DEFAULT 0,
  tax_shipping INTEGER,
  ship_state TEXT,
  coa_token TEXT
);
CREATE INDEX IF NOT EXISTS ix_orders_customer ON orders(customer_id);
CREATE INDEX IF NOT EXISTS ix_orders_date ON orders(order_date);
CREATE INDEX IF NOT EXISTS ix_orders_status ON orders(status);
CREATE INDEX IF NOT EXISTS ix_orders_draft ON orders(draft) WHERE draft <> 0;
CREATE INDEX IF NOT EXISTS ix_orders_reship ON orders(reship_of) WHERE reship_of IS NOT NULL;
-- ux_orders_coa_token (each lab-results page key on one order at most,
-- empty keys left out) is made by the upgrade once the tables stand, so a
-- file whose keys already collide still opens.
-- The few orders with a code or made for a store, so the order list's
-- code filter and the Store filter's choices read those alone.
CREATE INDEX IF NOT EXISTS ix_orders_promo ON orders(promo_code) WHERE COALESCE(promo_code, '') <> '';
CREATE INDEX IF NOT EXISTS ix_orders_sales_store ON orders(sales_store_id) WHERE sales_store_id IS NOT NULL;
-- The few orders of a sales person, which the Shipping queue leaves out:
-- found without reading every order (the condition written as the queue's).
CREATE INDEX IF NOT EXISTS ix_orders_sales_person ON orders(order_id) WHERE COALESCE(sales_person_id, '') <> '';
-- The orders whose lines don't count as sold, asked about one line at a time
-- by the one-lot reads.
CREATE INDEX IF NOT EXISTS ix_orders_not_counted ON orders(order_id) WHERE status = 'Cancelled' OR draft <> 0;
-- The few orders with postage or an insurance claim, which the P&L sums.
CREATE INDEX IF NOT EXISTS ix_orders_postage ON orders(postage_cost) WHERE postage_cost IS NOT NULL;
CREATE INDEX IF NOT EXISTS ix_orders_claims ON orders(claim_amount) WHERE claim_amount IS NOT NULL;
-- The orders sent since a day, which the Shipping page lists: read from
-- their days instead of every order of the business.
CREATE INDEX IF NOT EXISTS ix_orders_ship_date ON orders(ship_date, order_id);
-- The orders the exceptions list for a missing or unreadable day, found without
-- reading every order: each condition is written exactly as the list's own
-- statement writes it, or the index is not used.
CREATE INDEX IF NOT EXISTS ix_orders_undated ON orders(order_id)
  WHERE COALESCE(order_date, '') = '' AND COALESCE(status, '') <> 'Cancelled';
CREATE INDEX IF NOT EXISTS ix_orders_bad_order_date ON orders(order_id) WHERE (COALESCE(order_date, '') <> '' AND NOT (order_date GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]*'
  AND ((substr(order_date, 6, 2) BETWEEN '01' AND '12' AND substr(order_date, 9, 2) BETWEEN '01' AND '28')
  OR COALESCE(date(substr(order_date, 1, 10), '+0 days'), '') = substr(order_date, 1, 10))));
CREATE INDEX IF NOT EXISTS ix_orders_bad_ship_date ON orders(order_id) WHERE (COALESCE(ship_date, '') <> '' AND NOT (ship_date GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]*'
  AND ((substr(ship_date, 6, 2) BETWEEN '01' AND '12' AND substr(ship_date, 9, 2) BETWEEN '01' AND '28')
  OR COALESCE(date(substr(ship_date, 1, 10), '+0 days'), '') = substr(ship_date, 1, 10))));

CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL COLLATE NOCASE,
  date TEXT,
  amount REAL NOT NULL DEFAULT 0,
  method TEXT,
  reference TEXT,
  notes TEXT,
  paid_from TEXT,
  goodwill REAL
);
CREATE INDEX IF NOT EXISTS ix_payments_order ON payments(order_id);
-- Payments by their day, with what the cash figures sum, read from the index alone.
CREATE INDEX IF NOT EXISTS ix_payments_date ON payments(date, method, amount, order_id);
-- The few payments made from another account and those paid with store
-- credit, which the look-alike check and the credit figures read on their
-- own: each condition is written exactly as their statements write it, or
-- the index is not used.
CREATE INDEX IF NOT EXISTS ix_payments_paid_from ON payments(order_id) WHERE COALESCE(paid_from, '') <> '';
CREATE INDEX IF NOT EXISTS ix_payments_store_credit ON payments(order_id)
  WHERE NOT (LOWER(TRIM(COALESCE(method, ''))) <> 'store credit');
CREATE INDEX IF NOT EXISTS ix_payments_bad_date ON payments(order_id) WHERE (COALESCE(date, '') <> '' AND NOT (date GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]*'
  AND ((substr(date, 6, 2) BETWEEN '01' AND '12' AND substr(date, 9, 2) BETWEEN '01' AND '28')
  OR COALESCE(date(substr(date, 1, 10), '+0 days'), '') = substr(date, 1, 10))));

CREATE TABLE IF NOT EXISTS refunds (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL COLLATE NOCASE,
  date TEXT,
  amount REAL NOT NULL DEFAULT 0,
  kind TEXT,
  method TEXT,
  reason TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  excess INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_refunds_order ON refunds(order_id);

CREATE TABLE IF NOT EXISTS returned_items (
  id INTEGER PRIMARY KEY,
  refund_id INTEGER,
  order_line_id INTEGER,
  quantity INTEGER NOT NULL DEFAULT 0,
  restock INTEGER NOT NULL DEFAULT 0,
  lot_id TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS ix_returned_items_line ON returned_items(order_line_id);
CREATE INDEX IF NOT EXISTS ix_returned_items_lot ON returned_items(lot_id);

CREATE TABLE IF NOT EXISTS store_credit (
  id INTEGER PRIMARY KEY,
  customer_id TEXT NOT NULL COLLATE NOCASE,
  date TEXT,
  amount REAL NOT NULL DEFAULT 0,
  order_id TEXT COLLATE NOCASE,
  refund_id INTEGER,
  payment_id INTEGER,
  note TEXT,
  created_at TEXT,
  created_by TEXT
);
CREATE INDEX IF NOT EXISTS ix_store_credit_customer ON store_credit(customer_id);

CREATE TABLE IF NOT EXISTS order_lines (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL COLLATE NOCASE,
  seq INTEGER,
  sku TEXT COLLATE NOCASE,
  lot_id TEXT COLLATE NOCASE,
  quantity INTEGER NOT NULL DEFAULT 1,
  price_override REAL,
  price_list_price REAL,
  notes TEXT,
  custom_coa INTEGER NOT NULL DEFAULT 0 CHECK (custom_coa IN (0,1)),
  coa_batch TEXT,
  coa_sample TEXT,
  coa_manufacturer TEXT,
  coa_client TEXT,
  packed_at TEXT,
  packed_by TEXT,
  kit_size INTEGER,
  retail_at_sale REAL,
  coa_handled_at TEXT,
  coa_handled_by TEXT
);
CREATE INDEX IF NOT EXISTS ix_order_lines_order ON order_lines(order_id);
CREATE INDEX IF NOT EXISTS ix_order_lines_lot ON order_lines(lot_id, quantity);
-- What a lot sold and took in, read from the index alone by the lot view.
CREATE INDEX IF NOT EXISTS ix_order_lines_lot_sales
  ON order_lines(lot_id, quantity, price_override, price_list_price, retail_at_sale, sku);
CREATE INDEX IF NOT EXISTS ix_order_lines_sku ON order_lines(sku);
-- The lines still waiting for their custom COA, found without reading every line.
CREATE INDEX IF NOT EXISTS ix_order_lines_custom_coa_open ON order_lines(order_id)
  WHERE custom_coa = 1 AND COALESCE(coa_handled_at, '') = '';
-- A lot's lines with their orders, read from the index alone until a line's
-- order turns out not to count.
CREATE INDEX IF NOT EXISTS ix_order_lines_lot_order ON order_lines(lot_id, order_id);

CREATE TABLE IF NOT EXISTS qc_entries (
  id INTEGER PRIMARY KEY,
  date TEXT,
  lot_id TEXT NOT NULL COLLATE NOCASE,
  category TEXT,
  vials INTEGER NOT NULL DEFAULT 0,
  lab_fee REAL,
  reason_notes TEXT,
  recorded_by TEXT
);
CREATE INDEX IF NOT EXISTS ix_qc_entries_lot ON qc_entries(lot_id);

CREATE TABLE IF NOT EXISTS sales_people (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  phone TEXT,
  money_mode TEXT,
  price_list_id INTEGER,
  affiliate_id TEXT COLLATE NOCASE,
  promo_code TEXT COLLATE NOCASE,
  active INTEGER NOT NULL DEFAULT 1,
  notes TEXT,
  created_at TEXT,
  store_id INTEGER,
  customer_id TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS stock_moves (
  id INTEGER PRIMARY KEY,
  date TEXT,
  kind TEXT,
  from_lot TEXT COLLATE NOCASE,
  to_lot TEXT COLLATE NOCASE,
  sales_person_id INTEGER,
  vials INTEGER NOT NULL DEFAULT 0,
  money_mode TEXT,
  unit_price REAL,
  note TEXT,
  created_at TEXT,
  created_by TEXT,
  order_id TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS ix_stock_moves_from ON stock_moves(from_lot);
CREATE INDEX IF NOT EXISTS ix_stock_moves_to ON stock_moves(to_lot);

CREATE TABLE IF NOT EXISTS sales_payments (
  id INTEGER PRIMARY KEY,
  order_id TEXT COLLATE NOCASE,
  sales_person_id INTEGER,
  date TEXT,
  amount REAL NOT NULL DEFAULT 0,
  method TEXT,
  reference TEXT,
  notes TEXT,
  status TEXT,
  created_at TEXT,
  created_by TEXT,
  decided_at TEXT,
  decided_by TEXT,
  payment_id INTEGER
);

CREATE TABLE IF NOT EXISTS supplier_claims (
  id INTEGER PRIMARY KEY,
  order_id INTEGER,
  line_id INTEGER,
  sku TEXT COLLATE NOCASE,
  lot_id TEXT COLLATE NOCASE,
  kind TEXT,
  vials REAL,
  value REAL,
  status TEXT DEFAULT 'Open',
  amount_back REAL,
  note TEXT,
  created_at TEXT,
  created_by TEXT,
  resolved_at TEXT
);

CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT,
  category TEXT CHECK (category IN ('Software/Subscriptions','Testing/Lab','Web/Software','Supplies','Payment Processing','Marketing','Shipping supplies','Office','Bank fees','Professional fees','Contract labor','Insurance','Rent/Storage','Phone/Internet','Taxes & licenses','Travel','Meals','Equipment','Other')),
  payee_vendor TEXT,
  amount REAL NOT NULL DEFAULT 0,
  notes TEXT
);

CREATE TABLE IF NOT EXISTS movements (
  id INTEGER PRIMARY KEY,
  date TEXT,
  lot_id TEXT COLLATE NOCASE,
  transaction_type TEXT,
  qty_signed INTEGER,
  reference TEXT,
  customer_recipient TEXT,
  unit_price REAL,
  processed_by TEXT,
  notes TEXT,
  source TEXT,
  source_id TEXT
);
CREATE INDEX IF NOT EXISTS ix_movements_lot ON movements(lot_id);
-- One order's sales found by its id when only that order's movements are
-- made again (the ids compare without letter case there).
CREATE INDEX IF NOT EXISTS ix_movements_reference ON movements(reference COLLATE NOCASE);
-- The movement log's page, newest first, read from the index's end (also
-- by its source) instead of sorting every movement.
CREATE INDEX IF NOT EXISTS ix_movements_newest ON movements(COALESCE(date, ''), id);
CREATE INDEX IF NOT EXISTS ix_movements_source_newest ON movements(source, COALESCE(date, ''), id);

CREATE TABLE IF NOT EXISTS coa (
  lot_id TEXT PRIMARY KEY COLLATE NOCASE,
  coa_file TEXT,
  coa_date TEXT,
  purity_pct REAL,
  reviewed_by TEXT,
  review_date TEXT,
  flag_status TEXT,
  reconciliation_log TEXT,
  verify_url TEXT,
  endotoxin_value TEXT,
  endotoxin_result TEXT CHECK (endotoxin_result IS NULL OR endotoxin_result IN ('Pass','Fail','Not tested')),
  identity_value TEXT,
  identity_result TEXT CHECK (identity_result IS NULL OR identity_result IN ('Pass','Fail','Not tested')),
  sterility_value TEXT,
  sterility_result TEXT CHECK (sterility_result IS NULL OR sterility_result IN ('Pass','Fail','Not tested')),
  heavy_metals_value TEXT,
  heavy_metals_result TEXT CHECK (heavy_metals_result IS NULL OR heavy_metals_result IN ('Pass','Fail','Not tested'))
);

CREATE TABLE IF NOT EXISTS coa_reports (
  id INTEGER PRIMARY KEY,
  lot_id TEXT NOT NULL COLLATE NOCASE,
  file_id INTEGER,
  lab TEXT,
  test_date TEXT,
  tests TEXT,
  batch TEXT,
  mass_values TEXT,
  tested_mg REAL,
  purity_pct REAL,
  endotoxin_value TEXT,
  endotoxin_result TEXT CHECK (endotoxin_result IS NULL OR endotoxin_result IN ('Pass','Fail','Not tested')),
  identity_value TEXT,
  identity_result TEXT CHECK (identity_result IS NULL OR identity_result IN ('Pass','Fail','Not tested')),
  sterility_value TEXT,
  sterility_result TEXT CHECK (sterility_result IS NULL OR sterility_result IN ('Pass','Fail','Not tested')),
  heavy_metals_value TEXT,
  heavy_metals_result TEXT CHECK (heavy_metals_result IS NULL OR heavy_metals_result IN ('Pass','Fail','Not tested')),
  verify_url TEXT,
  retest INTEGER NOT NULL DEFAULT 0,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);
CREATE INDEX IF NOT EXISTS ix_coa_reports_lot ON coa_reports(lot_id);

CREATE TABLE IF NOT EXISTS coa_files (
  id INTEGER PRIMARY KEY,
  lot_id TEXT COLLATE NOCASE,
  doc_type TEXT,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT,
  notes TEXT,
  source_url TEXT,
  published INTEGER NOT NULL DEFAULT 0,
  lot_mismatch TEXT
);
CREATE INDEX IF NOT EXISTS ix_coa_files_lot ON coa_files(lot_id);

CREATE TABLE IF NOT EXISTS tax_certificates (
  id INTEGER PRIMARY KEY,
  customer_id TEXT NOT NULL COLLATE NOCASE,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT
);

CREATE TABLE IF NOT EXISTS custom_coa_files (
  id INTEGER PRIMARY KEY,
  customer_id TEXT COLLATE NOCASE,
  order_id TEXT COLLATE NOCASE,
  order_line_id INTEGER,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT,
  notes TEXT,
  sent_at TEXT,
  sent_to TEXT
);
-- The lines still waiting for a custom COA are those no file names: found
-- by the line, not by reading every file for each line.
CREATE INDEX IF NOT EXISTS ix_custom_coa_files_line ON custom_coa_files(order_line_id);
CREATE INDEX IF NOT EXISTS ix_custom_coa_files_order ON custom_coa_files(order_id);

CREATE TABLE IF NOT EXISTS ruo_files (
  id INTEGER PRIMARY KEY,
  agreement_id INTEGER,
  customer_id TEXT COLLATE NOCASE,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT
);

CREATE TABLE IF NOT EXISTS payment_proofs (
  id INTEGER PRIMARY KEY,
  payment_id INTEGER,
  order_id TEXT COLLATE NOCASE,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT
);

CREATE TABLE IF NOT EXISTS tax_rates (
  state TEXT PRIMARY KEY COLLATE NOCASE,
  rate REAL
);

CREATE TABLE IF NOT EXISTS email_log (
  id INTEGER PRIMARY KEY,
  sent_at TEXT,
  kind TEXT,
  order_id TEXT COLLATE NOCASE,
  customer_id TEXT COLLATE NOCASE,
  to_addr TEXT,
  subject TEXT,
  ok INTEGER,
  error TEXT,
  sent_by TEXT
);

CREATE TABLE IF NOT EXISTS order_photos (
  id INTEGER PRIMARY KEY,
  order_id TEXT NOT NULL COLLATE NOCASE,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  uploaded_by TEXT
);

CREATE TABLE IF NOT EXISTS receipts (
  id INTEGER PRIMARY KEY,
  doc_type TEXT,
  receipt_date TEXT,
  vendor TEXT,
  amount REAL,
  reference TEXT,
  lot_id TEXT COLLATE NOCASE,
  expense_id INTEGER,
  filename TEXT,
  stored_name TEXT,
  mime TEXT,
  size_bytes INTEGER,
  sha256 TEXT,
  uploaded_at TEXT,
  notes TEXT
);

CREATE TABLE IF NOT EXISTS affiliates (
  affiliate_id TEXT PRIMARY KEY COLLATE NOCASE,
  name TEXT NOT NULL,
  email TEXT,
  phone TEXT,
  payout_method TEXT,
  status TEXT DEFAULT 'Active',
  notes TEXT
);

CREATE TABLE IF NOT EXISTS promo_codes (
  code TEXT PRIMARY KEY COLLATE NOCASE,
  affiliate_id TEXT COLLATE NOCASE,
  discount_type TEXT NOT NULL DEFAULT 'percent',
  discount_value REAL,
  commission_pct REAL,
  commission_type TEXT NOT NULL DEFAULT 'percent' CHECK (commission_type IN ('percent','per_vial')),
  commission_per_vial REAL,
  rep_pays_discount INTEGER NOT NULL DEFAULT 0 CHECK (rep_pays_discount IN (0,1)),
  active INTEGER NOT NULL DEFAULT 1,
  notes TEXT,
  expiry_date TEXT,
  usage_limit INTEGER,
  woo_coupon_id INTEGER
);

CREATE TABLE IF NOT EXISTS price_lists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE,
  percent_off REAL,
  active INTEGER NOT NULL DEFAULT 1,
  notes TEXT
);

CREATE TABLE IF NOT EXISTS ruo_agreements (
  id INTEGER PRIMARY KEY,
  customer_id TEXT NOT NULL COLLATE NOCASE,
  accepted_date TEXT,
  method TEXT,
  version TEXT,
  signed_by TEXT,
  reference TEXT,
  notes TEXT,
  recorded_at TEXT
);
CREATE INDEX IF NOT EXISTS ix_ruo_agreements_customer ON ruo_agreements(customer_id);

CREATE TABLE IF NOT EXISTS commission_payouts (
  id INTEGER PRIMARY KEY,
  affiliate_id TEXT NOT NULL COLLATE NOCASE,
  date TEXT,
  amount REAL NOT NULL DEFAULT 0,
  method TEXT,
  reference TEXT,
  notes TEXT
);

CREATE TABLE IF NOT EXISTS money_entries (
  id INTEGER PRIMARY KEY,
  date TEXT,
  kind TEXT,
  amount REAL NOT NULL DEFAULT 0,
  state TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS state_tax (
  state TEXT PRIMARY KEY COLLATE NOCASE,
  no_sales_tax INTEGER,
  sales_threshold REAL,
  order_threshold INTEGER,
  rule TEXT,
  registered INTEGER,
  registered_date TEXT,
  notes TEXT
);

CREATE TABLE IF NOT EXISTS activity_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  user_id INTEGER,
  username TEXT,
  action TEXT,
  target TEXT,
  outcome TEXT
);
CREATE INDEX IF NOT EXISTS ix_activity_log_at ON activity_log(at);

CREATE TABLE IF NOT EXISTS customer_changes (
  id INTEGER PRIMARY KEY,
  at TEXT,
  customer_id TEXT COLLATE NOCASE,
  field TEXT,
  old_value TEXT,
  new_value TEXT,
  source TEXT,
  kept INTEGER
);

CREATE TABLE IF NOT EXISTS customer_fields (
  customer_id TEXT NOT NULL COLLATE NOCASE,
  field TEXT NOT NULL,
  store_value TEXT,
  store_at TEXT,
  edited_at TEXT,
  edited_by TEXT,
  PRIMARY KEY (customer_id, field)
);

CREATE TABLE IF NOT EXISTS ezformz_coupon_map (
  form_id TEXT NOT NULL,
  code TEXT NOT NULL COLLATE NOCASE,
  coupon_id TEXT,
  PRIMARY KEY (form_id, code)
);

CREATE TABLE IF NOT EXISTS ezformz_form_lots (
  form_id TEXT NOT NULL,
  sku TEXT NOT NULL COLLATE NOCASE,
  lot_id TEXT COLLATE NOCASE,
  PRIMARY KEY (form_id, sku)
);

CREATE TABLE IF NOT EXISTS ezformz_forms (
  form_id TEXT PRIMARY KEY,
  kind TEXT,
  watched INTEGER NOT NULL DEFAULT 0,
  title TEXT,
  seen_at TEXT
);

CREATE TABLE IF NOT EXISTS ezformz_option_map (
  option_id TEXT PRIMARY KEY,
  product_id TEXT COLLATE NOCASE,
  form_id TEXT,
  label_seen TEXT,
  price_seen REAL,
  stock_seen INTEGER,
  seen_at TEXT
);

CREATE TABLE IF NOT EXISTS ezformz_orders (
  ez_id TEXT PRIMARY KEY,
  form_id TEXT,
  state TEXT,
  order_id TEXT COLLATE NOCASE,
  problem TEXT,
  attention TEXT,
  data TEXT,
  customer TEXT,
  ez_status TEXT,
  total REAL,
  created TEXT,
  updated_at TEXT,
  seen_at TEXT,
  imported_at TEXT,
  history INTEGER NOT NULL DEFAULT 0,
  note TEXT,
  push_error TEXT,
  sent TEXT,
  tracking_sent TEXT,
  paid_seen TEXT,
  shipped_pushed_at TEXT,
  cancel_pushed_at TEXT
);

CREATE TABLE IF NOT EXISTS import_reconciliation (
  id INTEGER PRIMARY KEY,
  run_at TEXT,
  scope TEXT,
  entity TEXT,
  field TEXT,
  workbook TEXT,
  app TEXT,
  delta REAL,
  severity TEXT NOT NULL DEFAULT 'warn' CHECK (severity IN ('error','warn','info','ok')),
  detail TEXT
);

CREATE TABLE IF NOT EXISTS inbound_shipments (
  id INTEGER PRIMARY KEY,
  sales_person_id INTEGER,
  tracking TEXT,
  supplier TEXT,
  status TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  received_on TEXT,
  received_by TEXT,
  split_at TEXT,
  split_by TEXT
);

CREATE TABLE IF NOT EXISTS inbound_lines (
  id INTEGER PRIMARY KEY,
  shipment_id INTEGER NOT NULL,
  sku TEXT COLLATE NOCASE,
  kits INTEGER,
  kit_size INTEGER,
  received_vials INTEGER,
  to_business INTEGER,
  business_vial_cost REAL,
  business_lot TEXT COLLATE NOCASE,
  person_lot TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS jotform_product_map (
  name_key TEXT PRIMARY KEY,
  sku TEXT COLLATE NOCASE,
  kit INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS jotform_submissions (
  submission_id TEXT PRIMARY KEY,
  order_id TEXT COLLATE NOCASE,
  kind TEXT,
  form_id TEXT,
  invoice TEXT,
  form_title TEXT,
  imported_at TEXT
);

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name TEXT,
  password_hash TEXT,
  role TEXT NOT NULL DEFAULT 'owner'
    CHECK (role IN ('owner','manager','order_entry','shipping','read_only','sales')),
  can_see_money INTEGER NOT NULL DEFAULT 0,
  can_remove_users INTEGER NOT NULL DEFAULT 1 CHECK (can_remove_users IN (0,1)),
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT,
  failed_logins INTEGER NOT NULL DEFAULT 0,
  locked_until TEXT,
  last_login_at TEXT,
  session_ver INTEGER NOT NULL DEFAULT 1,
  sales_person_id INTEGER,
  dashboard_layout TEXT,
  ui_prefs TEXT,
  mfa_on INTEGER NOT NULL DEFAULT 0 CHECK (mfa_on IN (0,1)),
  mfa_secret TEXT,
  mfa_backup TEXT,
  mfa_last_step INTEGER,
  mfa_failed INTEGER NOT NULL DEFAULT 0,
  mfa_locked_until TEXT,
  mfa_since TEXT
);

CREATE TABLE IF NOT EXISTS mfa_devices (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT,
  expires_at TEXT
);

CREATE TABLE IF NOT EXISTS money_history (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  who TEXT,
  order_id TEXT COLLATE NOCASE,
  record TEXT NOT NULL,
  record_id TEXT COLLATE NOCASE,
  field TEXT,
  old_value TEXT,
  new_value TEXT,
  change TEXT
);
CREATE INDEX IF NOT EXISTS ix_money_history_record ON money_history(record, record_id);
CREATE INDEX IF NOT EXISTS ix_money_history_order ON money_history(order_id);

CREATE TABLE IF NOT EXISTS own_sales (
  id INTEGER PRIMARY KEY,
  sales_person_id INTEGER NOT NULL,
  customer_id TEXT COLLATE NOCASE,
  sale_date TEXT,
  status TEXT,
  ship_date TEXT,
  tracking_number TEXT,
  carrier TEXT,
  paid REAL NOT NULL DEFAULT 0,
  settlement_order_id TEXT COLLATE NOCASE,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS own_sale_lines (
  id INTEGER PRIMARY KEY,
  sale_id INTEGER NOT NULL,
  lot_id TEXT COLLATE NOCASE,
  sku TEXT COLLATE NOCASE,
  quantity INTEGER NOT NULL DEFAULT 0,
  price REAL,
  counts_stock INTEGER NOT NULL DEFAULT 1,
  settlement_line_id INTEGER
);
CREATE INDEX IF NOT EXISTS ix_own_sale_lines_lot ON own_sale_lines(lot_id);

CREATE TABLE IF NOT EXISTS payment_method_costs (
  method TEXT PRIMARY KEY COLLATE NOCASE,
  cost_pct REAL,
  cost_flat REAL,
  surcharge_pct REAL
);

CREATE TABLE IF NOT EXISTS price_list_items (
  price_list_id INTEGER NOT NULL,
  sku TEXT NOT NULL COLLATE NOCASE,
  price REAL,
  PRIMARY KEY (price_list_id, sku)
);

CREATE TABLE IF NOT EXISTS recall_notices (
  id INTEGER PRIMARY KEY,
  lot_id TEXT COLLATE NOCASE,
  customer_id TEXT COLLATE NOCASE,
  orders TEXT,
  email TEXT,
  subject TEXT,
  sent_at TEXT,
  sent_by TEXT,
  ok INTEGER,
  error TEXT
);

CREATE TABLE IF NOT EXISTS signed_out (
  sid TEXT PRIMARY KEY,
  until TEXT
);

CREATE TABLE IF NOT EXISTS submit_once (
  token TEXT PRIMARY KEY,
  url TEXT,
  at TEXT
);

CREATE TABLE IF NOT EXISTS woo_stores (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT 'My store',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS woo_orders (
  store_id INTEGER NOT NULL DEFAULT 1,
  woo_id INTEGER NOT NULL,
  number TEXT,
  state TEXT,
  order_id TEXT COLLATE NOCASE,
  problem TEXT,
  attention TEXT,
  data TEXT,
  customer TEXT,
  woo_status TEXT,
  total REAL,
  created TEXT,
  seen_at TEXT,
  imported_at TEXT,
  note TEXT,
  history INTEGER NOT NULL DEFAULT 0,
  track_pending INTEGER NOT NULL DEFAULT 0,
  track_tries INTEGER NOT NULL DEFAULT 0,
  tracking_pulled_at TEXT,
  tracking_checked_at TEXT,
  tracking_sent TEXT,
  note_pushed_at TEXT,
  shipped_pushed_at TEXT,
  cancel_pushed_at TEXT,
  push_error TEXT,
  PRIMARY KEY (store_id, woo_id)
);
CREATE INDEX IF NOT EXISTS ix_woo_orders_order ON woo_orders(order_id);

CREATE TABLE IF NOT EXISTS woo_customer_map (
  store_id INTEGER NOT NULL DEFAULT 1,
  woo_customer_id INTEGER NOT NULL,
  customer_id TEXT COLLATE NOCASE,
  by_email INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (store_id, woo_customer_id)
);

CREATE TABLE IF NOT EXISTS woo_sku_map (
  store_id INTEGER NOT NULL DEFAULT 1,
  woo_key TEXT NOT NULL,
  sku TEXT COLLATE NOCASE,
  unit TEXT,
  PRIMARY KEY (store_id, woo_key)
);

CREATE TABLE IF NOT EXISTS woo_coupon_map (
  store_id INTEGER NOT NULL,
  code TEXT NOT NULL COLLATE NOCASE,
  woo_coupon_id INTEGER,
  PRIMARY KEY (store_id, code)
);

CREATE TABLE IF NOT EXISTS woo_refund_push (
  refund_id INTEGER PRIMARY KEY,
  store_id INTEGER NOT NULL DEFAULT 1,
  woo_id INTEGER,
  woo_refund_id INTEGER,
  pushed_at TEXT,
  note TEXT
);

-- ============================================================ DERIVED VIEWS
-- Every figure that can be worked out from the stored facts lives here.
-- Each connection makes these as temporary views (and the money-history
-- triggers as temporary triggers) when it opens, so a new formula takes
-- effect at the next start with no change to the database file.
--
-- Each view carries the stored columns of its table under their own names,
-- then its derived columns. The meaning of every derived column, and why,
-- is written down in docs/views.md; a change here changes it there too.
-- Money and counts that pages add up come out as numbers, never NULL.
--
-- The one-record fast reads and the kept figures put the key into pieces
-- of text of v_lot_cost, v_lot, v_order_line, v_order, v_order_line_full,
-- v_customer and v_sku (listed in src/db/reads.cpp): each must occur exactly
-- once in its view, and those views end after their FROM and JOIN part
-- (orders as o, customers as c, lines as v, lots as l, products as p). When
-- one is missing the fast reads and the kept figures switch off and a test
-- fails.

-- Cost parts of a lot. The counts and the money are the lot's own; the
-- loaded cost of a lot split from a batch (parent_lot_id) is what its batch
-- costs now, and a split lot was bought by nobody, so its spend is 0. Loaded
-- cost spreads everything spent on the batch (vials, shipping and fees, lab
-- testing) over the vials left to sell after the test vials; it is empty
-- while the batch's cost per vial has not been entered.
CREATE VIEW v_lot_cost AS
SELECT l.lot_id,
       l.vials_received,
       l.vial_cost,
       l.shipping_and_fees,
       COALESCE(l.test_vials_override, q.test_vials, 0) AS test_vials,
       COALESCE(l.writeoff_vials_override, q.writeoff_vials, 0) AS writeoff_vials,
       COALESCE(q.test_vials, 0) AS qc_test_vials,
       COALESCE(q.writeoff_vials, 0) AS qc_writeoff_vials,
       COALESCE(l.testing_fee_override, q.lab_fees, 0) AS testing_fee,
       CASE WHEN COALESCE(l.parent_lot_id, '') <> '' THEN 0
            ELSE ROUND(COALESCE(l.vials_received, 0) * COALESCE(l.vial_cost, 0) + COALESCE(l.shipping_and_fees, 0), 2)
            END AS total_lot_spend,
       CASE WHEN b.vial_cost IS NULL THEN NULL
            WHEN COALESCE(b.vials_received, 0) - COALESCE(b.test_vials_override, bq.test_vials, 0) > 0
            THEN ROUND((COALESCE(b.vials_received, 0) * b.vial_cost + COALESCE(b.shipping_and_fees, 0)
                        + COALESCE(b.testing_fee_override, bq.lab_fees, 0))
                       / (COALESCE(b.vials_received, 0) - COALESCE(b.test_vials_override, bq.test_vials, 0)), 4)
            ELSE b.vial_cost END AS loaded_vial_cost
FROM lots l
JOIN lots b ON b.lot_id = COALESCE((SELECT pb.lot_id FROM lots pb WHERE pb.lot_id = NULLIF(l.parent_lot_id, '')),
                                   l.lot_id)
LEFT JOIN (SELECT qe.lot_id,
                  SUM(CASE WHEN qe.category = 'QC / Testing' THEN qe.vials ELSE 0 END) AS test_vials,
                  SUM(CASE WHEN COALESCE(qe.category, '') <> 'QC / Testing' THEN qe.vials ELSE 0 END) AS writeoff_vials,
                  SUM(COALESCE(qe.lab_fee, 0)) AS lab_fees
           FROM qc_entries qe GROUP BY qe.lot_id) q ON q.lot_id = l.lot_id
LEFT JOIN (SELECT qe.lot_id,
                  SUM(CASE WHEN qe.category = 'QC / Testing' THEN qe.vials ELSE 0 END) AS test_vials,
                  SUM(COALESCE(qe.lab_fee, 0)) AS lab_fees
           FROM qc_entries qe GROUP BY qe.lot_id) bq ON bq.lot_id = b.lot_id;

-- One row per lot with its stock and value. What was sold counts every
-- line on the lot less those on cancelled and draft orders (few, so a full
-- read walks one index), and the own-sale lines that take the lot's vials.
-- On hand: received, less what was used before the log began, sold, tested
-- and written off (the lot's own counts when set, else its QC entries) and
-- moved out to sales people, plus restocked returns and stock moved back
-- onto it. A move out up front (one with an order) is a sale to the person:
-- its order line takes the vials off the batch, so the move itself doesn't
-- take them again. A split lot's own vials are its vials_received, so moves into a
-- split lot add nothing. A lot still On Order holds nothing yet, even when
-- vials were sold ahead of it: its vials_received are the vials expected,
-- and its on hand and value are 0 until it comes in. Available is on hand
-- less what is reserved, and goes below 0 when orders take more than the
-- lot holds (a pre-sale's orders are held against its planned count, by
-- the lot picker, not here).
CREATE VIEW v_lot AS
SELECT l.*,
       CASE WHEN l.status = 'On Order' THEN 0 ELSE s.on_hand END AS vials_on_hand,
       CASE WHEN l.status = 'On Order' THEN 0 ELSE s.on_hand END - COALESCE(l.vials_reserved, 0) AS vials_available,
       s.sold AS vials_sold,
       s.returned AS vials_returned,
       s.test_vials,
       s.writeoff_vials,
       COALESCE(l.vials_received, 0) - s.test_vials AS sellable_vials,
       CASE WHEN l.status IN ('Available', 'Reserved') THEN 1 ELSE 0 END AS is_sellable,
       CASE WHEN l.status IN ('Disposed', 'Expired', 'Recalled', 'On Order') THEN 0
            ELSE ROUND(s.on_hand * COALESCE(s.loaded_vial_cost, 0), 2) END AS inventory_value,
       CASE WHEN l.status IN ('Disposed', 'Expired', 'Recalled')
            THEN ROUND(MAX(s.on_hand, 0) * COALESCE(s.loaded_vial_cost, 0), 2) ELSE 0 END AS dead_value,
       s.total_lot_spend,
       s.testing_fee,
       s.loaded_vial_cost,
       ROUND(s.revenue, 2) AS lot_revenue,
       ROUND(s.revenue - s.line_sold * COALESCE(s.loaded_vial_cost, 0), 2) AS lot_profit,
       CASE WHEN COALESCE(l.vials_received, 0) - s.test_vials > 0
            THEN ROUND(100.0 * s.sold / (COALESCE(l.vials_received, 0) - s.test_vials), 1) END AS sell_through_pct,
       CASE WHEN l.status IN ('Available', 'Reserved') AND p.reorder_point_vials IS NOT NULL
                 AND COALESCE(p.no_reorder, 0) = 0 AND COALESCE(p.not_for_sale, 0) = 0
                 AND s.on_hand <= p.reorder_point_vials THEN 'REORDER' ELSE 'OK' END AS reorder_status,
       CASE WHEN l.expiration_date IS NULL OR l.expiration_date = '' THEN NULL
            ELSE CAST(julianday(l.expiration_date) - julianday(date('now', 'localtime')) AS INTEGER) END
         AS days_to_expiry,
       COALESCE(l.tested_mg, p.strength_mg_per_vial) AS strength,
       p.product_name,
       COALESCE(p.not_for_sale, 0) AS not_for_sale
FROM lots l
JOIN (SELECT x.lot_id, xc.test_vials, xc.writeoff_vials, xc.total_lot_spend, xc.testing_fee, xc.loaded_vial_cost,
             COALESCE(so.sold, 0) - COALESCE(nc.sold, 0) + COALESCE(os.sold, 0) AS sold,
             COALESCE(so.sold, 0) - COALESCE(nc.sold, 0) AS line_sold,
             COALESCE(so.revenue, 0) - COALESCE(nc.revenue, 0) AS revenue,
             COALESCE(rs.restocked, 0) AS returned,
             COALESCE(x.vials_received, 0) - COALESCE(x.prior_depletion_vials, 0)
               - COALESCE(so.sold, 0) + COALESCE(nc.sold, 0) - COALESCE(os.sold, 0)
               - xc.test_vials - xc.writeoff_vials
               + COALESCE(rs.restocked, 0) - COALESCE(mo.vials, 0)
               + CASE WHEN COALESCE(x.parent_lot_id, '') <> '' THEN 0 ELSE COALESCE(mi.vials, 0) END AS on_hand
      FROM lots x
      JOIN v_lot_cost xc ON xc.lot_id = x.lot_id
      LEFT JOIN (SELECT ol.lot_id, SUM(ol.quantity) AS sold,
                        SUM(ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale,
                                                         (SELECT sp.retail_price FROM products sp
                                                           WHERE sp.sku = ol.sku), 0), 2)) AS revenue
                 FROM order_lines ol WHERE ol.lot_id IS NOT NULL GROUP BY ol.lot_id) so ON so.lot_id = x.lot_id
      LEFT JOIN (SELECT ol.lot_id, SUM(ol.quantity) AS sold,
                        SUM(ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale,
                                                         (SELECT np.retail_price FROM products np
                                                           WHERE np.sku = ol.sku), 0), 2)) AS revenue
                 FROM order_lines ol
                 WHERE ol.lot_id IS NOT NULL
                   AND ol.order_id IN (SELECT order_id FROM orders WHERE status = 'Cancelled'
                                       UNION SELECT order_id FROM orders WHERE draft <> 0)
                 GROUP BY ol.lot_id) nc ON nc.lot_id = x.lot_id
      LEFT JOIN (SELECT sl.lot_id, SUM(sl.quantity) AS sold
                 FROM own_sale_lines sl JOIN own_sales os2 ON os2.id = sl.sale_id
                 WHERE sl.counts_stock = 1 AND COALESCE(os2.status, '') <> 'Cancelled'
                 GROUP BY sl.lot_id) os ON os.lot_id = x.lot_id
      LEFT JOIN (SELECT COALESCE(ri.lot_id, rl.lot_id) AS lot_id, SUM(ri.quantity) AS restocked
                 FROM returned_items ri LEFT JOIN order_lines rl ON rl.id = ri.order_line_id
                 WHERE ri.restock = 1
                   AND COALESCE(rl.order_id, '') NOT IN (SELECT order_id FROM orders WHERE status = 'Cancelled'
                                                         UNION SELECT order_id FROM orders WHERE draft <> 0)
                 GROUP BY COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE) rs
        ON rs.lot_id = x.lot_id COLLATE NOCASE
      LEFT JOIN (SELECT sm.from_lot AS lot_id, SUM(sm.vials) AS vials FROM stock_moves sm
                 WHERE sm.from_lot IS NOT NULL
                   AND NOT (sm.kind = 'out' AND COALESCE(sm.order_id, '') <> '')
                 GROUP BY sm.from_lot) mo ON mo.lot_id = x.lot_id
      LEFT JOIN (SELECT sm.to_lot AS lot_id, SUM(sm.vials) AS vials FROM stock_moves sm
                 WHERE sm.to_lot IS NOT NULL GROUP BY sm.to_lot) mi ON mi.lot_id = x.lot_id) s
  ON s.lot_id = l.lot_id
LEFT JOIN products p ON p.sku = l.sku;

-- One row per order line with its price and cost. The price is the one set
-- on the line, else the price list's, else the retail price when it was
-- sold, else today's retail price. Cost is the lot's loaded cost; a line
-- whose lot has no cost, or that has no lot yet, is costed at the average
-- loaded cost of the product's own lots that have one, else at the
-- product's typed estimate, else 0 (cost_estimated = 1). A billed service
-- costs nothing. Returned cost is what the line's vials that came back into
-- stock cost: each at the loaded cost of the lot it went back into, else at
-- the line's own cost.
CREATE VIEW v_order_line AS
SELECT ol.*,
       (SELECT COUNT(*) FROM order_lines x
         WHERE x.order_id = ol.order_id
           AND (COALESCE(x.seq, 0) < COALESCE(ol.seq, 0)
                OR (COALESCE(x.seq, 0) = COALESCE(ol.seq, 0) AND x.id <= ol.id))) AS line_number,
       COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale, p.retail_price, 0) AS unit_price,
       ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale, p.retail_price, 0), 2)
         AS line_subtotal,
       CASE WHEN p.product_type = 'Testing service' THEN 0
            ELSE COALESCE(lc.loaded_vial_cost,
                          (SELECT AVG(plc.loaded_vial_cost) FROM lots pl JOIN v_lot_cost plc ON plc.lot_id = pl.lot_id
                            WHERE pl.sku = ol.sku AND COALESCE(pl.parent_lot_id, '') = '' AND plc.loaded_vial_cost > 0),
                          p.est_vial_cost, 0) END AS unit_cost,
       CASE WHEN p.product_type = 'Testing service' THEN 0
            ELSE ROUND(ol.quantity * COALESCE(lc.loaded_vial_cost,
                                              (SELECT AVG(plc.loaded_vial_cost) FROM lots pl JOIN v_lot_cost plc ON plc.lot_id = pl.lot_id
                                                WHERE pl.sku = ol.sku AND COALESCE(pl.parent_lot_id, '') = '' AND plc.loaded_vial_cost > 0),
                                              p.est_vial_cost, 0), 2) END AS line_cost,
       ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale, p.retail_price, 0), 2)
         - CASE WHEN p.product_type = 'Testing service' THEN 0
                ELSE ROUND(ol.quantity * COALESCE(lc.loaded_vial_cost,
                                                  (SELECT AVG(plc.loaded_vial_cost) FROM lots pl JOIN v_lot_cost plc ON plc.lot_id = pl.lot_id
                                                    WHERE pl.sku = ol.sku AND COALESCE(pl.parent_lot_id, '') = '' AND plc.loaded_vial_cost > 0),
                                                  p.est_vial_cost, 0), 2) END
         AS line_margin,
       CASE WHEN p.product_type = 'Testing service' THEN 0
            ELSE ROUND(COALESCE(rt.costed, 0)
                       + COALESCE(rt.plain, 0) * COALESCE(lc.loaded_vial_cost,
                                                          (SELECT AVG(plc.loaded_vial_cost) FROM lots pl JOIN v_lot_cost plc ON plc.lot_id = pl.lot_id
                                                            WHERE pl.sku = ol.sku AND COALESCE(pl.parent_lot_id, '') = '' AND plc.loaded_vial_cost > 0),
                                                          p.est_vial_cost, 0), 2) END
         AS returned_cost,
       CASE WHEN COALESCE(p.product_type, '') <> 'Testing service' AND lc.loaded_vial_cost IS NULL THEN 1 ELSE 0 END
         AS cost_estimated,
       CASE WHEN p.product_type = 'Testing service' THEN 1 ELSE 0 END AS is_service,
       CASE WHEN COALESCE(p.product_type, '') <> 'Testing service' AND COALESCE(p.per_vial_commission, 1) = 1
            THEN ol.quantity ELSE 0 END AS commission_vials,
       p.product_name,
       o.order_date,
       o.status AS order_status,
       o.reship_of AS order_reship_of,
       o.customer_id,
       c.name AS customer_name,
       lt.sku AS lot_sku
FROM order_lines ol
LEFT JOIN orders o ON o.order_id = ol.order_id
LEFT JOIN customers c ON c.customer_id = o.customer_id
LEFT JOIN products p ON p.sku = ol.sku
LEFT JOIN lots lt ON lt.lot_id = ol.lot_id
LEFT JOIN v_lot_cost lc ON lc.lot_id = ol.lot_id
LEFT JOIN (SELECT r.order_line_id, SUM(r.quantity * r.cost) AS costed,
                  SUM(CASE WHEN r.cost IS NULL THEN r.quantity END) AS plain
           FROM (SELECT ri.order_line_id, ri.quantity,
                        (SELECT rc.loaded_vial_cost FROM v_lot_cost rc WHERE rc.lot_id = ri.lot_id) AS cost
                 FROM returned_items ri WHERE ri.restock = 1) r
           GROUP BY r.order_line_id) rt ON rt.order_line_id = ol.id;

-- One row per order with its money. Product sales are the lines less the
-- discount (which never takes more than the lines); the total adds
-- shipping, tax and the payment fee. Refunded counts the refunds of the
-- sale, of every kind; refunds that hand back an overpayment (excess) are
-- not among them. Money out is what went back to the customer in cash or
-- as store credit, overpayments included ("owed" refunds only lower what
-- is due). Amount paid is the payments less the money out; what is due is
-- the total less what was refunded (nothing on a cancelled order); balance
-- due and overpaid compare the two. Revenue, cost and commission follow
-- the sale: a cancelled order earns and costs nothing, and refunds take
-- back revenue and commission in proportion to the total. The stored
-- columns are listed one by one so that the money ones read 0 for none: a
-- column added to orders goes in the list too.
CREATE VIEW v_order AS
SELECT o.order_id, o.order_date, o.customer_id, o.status, o.payment_method,
       COALESCE(o.discount, 0) AS discount,
       COALESCE(o.shipping, 0) AS shipping,
       COALESCE(o.tax, 0) AS tax,
       o.tax_rate, o.ship_date, o.tracking_number, o.carrier, o.notes, o.promo_code, o.price_list_id,
       o.claim_number, o.postage_cost, o.claim_status, o.claim_amount, o.claim_paid_date, o.due_date,
       COALESCE(o.payment_fee, 0) AS payment_fee,
       o.payment_fee_label, o.invoice_number, o.invoice_date, o.commission_rate, o.commission_per_vial,
       o.reship_of, o.reship_reason, o.tracking_emailed_at, o.status_before_refund,
       COALESCE(o.rep_pays_discount, 0) AS rep_pays_discount,
       o.code_discount, o.sales_person_id, o.sales_store_id, o.draft,
       COALESCE(o.tax_shipping, 0) AS tax_shipping,
       o.ship_state, o.coa_token,
       o.f_sub AS subtotal,
       o.f_sales AS product_sales,
       o.f_total AS order_total,
       ROUND(o.f_paid - o.f_back, 2) AS amount_paid,
       ROUND(o.f_paid, 2) AS payments_total,
       ROUND(o.f_back, 2) AS refunded_out,
       ROUND(MAX(CASE WHEN o.status = 'Cancelled' THEN 0 ELSE o.f_total - o.f_refunded END - (o.f_paid - o.f_back), 0),
             2) AS balance_due,
       ROUND(MAX((o.f_paid - o.f_back) - CASE WHEN o.status = 'Cancelled' THEN 0 ELSE o.f_total - o.f_refunded END, 0),
             2) AS overpaid,
       ROUND(o.f_refunded, 2) AS refunded,
       CASE WHEN o.status = 'Cancelled' THEN 0 ELSE ROUND(o.f_revenue, 2) END AS revenue,
       CASE WHEN o.status = 'Cancelled' THEN 0
            ELSE ROUND(o.f_revenue - (o.f_cost - o.f_returned) - o.f_paycost, 2) END AS gross_profit,
       CASE WHEN o.status = 'Cancelled' THEN 0
            WHEN o.f_total > 0 THEN ROUND(o.f_goodwill * MIN(1.0, (o.f_sales + COALESCE(o.payment_fee, 0)) / o.f_total), 2)
            ELSE ROUND(o.f_goodwill, 2) END AS goodwill_revenue,
       CASE WHEN o.status = 'Cancelled' THEN 0 ELSE ROUND(o.f_cost - o.f_returned, 2) END AS cogs,
       CASE WHEN o.status = 'Cancelled' THEN 0 ELSE ROUND(o.f_returned, 2) END AS returned_cost,
       CASE WHEN o.status = 'Cancelled' THEN 0 ELSE ROUND(o.f_paycost, 2) END AS payment_cost,
       o.f_vials AS vial_count,
       o.f_lines AS line_count,
       CASE WHEN o.status = 'Cancelled' THEN 0
            WHEN o.f_base > 0 THEN ROUND(o.f_gross * MAX(0.0, 1.0 - o.f_refunded / o.f_base), 2)
            ELSE ROUND(o.f_gross, 2) END AS commission,
       CASE WHEN o.status = 'Cancelled' THEN 0 ELSE ROUND(o.f_gross, 2) END AS commission_gross,
       o.f_cvials AS commission_vials,
       ROUND(o.f_rep, 2) AS rep_discount,
       c.name AS customer_name,
       pc.affiliate_id,
       pl.name AS price_list_name,
       CASE WHEN pc.code IS NOT NULL THEN 1 ELSE 0 END AS promo_code_known
FROM (SELECT b.*,
             CASE WHEN b.f_total > 0
                  THEN (b.f_sales + COALESCE(b.payment_fee, 0) + COALESCE(b.shipping, 0))
                       * MAX(0.0, 1.0 - b.f_refunded / b.f_total)
                  ELSE b.f_sales + COALESCE(b.payment_fee, 0) + COALESCE(b.shipping, 0) - b.f_refunded END AS f_revenue,
             CASE WHEN m.method IS NULL THEN 0
                  ELSE b.f_total * COALESCE(m.cost_pct, 0) / 100.0 + COALESCE(m.cost_flat, 0) END AS f_paycost,
             b.f_sales + COALESCE(b.shipping, 0) + COALESCE(b.payment_fee, 0) + COALESCE(b.tax, 0) AS f_base,
             CASE WHEN b.commission_per_vial IS NOT NULL THEN b.commission_per_vial * b.f_cvials
                  WHEN b.rep_pays_discount = 1 THEN MAX(b.f_sub, 0) * COALESCE(b.commission_rate, 0) / 100.0
                  ELSE b.f_sales * COALESCE(b.commission_rate, 0) / 100.0 END - b.f_rep AS f_gross
      FROM (SELECT a.*,
                   ROUND(a.f_sub - MIN(COALESCE(a.discount, 0), MAX(a.f_sub, 0)), 2) AS f_sales,
                   ROUND(a.f_sub - MIN(COALESCE(a.discount, 0), MAX(a.f_sub, 0)) + COALESCE(a.shipping, 0)
                         + COALESCE(a.tax, 0) + COALESCE(a.payment_fee, 0), 2) AS f_total,
                   CASE WHEN a.rep_pays_discount = 1 THEN COALESCE(a.code_discount, 0) ELSE 0 END AS f_rep
            FROM (SELECT o.*,
                         COALESCE(ln.subtotal, 0) AS f_sub,
                         COALESCE(ln.cost, 0) AS f_cost,
                         COALESCE(ln.returned_cost, 0) AS f_returned,
                         COALESCE(ln.vial_count, 0) AS f_vials,
                         COALESCE(ln.commission_vials, 0) AS f_cvials,
                         COALESCE(ln.line_count, 0) AS f_lines,
                         COALESCE(pay.paid, 0) AS f_paid,
                         COALESCE(pay.goodwill, 0) AS f_goodwill,
                         COALESCE(rf.refunded, 0) AS f_refunded,
                         COALESCE(rf.back, 0) AS f_back
                  FROM orders o
                  LEFT JOIN (SELECT order_id,
                                    SUM(line_subtotal) AS subtotal,
                                    SUM(line_cost) AS cost,
                                    SUM(returned_cost) AS returned_cost,
                                    SUM(CASE WHEN is_service = 0 THEN quantity ELSE 0 END) AS vial_count,
                                    SUM(commission_vials) AS commission_vials,
                                    COUNT(*) AS line_count
                             FROM v_order_line GROUP BY order_id) ln ON ln.order_id = o.order_id
                  LEFT JOIN (SELECT p.order_id, SUM(p.amount) AS paid, SUM(COALESCE(p.goodwill, 0)) AS goodwill
                             FROM payments p GROUP BY p.order_id) pay ON pay.order_id = o.order_id
                  LEFT JOIN (SELECT r.order_id,
                                    SUM(CASE WHEN COALESCE(r.excess, 0) = 0 THEN r.amount ELSE 0 END) AS refunded,
                                    SUM(CASE WHEN COALESCE(r.kind, '') <> 'owed' THEN r.amount ELSE 0 END) AS back
                             FROM refunds r GROUP BY r.order_id) rf ON rf.order_id = o.order_id) a) b
      LEFT JOIN payment_method_costs m ON m.method = b.payment_method) o
LEFT JOIN customers c ON c.customer_id = o.customer_id
LEFT JOIN promo_codes pc ON pc.code = o.promo_code
LEFT JOIN price_lists pl ON pl.id = o.price_list_id;

-- One row per order line for the order page and the export, with a stock
-- check: empty for a billed service, "— no lot picked" when no lot is
-- picked yet, a problem starting with "!" otherwise ("! short by" with what
-- is left in brackets, "! lot ≠ SKU", "! lot " and the status in lower case
-- for an unsent order on a lot that can't be sold), else "ok".
CREATE VIEW v_order_line_full AS
SELECT v.*,
       od.ship_date AS order_ship_date,
       CASE WHEN v.is_service = 1 THEN ''
            WHEN v.lot_id IS NULL OR v.lot_id = '' THEN '— no lot picked'
            WHEN lt.lot_id IS NULL THEN '! no such lot'
            WHEN lt.sku <> v.sku COLLATE NOCASE THEN '! lot ≠ SKU'
            WHEN lt.vials_on_hand < 0
            THEN '! short by ' || CASE WHEN -lt.vials_on_hand = CAST(-lt.vials_on_hand AS INTEGER)
                                       THEN CAST(-lt.vials_on_hand AS INTEGER) ELSE ROUND(-lt.vials_on_hand, 2) END
                 || ' (' || CASE WHEN MAX(v.quantity + lt.vials_on_hand, 0) = CAST(MAX(v.quantity + lt.vials_on_hand, 0)
                                                                                 AS INTEGER)
                                 THEN CAST(MAX(v.quantity + lt.vials_on_hand, 0) AS INTEGER)
                                 ELSE ROUND(MAX(v.quantity + lt.vials_on_hand, 0), 2) END || ' left)'
            WHEN lt.status IN ('Disposed', 'Expired', 'Recalled', 'Hold', 'Quarantine')
                 AND COALESCE(od.ship_date, '') = '' AND od.status = 'Pending' THEN '! lot ' || LOWER(lt.status)
            ELSE 'ok' END AS stock_check
FROM v_order_line v
LEFT JOIN orders od ON od.order_id = v.order_id
LEFT JOIN v_lot lt ON lt.lot_id = v.lot_id;

-- One row per customer: order figures from v_order, and the latest
-- research-use agreement (latest date, a blank date lowest, then newest).
-- Lifetime revenue is the money received on the customer's orders that
-- counts as revenue: what was paid, up to the order's total less its
-- refunds, in the proportion of that net total that is revenue (no tax);
-- cancelled and refunded orders add nothing.
CREATE VIEW v_customer AS
SELECT c.*,
       COALESCE(os.total_orders, 0) AS total_orders,
       os.first_order_date,
       os.last_order_date,
       COALESCE(os.lifetime_revenue, 0) AS lifetime_revenue,
       COALESCE(os.outstanding_balance, 0) AS outstanding_balance,
       ra.accepted_date AS ruo_date,
       ra.method AS ruo_method,
       ra.version AS ruo_version
FROM customers c
LEFT JOIN (SELECT customer_id,
                  SUM(CASE WHEN status = 'Cancelled' THEN 0 ELSE 1 END) AS total_orders,
                  MIN(NULLIF(order_date, '')) AS first_order_date,
                  MAX(NULLIF(order_date, '')) AS last_order_date,
                  ROUND(SUM(CASE WHEN status IN ('Cancelled', 'Refunded') OR order_total <= 0 THEN 0
                                 ELSE MIN(amount_paid, MAX(0.0, order_total - refunded))
                                      * MIN(1.0, MAX(0.0, revenue) / MAX(0.01, order_total - refunded)) END), 2)
                    AS lifetime_revenue,
                  ROUND(SUM(balance_due), 2) AS outstanding_balance
           FROM v_order WHERE customer_id IS NOT NULL GROUP BY customer_id) os ON os.customer_id = c.customer_id
LEFT JOIN ruo_agreements ra
  ON ra.id = (SELECT r.id FROM ruo_agreements r WHERE r.customer_id = c.customer_id
              ORDER BY COALESCE(r.accepted_date, '') DESC, r.id DESC LIMIT 1);

-- One row per product: the stock free to sell (sellable lots the business
-- holds itself, each with vials to give), the vials waiting on open orders
-- without a lot, the stock on hand in live lots and its value, the lots in
-- a stock state, and what its order lines sold (not cancelled, not drafts)
-- before any refund or return, costed as the order lines cost them.
CREATE VIEW v_sku AS
SELECT p.*,
       COALESCE(lt.vials_free, 0) AS vials_free,
       COALESCE(wt.waiting, 0) AS waiting_vials,
       COALESCE(lt.vials_on_hand, 0) AS vials_on_hand,
       COALESCE(lt.inventory_value, 0) AS inventory_value,
       COALESCE(lt.active_lot_count, 0) AS active_lot_count,
       CASE WHEN p.product_type = 'Testing service' THEN 0
            ELSE COALESCE((SELECT SUM(ol.quantity) FROM order_lines ol
                           WHERE ol.sku = p.sku
                             AND ol.order_id NOT IN (SELECT order_id FROM orders WHERE status = 'Cancelled'
                                                     UNION SELECT order_id FROM orders WHERE draft <> 0)), 0) END
         AS vials_sold,
       COALESCE((SELECT ROUND(SUM(ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price,
                                                               ol.retail_at_sale, p.retail_price, 0), 2)), 2)
                 FROM order_lines ol
                 WHERE ol.sku = p.sku
                   AND ol.order_id NOT IN (SELECT order_id FROM orders WHERE status = 'Cancelled'
                                           UNION SELECT order_id FROM orders WHERE draft <> 0)), 0) AS revenue,
       CASE WHEN p.product_type = 'Testing service' THEN 0
            ELSE COALESCE((SELECT ROUND(SUM(ROUND(ol.quantity * COALESCE(lc.loaded_vial_cost, lt.lot_cost,
                                                                         p.est_vial_cost, 0), 2)), 2)
                           FROM order_lines ol LEFT JOIN v_lot_cost lc ON lc.lot_id = ol.lot_id
                           WHERE ol.sku = p.sku
                             AND ol.order_id NOT IN (SELECT order_id FROM orders WHERE status = 'Cancelled'
                                                     UNION SELECT order_id FROM orders WHERE draft <> 0)), 0) END
         AS cogs
FROM products p
LEFT JOIN (SELECT vl.sku,
                  SUM(CASE WHEN vl.is_sellable = 1 AND vl.holder IS NULL AND vl.vials_available > 0
                           THEN vl.vials_available ELSE 0 END) AS vials_free,
                  SUM(CASE WHEN vl.status IN ('Disposed', 'Expired', 'Recalled') THEN 0 ELSE vl.vials_on_hand END)
                    AS vials_on_hand,
                  ROUND(SUM(vl.inventory_value), 2) AS inventory_value,
                  SUM(CASE WHEN vl.status IN ('Available', 'Reserved', 'Quarantine') THEN 1 ELSE 0 END)
                    AS active_lot_count,
                  AVG(CASE WHEN COALESCE(vl.parent_lot_id, '') = '' AND vl.loaded_vial_cost > 0
                           THEN vl.loaded_vial_cost END) AS lot_cost
           FROM v_lot vl GROUP BY vl.sku) lt ON lt.sku = p.sku
LEFT JOIN (SELECT ol.sku, SUM(ol.quantity) AS waiting
           FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id
           WHERE COALESCE(ol.lot_id, '') = '' AND o.status = 'Pending' AND COALESCE(o.draft, 0) = 0
           GROUP BY ol.sku) wt ON wt.sku = p.sku;

-- One row per lot's COA summary, with the lot facts the COA list shows.
CREATE VIEW v_coa AS
SELECT ca.*,
       TRIM(CASE WHEN ca.endotoxin_result = 'Fail' THEN 'Endotoxin, ' ELSE '' END
            || CASE WHEN ca.identity_result = 'Fail' THEN 'Identity, ' ELSE '' END
            || CASE WHEN ca.sterility_result = 'Fail' THEN 'Sterility, ' ELSE '' END
            || CASE WHEN ca.heavy_metals_result = 'Fail' THEN 'Heavy metals, ' ELSE '' END, ', ') AS failed_tests,
       l.status AS current_lot_status,
       l.sku,
       p.product_name,
       l.cdmo,
       l.cdmo_lot_number,
       l.tested_mg AS net_content_mg
FROM coa ca
LEFT JOIN lots l ON l.lot_id = ca.lot_id
LEFT JOIN products p ON p.sku = l.sku;

-- One row per filed COA document with its lot's facts; an orphan names no
-- lot that exists.
CREATE VIEW v_coa_file AS
SELECT cf.*,
       CASE WHEN l.lot_id IS NULL THEN 1 ELSE 0 END AS is_orphan,
       l.sku,
       p.product_name,
       ca.flag_status,
       l.status AS current_lot_status
FROM coa_files cf
LEFT JOIN lots l ON l.lot_id = cf.lot_id
LEFT JOIN products p ON p.sku = l.sku
LEFT JOIN coa ca ON ca.lot_id = cf.lot_id;

-- One row per movement log entry, with its lot's product.
CREATE VIEW v_movement AS
SELECT m.*,
       l.sku,
       p.product_name
FROM movements m
LEFT JOIN lots l ON l.lot_id = m.lot_id
LEFT JOIN products p ON p.sku = l.sku;

-- One row per payment, with its order's customer and status.
CREATE VIEW v_payment AS
SELECT pm.*,
       o.customer_id,
       c.name AS customer_name,
       o.status AS order_status
FROM payments pm
LEFT JOIN orders o ON o.order_id = pm.order_id
LEFT JOIN customers c ON c.customer_id = o.customer_id;

-- One row per refund, with its order's customer.
CREATE VIEW v_refund AS
SELECT r.*,
       o.customer_id,
       o.status AS order_status
FROM refunds r
LEFT JOIN orders o ON o.order_id = r.order_id;

-- One row per returned item, with its order line.
CREATE VIEW v_returned_item AS
SELECT ri.*,
       rl.order_id,
       rl.sku
FROM returned_items ri
LEFT JOIN order_lines rl ON rl.id = ri.order_line_id;

-- One row per QC entry, valued at its lot's loaded cost.
CREATE VIEW v_qc AS
SELECT qe.*,
       l.sku,
       COALESCE(lc.loaded_vial_cost, 0) AS unit_cost,
       ROUND(qe.vials * COALESCE(lc.loaded_vial_cost, 0), 2) AS value
FROM qc_entries qe
LEFT JOIN lots l ON l.lot_id = qe.lot_id
LEFT JOIN v_lot_cost lc ON lc.lot_id = qe.lot_id;

-- One row per promo code.
CREATE VIEW v_promo_code AS
SELECT pc.*,
       a.name AS affiliate_name,
       (SELECT COUNT(*) FROM orders o WHERE o.promo_code = pc.code AND o.status <> 'Cancelled'
           AND COALESCE(o.draft, 0) = 0) AS order_count
FROM promo_codes pc
LEFT JOIN affiliates a ON a.affiliate_id = pc.affiliate_id;

-- One row per affiliate: commission (after refunds) earned on paid orders,
-- pending on orders still owing, and owed after payouts.
CREATE VIEW v_affiliate AS
SELECT a.*,
       ROUND(COALESCE(cm.earned, 0), 2) AS earned,
       ROUND(COALESCE(cm.pending, 0), 2) AS pending,
       ROUND(COALESCE(cm.earned, 0) - COALESCE(po.paid_out, 0), 2) AS owed,
       COALESCE((SELECT GROUP_CONCAT(pc.code, ', ') FROM promo_codes pc WHERE pc.affiliate_id = a.affiliate_id), '')
         AS codes
FROM affiliates a
LEFT JOIN (SELECT vo.affiliate_id,
                  SUM(CASE WHEN vo.balance_due <= 0.005 THEN vo.commission ELSE 0 END) AS earned,
                  SUM(CASE WHEN vo.balance_due > 0.005 THEN vo.commission ELSE 0 END) AS pending
           FROM v_order vo WHERE vo.affiliate_id IS NOT NULL AND vo.status <> 'Cancelled'
           GROUP BY vo.affiliate_id) cm ON cm.affiliate_id = a.affiliate_id
LEFT JOIN (SELECT cp.affiliate_id, SUM(cp.amount) AS paid_out FROM commission_payouts cp
           GROUP BY cp.affiliate_id) po ON po.affiliate_id = a.affiliate_id;

-- One row per supplier order line. A line keeps its quantity in supplier
-- kits of 10 vials whatever unit it is shown in; kits received are the
-- vials received in the lots made from it, in kits.
CREATE VIEW v_supplier_order_line AS
SELECT sl.*,
       COALESCE(rc.vials, 0) / 10.0 AS kits_received,
       COALESCE(rc.lots, 0) AS lot_count,
       ROUND(COALESCE(sl.kits, 0) * COALESCE(sl.kit_cost, 0), 2) AS line_cost
FROM supplier_order_lines sl
LEFT JOIN (SELECT l.supplier_order_line_id AS line_id, SUM(COALESCE(l.vials_received, 0)) AS vials, COUNT(*) AS lots
           FROM lots l WHERE l.supplier_order_line_id IS NOT NULL
           GROUP BY l.supplier_order_line_id) rc ON rc.line_id = sl.id;

-- One row per supplier order with its totals. kits_received counts every
-- kit that came; kits_filled counts each line's kits only up to what the
-- line ordered, so that more than ordered on one line never hides another
-- line that came short: completeness and "Closed short" read kits_filled.
CREATE VIEW v_supplier_order AS
SELECT so.*,
       COALESCE(t.line_count, 0) AS line_count,
       COALESCE(t.kits, 0) AS kits_ordered,
       COALESCE(t.kits_received, 0) AS kits_received,
       COALESCE(t.kits_filled, 0) AS kits_filled,
       ROUND(COALESCE(t.goods, 0), 2) AS goods_cost,
       ROUND(COALESCE(t.goods, 0) + COALESCE(so.shipping_and_fees, 0), 2) AS order_total
FROM supplier_orders so
LEFT JOIN (SELECT sl.order_id, COUNT(*) AS line_count, SUM(COALESCE(sl.kits, 0)) AS kits,
                  SUM(sl.kits_received) AS kits_received,
                  SUM(MIN(sl.kits_received, COALESCE(sl.kits, 0))) AS kits_filled, SUM(sl.line_cost) AS goods
           FROM v_supplier_order_line sl GROUP BY sl.order_id) t ON t.order_id = so.id;

-- One row per supplier claim, with its order's PO number.
CREATE VIEW v_supplier_claim AS
SELECT sc.*,
       so.po_number
FROM supplier_claims sc
LEFT JOIN supplier_orders so ON so.id = sc.order_id;

-- One row per vendor: what was spent with it through supplier orders that
-- were placed (drafts and cancelled orders spent nothing).
CREATE VIEW v_vendor AS
SELECT vd.*,
       (SELECT ROUND(COALESCE(SUM(vs.order_total), 0), 2) FROM v_supplier_order vs
         WHERE (vs.vendor = vd.vendor_id OR vs.vendor = vd.vendor_name COLLATE NOCASE)
           AND COALESCE(vs.status, '') NOT IN ('Draft', 'Cancelled')) AS lifetime_spend
FROM vendors vd;

-- Money history: who changed a price, a cost, a payment or a refund, and
-- when. Only changes made for a named person (a signed-in save) are kept;
-- the program's own upkeep is not history.
CREATE TEMP TRIGGER mh_product_price AFTER UPDATE OF retail_price, est_vial_cost, kit_price ON products
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'product', NEW.sku, 'retail_price', OLD.retail_price, NEW.retail_price, 'changed'
  WHERE OLD.retail_price IS NOT NEW.retail_price;
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'product', NEW.sku, 'est_vial_cost', OLD.est_vial_cost, NEW.est_vial_cost, 'changed'
  WHERE OLD.est_vial_cost IS NOT NEW.est_vial_cost;
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'product', NEW.sku, 'kit_price', OLD.kit_price, NEW.kit_price, 'changed'
  WHERE OLD.kit_price IS NOT NEW.kit_price;
END;

CREATE TEMP TRIGGER mh_lot_cost AFTER UPDATE OF vial_cost, shipping_and_fees, testing_fee_override ON lots
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'lot', NEW.lot_id, 'vial_cost', OLD.vial_cost, NEW.vial_cost, 'changed'
  WHERE OLD.vial_cost IS NOT NEW.vial_cost;
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'lot', NEW.lot_id, 'shipping_and_fees', OLD.shipping_and_fees,
         NEW.shipping_and_fees, 'changed'
  WHERE OLD.shipping_and_fees IS NOT NEW.shipping_and_fees;
  INSERT INTO money_history (who, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), 'lot', NEW.lot_id, 'testing_fee_override', OLD.testing_fee_override,
         NEW.testing_fee_override, 'changed'
  WHERE OLD.testing_fee_override IS NOT NEW.testing_fee_override;
END;

CREATE TEMP TRIGGER mh_order_money AFTER UPDATE OF discount, shipping, tax, payment_fee ON orders
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), NEW.order_id, 'order', NEW.order_id, 'discount', OLD.discount, NEW.discount,
         'changed'
  WHERE OLD.discount IS NOT NEW.discount;
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), NEW.order_id, 'order', NEW.order_id, 'shipping', OLD.shipping, NEW.shipping,
         'changed'
  WHERE OLD.shipping IS NOT NEW.shipping;
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), NEW.order_id, 'order', NEW.order_id, 'tax', OLD.tax, NEW.tax, 'changed'
  WHERE OLD.tax IS NOT NEW.tax;
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  SELECT (SELECT name FROM temp._who), NEW.order_id, 'order', NEW.order_id, 'payment_fee', OLD.payment_fee,
         NEW.payment_fee, 'changed'
  WHERE OLD.payment_fee IS NOT NEW.payment_fee;
END;

CREATE TEMP TRIGGER mh_line_price AFTER UPDATE OF price_override, quantity ON order_lines
WHEN (SELECT active FROM temp._who) = 1
 AND (OLD.price_override IS NOT NEW.price_override OR OLD.quantity IS NOT NEW.quantity)
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  VALUES ((SELECT name FROM temp._who), NEW.order_id, 'line', NEW.id, 'price_override',
          OLD.quantity || ' × ' || COALESCE(OLD.price_override, ''),
          NEW.quantity || ' × ' || COALESCE(NEW.price_override, ''), 'changed');
END;

CREATE TEMP TRIGGER mh_payment_added AFTER INSERT ON payments
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, new_value, change)
  VALUES ((SELECT name FROM temp._who), NEW.order_id, 'payment', NEW.id, 'amount', NEW.amount, 'added');
END;

CREATE TEMP TRIGGER mh_payment_changed AFTER UPDATE OF amount, date, method ON payments
WHEN (SELECT active FROM temp._who) = 1
 AND (OLD.amount IS NOT NEW.amount OR OLD.date IS NOT NEW.date OR OLD.method IS NOT NEW.method)
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  VALUES ((SELECT name FROM temp._who), NEW.order_id, 'payment', NEW.id, 'amount',
          OLD.amount || ' ' || COALESCE(OLD.method, '') || ' ' || COALESCE(OLD.date, ''),
          NEW.amount || ' ' || COALESCE(NEW.method, '') || ' ' || COALESCE(NEW.date, ''), 'changed');
END;

CREATE TEMP TRIGGER mh_payment_removed AFTER DELETE ON payments
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, change)
  VALUES ((SELECT name FROM temp._who), OLD.order_id, 'payment', OLD.id, 'amount', OLD.amount, 'removed');
END;

CREATE TEMP TRIGGER mh_refund_added AFTER INSERT ON refunds
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, new_value, change)
  VALUES ((SELECT name FROM temp._who), NEW.order_id, 'refund', NEW.id, 'amount', NEW.amount, 'added');
END;

CREATE TEMP TRIGGER mh_refund_changed AFTER UPDATE OF amount, date ON refunds
WHEN (SELECT active FROM temp._who) = 1 AND (OLD.amount IS NOT NEW.amount OR OLD.date IS NOT NEW.date)
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, new_value, change)
  VALUES ((SELECT name FROM temp._who), NEW.order_id, 'refund', NEW.id, 'amount',
          OLD.amount || ' ' || COALESCE(OLD.date, ''), NEW.amount || ' ' || COALESCE(NEW.date, ''), 'changed');
END;

CREATE TEMP TRIGGER mh_refund_removed AFTER DELETE ON refunds
WHEN (SELECT active FROM temp._who) = 1
BEGIN
  INSERT INTO money_history (who, order_id, record, record_id, field, old_value, change)
  VALUES ((SELECT name FROM temp._who), OLD.order_id, 'refund', OLD.id, 'amount', OLD.amount, 'removed');
END;
