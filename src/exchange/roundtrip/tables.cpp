/*
 * Describes the editable workbook as constant tables: its tabs and their keys, the links between
 * them, the columns shown or held back, the limits on figures and dates, and the texts given to
 * the user. ROUNDTRIP_TABLES is the root, and KEY and SURROGATE are worked out from it at
 * start-up, as REFERRED is from ID_REFS and KEEP_ID from OWN_RECORDS; each must stay below its
 * source, since globals in one file are built from top to bottom. key_of, is_tab and label answer
 * by tab name. The only state that changes while the program runs is the store of allowed lists at
 * the end, which has its own lock.
 */
#include "exchange/roundtrip/tables.h"

#include <mutex>
#include <shared_mutex>

#include "wording/wording.h"

namespace kr::roundtrip {

// The order carries meaning: a tab that REFS points to stands above the tabs that point to it, so
// parents are written before their children, and a replace, which removes in reverse, takes
// children away first. Put a new tab below everything it refers to. Two links fall outside this:
// lots.parent_lot_id points into its own tab, and woo_stores is not a tab.
const std::vector<Tab> ROUNDTRIP_TABLES = {
    {"vendors", {"vendor_id"}},
    {"sales_people", {"id"}},
    {"products", {"sku"}},
    {"customers", {"customer_id"}},
    {"lots", {"lot_id"}},
    {"stock_moves", {"id"}},
    {"orders", {"order_id"}},
    {"affiliates", {"affiliate_id"}},
    {"promo_codes", {"code"}},
    {"price_lists", {"name"}},
    {"price_list_prices", {"price_list", "sku"}},
    {"order_lines", {"id"}},
    {"payments", {"id"}},
    {"sales_payments", {"id"}},
    {"refunds", {"id"}},
    {"returned_items", {"id"}},
    {"store_credit", {"id"}},
    {"expenses", {"id"}},
    {"qc_entries", {"id"}},
    {"commission_payouts", {"id"}},
    {"ruo_agreements", {"id"}},
    {"coa", {"lot_id"}},
    {"tax_rates", {"state"}},
    {"inbound_shipments", {"id"}},
    {"inbound_lines", {"id"}},
    {"own_sales", {"id"}},
    {"own_sale_lines", {"id"}},
    {"recall_notices", {"id"}},
};

// Made from the list above so that a tab's key is written down once. Code in another source file
// must not read this while its own globals are being built, as the order between files isn't
// fixed.
const std::map<std::string, Columns> KEY = [] {
  std::map<std::string, Columns> m;
  for (const auto& t : ROUNDTRIP_TABLES) m.emplace(t.table, t.key);
  return m;
}();

// The reference points into KEY, which is constant, so it stays good for the whole run. Ask is_tab
// first where an unknown name is not an error.
const Columns& key_of(const std::string& tab) {
  auto it = KEY.find(tab);
  if (it == KEY.end()) throw Error("'" + tab + "' is not a tab of the editable workbook.");
  return it->second;
}

bool is_tab(const std::string& name) { return KEY.count(name) > 0; }

// Entries are Values rather than plain strings because one of them comes from wording::later; read
// them through label(), which puts each through wording::say before making text of it.
const std::map<std::string, Value> TABLE_LABEL = {
    {"vendors", Value("Vendors")},
    {"sales_people", Value("Sales people")},
    {"products", Value("Products (SKUs)")},
    {"customers", Value("Customers")},
    {"lots", Value("Inventory (lots)")},
    {"stock_moves", Value("Stock moves")},
    {"orders", Value("Orders")},
    {"affiliates", Value("Affiliates")},
    {"promo_codes", Value("Promo codes")},
    {"price_lists", Value("Price lists")},
    {"price_list_prices", Value("Price list prices")},
    {"order_lines", Value("Order lines")},
    {"payments", Value("Payments")},
    {"sales_payments", Value("Sales people's payments")},
    {"refunds", Value("Refunds")},
    {"returned_items", wording::later("Returned vials")},
    {"store_credit", Value("Store credit")},
    {"expenses", Value("Expenses")},
    {"qc_entries", Value("QC & write-offs")},
    {"commission_payouts", Value("Commission payouts")},
    {"ruo_agreements", Value("Research-use agreements")},
    {"coa", Value("COA results")},
    {"tax_rates", Value("State tax rates")},
    {"inbound_shipments", Value("Sales people's incoming shipments")},
    {"inbound_lines", Value("Incoming shipment lines")},
    {"own_sales", Value("Sales people's own sales")},
    {"own_sale_lines", Value("Own sale lines")},
    {"recall_notices", Value("Recall notices")},
};

std::string label(const std::string& tab) {
  // Called only for its throw: an unknown name gets the workbook's own error instead of the bare
  // out_of_range of at(). A tab added to ROUNDTRIP_TABLES but not to TABLE_LABEL would pass here
  // and fail on the next line.
  key_of(tab);
  return wording::say(TABLE_LABEL.at(tab)).str();
}

// Tabs whose whole key is the column id. The comparison is on the full key, so price_list_prices
// with its two columns and coa with lot_id stay out.
const std::set<std::string> SURROGATE = [] {
  std::set<std::string> s;
  for (const auto& t : ROUNDTRIP_TABLES)
    if (t.key == Columns{"id"}) s.insert(t.table);
  return s;
}();

// For tabs keyed by a bare row number, the column naming the record a row belongs to. An order
// line also names a product and a lot, but only its order is given here.
const std::map<std::string, std::string> PARENT = {
    {"order_lines", "order_id"},       {"payments", "order_id"},
    {"sales_payments", "order_id"},    {"refunds", "order_id"},
    {"returned_items", "refund_id"},   {"store_credit", "customer_id"},
    {"qc_entries", "lot_id"},          {"commission_payouts", "affiliate_id"},
    {"ruo_agreements", "customer_id"}, {"inbound_lines", "shipment_id"},
    {"own_sale_lines", "sale_id"},
};

// These tabs are keyed by id too but have no entry in PARENT. stock_moves and expenses are in
// neither map, so a look-up by tab has to allow for finding nothing.
const std::map<std::string, std::string> PROBE = {
    {"sales_people", "name"},
    {"inbound_shipments", "sales_person_id"},
    {"own_sales", "sales_person_id"},
    {"recall_notices", "lot_id"},
};

// A set is walked in alphabetical order, not as written here. The same five tabs have entries in
// OWN_WHERE and OWN_COLUMNS, so a tab added to one belongs in all three.
const std::set<std::string> OWN_RECORDS = {"own_sale_lines", "own_sales", "recall_notices", "inbound_lines",
                                           "inbound_shipments"};

// Worded as clauses, with a small first letter and no full stop, so they fit inside a longer
// message.
const std::map<std::string, std::string> OWN_WHERE = {
    {"inbound_shipments", "a sales person's incoming shipment changes under Catalog → Sales people"},
    {"inbound_lines", "a sales person's incoming shipment changes under Catalog → Sales people"},
    {"own_sales", "a sales person's own sale changes on their Own sales page"},
    {"own_sale_lines", "a sales person's own sale changes on their Own sales page"},
    {"recall_notices", "a recall notice is the record of an email sent"},
};

// Kept apart from OWN_WHERE because stock_moves is not one of OWN_RECORDS.
const char* const MOVES_WHERE =
    "stock moves are made, and undone, on the sales person's page (Catalog → Sales people: Move stock, or move "
    "vials back), not in the workbook";

// The id column is left out of each list, as it is the tab's key and not one of its data cells.
const std::map<std::string, Columns> OWN_COLUMNS = {
    {"inbound_shipments",
     {"sales_person_id", "tracking", "supplier", "status", "notes", "created_at", "created_by", "received_on",
      "received_by", "split_at", "split_by"}},
    {"inbound_lines",
     {"shipment_id", "sku", "kits", "kit_size", "received_vials", "to_business", "business_vial_cost", "business_lot",
      "person_lot"}},
    {"own_sales",
     {"sales_person_id", "customer_id", "sale_date", "status", "ship_date", "carrier", "tracking_number", "paid",
      "notes", "created_at", "created_by", "settlement_order_id"}},
    {"own_sale_lines", {"sale_id", "sku", "lot_id", "quantity", "price", "counts_stock", "settlement_line_id"}},
    {"recall_notices", {"lot_id", "customer_id", "email", "subject", "ok", "error", "sent_at", "sent_by", "orders"}},
};

// Columns that hold another tab's row number. Each target here is also in KEEP_ID; a new target
// needs adding there as well if its numbers are to be kept.
const std::vector<IdRef> ID_REFS = {
    {"own_sale_lines", "sale_id", "own_sales"},
    {"own_sale_lines", "settlement_line_id", "order_lines"},
    {"inbound_lines", "shipment_id", "inbound_shipments"},
};

// Two links to the same target would give one entry, since a set drops repeats.
const std::set<std::string> REFERRED = [] {
  std::set<std::string> s;
  for (const auto& r : ID_REFS) s.insert(r.target);
  return s;
}();

// Starts from a copy of OWN_RECORDS, so a tab added there is included here without further change.
// sales_people is added because REFS points to it by id from lots, orders, customers and others.
const std::set<std::string> KEEP_ID = [] {
  std::set<std::string> s = OWN_RECORDS;
  s.insert("order_lines");
  s.insert("sales_people");
  return s;
}();

// Each link gives the column, the table it points to, the column there and a flag. The flag
// belongs to the link and not to the target: lot_id is false on an order line, but true on a QC
// entry. returned_items has no entry; its refund_id may be a number the user made up for a new
// refund, as README_LINES tells them to do.
const std::map<std::string, std::vector<Ref>> REFS = {
    {"order_lines",
     {{"order_id", "orders", "order_id", true},
      {"sku", "products", "sku", false},
      {"lot_id", "lots", "lot_id", false}}},
    {"payments", {{"order_id", "orders", "order_id", true}}},
    {"refunds", {{"order_id", "orders", "order_id", true}}},
    {"store_credit", {{"customer_id", "customers", "customer_id", true}}},
    {"qc_entries", {{"lot_id", "lots", "lot_id", true}}},
    {"commission_payouts", {{"affiliate_id", "affiliates", "affiliate_id", true}}},
    {"promo_codes", {{"affiliate_id", "affiliates", "affiliate_id", false}}},
    {"ruo_agreements", {{"customer_id", "customers", "customer_id", true}}},
    {"coa", {{"lot_id", "lots", "lot_id", true}}},
    {"price_list_prices", {{"price_list", "price_lists", "name", true}, {"sku", "products", "sku", true}}},
    {"lots",
     {{"store_id", "woo_stores", "id", false},
      {"holder", "sales_people", "id", false},
      {"parent_lot_id", "lots", "lot_id", false}}},
    {"sales_people", {{"store_id", "woo_stores", "id", false}}},
    {"stock_moves",
     {{"from_lot", "lots", "lot_id", true},
      {"to_lot", "lots", "lot_id", true},
      {"sales_person_id", "sales_people", "id", true}}},
    {"orders", {{"sales_person_id", "sales_people", "id", false}}},
    {"customers", {{"sales_person_id", "sales_people", "id", false}}},
    {"sales_payments", {{"order_id", "orders", "order_id", true}, {"sales_person_id", "sales_people", "id", true}}},
    {"inbound_shipments", {{"sales_person_id", "sales_people", "id", true}}},
    {"inbound_lines",
     {{"shipment_id", "inbound_shipments", "id", true},
      {"sku", "products", "sku", true},
      {"business_lot", "lots", "lot_id", false},
      {"person_lot", "lots", "lot_id", false}}},
    {"own_sales",
     {{"sales_person_id", "sales_people", "id", true},
      {"customer_id", "customers", "customer_id", false},
      {"settlement_order_id", "orders", "order_id", false}}},
    {"own_sale_lines",
     {{"sale_id", "own_sales", "id", true},
      {"sku", "products", "sku", false},
      {"lot_id", "lots", "lot_id", true},
      {"settlement_line_id", "order_lines", "id", false}}},
    {"recall_notices", {{"lot_id", "lots", "lot_id", true}, {"customer_id", "customers", "customer_id", false}}},
};

// Has a noun for each target in REFS, so a link to a new table needs one here too. Targets that
// are pointed to by row number say "number", because that is what the user typed in the cell.
const std::map<std::string, std::string> PARENT_NOUN = {
    {"orders", "order"},
    {"products", "product"},
    {"lots", "lot"},
    {"affiliates", "affiliate"},
    {"customers", "customer"},
    {"price_lists", "price list"},
    {"woo_stores", "store number"},
    {"sales_people", "sales person number"},
    {"own_sales", "own sale number"},
    {"inbound_shipments", "incoming shipment number"},
    {"order_lines", "order line number"},
};

const char* const REF_MISSING = "%s is missing";
// The three places are filled in order: the noun from PARENT_NOUN, the value that wasn't found,
// and the tab to add it on. An unknown sku ABC begins "there's no product 'ABC'".
const char* const REF_UNKNOWN = "there's no %s '%s' (add it on the %s tab, or check the spelling)";

// No tab is both here and in EXCLUDE, so the two lists never pull against each other on one tab.
const std::map<std::string, Columns> SHEET_EXTRA = {
    {"lots", {"holder", "owned_by_holder", "parent_lot_id", "status_auto"}},
    {"orders", {"sales_person_id", "sales_store_id", "code_discount"}},
    {"customers", {"sales_person_id"}},
    {"sales_people", {"customer_id"}},
    {"stock_moves", {"order_id"}},
};

// On store_credit, refund_id and payment_id can be left out without loss: HAND_CREDIT lets through
// only rows where both are null.
const std::map<std::string, Columns> EXCLUDE = {
    {"order_lines", {"packed_at", "packed_by"}},
    {"coa", {"reconciliation_log"}},
    {"ruo_agreements", {"recorded_at"}},
    {"refunds", {"created_at", "created_by"}},
    {"store_credit", {"order_id", "refund_id", "created_by", "created_at", "payment_id"}},
};

// Each column here is also in SHEET_EXTRA; taking one out there would leave its entry here without
// a column to act on.
const std::map<std::string, Columns> NEW_ROWS_ONLY = {
    {"lots", {"status_auto"}},
    {"orders", {"code_discount"}},
};

// Same names in the same order as the select list of RETURN_SQL; change the two together.
const Columns RETURN_COLUMNS = {"id", "refund_id", "sku", "sold_from_lot", "quantity", "restock", "into_lot"};

// sku and sold_from_lot are not stored on the return but read from the order line it came from,
// and into_lot is the return's own lot_id under another name. The inner join leaves out a return
// whose order line doesn't exist.
const char* const RETURN_SQL =
    "SELECT ri.id, ri.refund_id, ol.sku, ol.lot_id AS sold_from_lot, ri.quantity, ri.restock, ri.lot_id AS "
    "into_lot FROM returned_items ri JOIN order_lines ol ON ol.id = ri.order_line_id";

// Gives the list's name in place of its number, which makes the rows fit the tab's key of
// price_list and sku.
const char* const PRICE_LIST_SQL =
    "SELECT pl.name AS price_list, i.sku, i.price FROM price_list_items i JOIN price_lists pl ON pl.id = "
    "i.price_list_id";

// Bare column names with no tab, so one entry stands for the column wherever it appears:
// created_by is on refunds and on own_sales alike.
const std::set<std::string> APP_FILLED = {"id",         "into_lot",   "sold_from_lot", "seq",
                                          "created_at", "created_by", "recorded_at"};
const std::set<std::string> BLANK_FILLED = {"price_list_price"};

// A credit that came from a refund or a payment has one of these set, so only credit added by hand
// passes.
const char* const HAND_CREDIT = "refund_id IS NULL AND payment_id IS NULL";
// In SQL a null status is neither equal nor unequal to 'approved', so a row without a status
// doesn't pass this test.
const char* const NOT_OKD = "status <> 'approved'";
// Conditions without the word WHERE and without brackets. One that used OR would need its own
// brackets before being joined to another condition with AND.
const std::map<std::string, std::string> ROW_FILTER = {
    {"store_credit", HAND_CREDIT},
    {"sales_payments", NOT_OKD},
};

const std::vector<std::string> HAS_DATA = {
    "orders", "lots", "order_lines", "stock_moves", "own_sales", "inbound_shipments", "payments"};

// Other names a CSV file may go by, with the tab each stands for. No alias is itself a tab's name,
// so an alias can't hide a real tab. Unlike the maps here, the list keeps the order it is written
// in.
const std::vector<std::pair<std::string, std::string>> CSV_ALIASES = {
    {"lines", "order_lines"},
    {"order_items", "order_lines"},
    {"line_items", "order_lines"},
    {"items", "order_lines"},
    {"qc", "qc_entries"},
    {"write_offs", "qc_entries"},
    {"writeoffs", "qc_entries"},
    {"payouts", "commission_payouts"},
    {"agreements", "ruo_agreements"},
    {"research_use", "ruo_agreements"},
    {"tax", "tax_rates"},
    {"coas", "coa"},
    {"prices", "price_list_prices"},
    {"codes", "promo_codes"},
    {"inventory", "lots"},
    {"skus", "products"},
    {"suppliers", "vendors"},
    {"transactions", "payments"},
    {"returns", "returned_items"},
    {"returned_vials", "returned_items"},
    {"returned", "returned_items"},
    {"credit", "store_credit"},
    {"store_credits", "store_credit"},
    {"credits", "store_credit"},
};

const char* const BASE = "~";
// Begins with BASE, so a test for names starting with BASE finds this one as well; where the two
// must be told apart, compare the whole name or test for this one first.
const char* const FROM = "~from";

// One entry is one line of the sheet: a longer sentence is wrapped by hand into a second entry
// that starts with spaces, and an empty entry is a blank line. The rules stated here are promises
// about the tables below, such as NOT_NEGATIVE and MORE_THAN_ZERO, and about merge and replace, so
// change the text along with them.
const std::vector<std::string> README_LINES = {
    "Kestrum — editable data workbook",
    "",
    "HOW TO USE",
    "1. Edit the cells on the tabs below. Each tab is one kind of record.",
    "2. Save the file, then upload it in the app under Import & Export > Update from spreadsheet.",
    "3. The app shows you exactly what will change and asks you to confirm before anything is written.",
    "",
    "RULES",
    "- The first column of each tab is the ID. It is how a row is matched to its record.",
    "  Change any OTHER cell to edit that record; do NOT change the ID to rename — use the app for that.",
    "- Add a new record by adding a row with a fresh ID.",
    "- Order lines, payments, expenses, QC, payouts and agreements have an 'id' column with the app's row",
    "  number. Keep it to edit that row; leave it BLANK for a new row. (The same row twice is added once.)",
    "- Each order line and payment names its order by order_id; order lines name their product (sku) and",
    "  lot (lot_id). Put new orders on the orders tab too.",
    "- Refunds: one row per refund on 'refunds' (kind money, credit or owed). Vials that came back go on",
    "  'returned_items', naming the refund by its id: for a NEW refund, type your own number in its id",
    "  column (e.g. 1) and use the same number there. Store credit from refunds and from payments made with",
    "  'Store credit' is worked out by itself; the 'store_credit' tab is only for credit added by hand.",
    "- Sales people's own sales and incoming shipments, and the recall notices sent, are here so a rebuild keeps",
    "  them: they change only in the app (a changed row is refused).",
    "- Stock moves (stock moved to a sales person, or back) are here so a rebuild keeps them too: one can't be",
    "  changed, removed or typed in here. Move stock on the sales person's page (Catalog → Sales people).",
    "- Do NOT rename the tabs or the column headers, and do not delete the header row.",
    "- Leaving a tab with its header but no data rows means 'I didn't touch this' — nothing is removed.",
    "- Dates are YYYY-MM-DD. Blank cells clear that field.",
    "- Only the cells you change are applied: this file remembers what it held when it was downloaded,",
    "  so it can't undo what was changed in the app since. Records added in the app since are never removed.",
    "  To undo a change, restore the backup taken before it (Backups): this file uploaded again changes nothing.",
    "- Keep one row per record: a record on two rows counts once, and the second row isn't read.",
    "- The same rules as the app's pages: no figure below zero (stock counts, costs, shipping, discounts,",
    "  expenses, prices), a line's quantity and a write-off's vials more than 0, no lot sold or written off",
    "  below zero. A figure already in the data stays as it is.",
    "- Type values, not formulas: a formula saved by another program (not Excel) has no value to read.",
    "",
    "MERGE vs REPLACE (you choose at upload time)",
    "- MERGE:   add new rows and update changed rows. Rows missing from a tab are left alone.",
    "- REPLACE: the same, and also DELETE records whose ID is no longer on the tab.",
    "           A record still referenced elsewhere (e.g. a customer with orders) is kept and reported.",
    "",
    "A backup snapshot is always taken first, so any change can be rolled back from Backups.",
    "",
    "FILLING IT IN FROM OTHER DATA (or with an AI assistant)",
    "- The 'Column guide' tab explains every column: what it means, the format, and the allowed values.",
    "- Give an AI assistant this workbook plus your other files and ask it to fill these tabs,",
    "  following the Column guide exactly. Then upload it here: you see every change before it is saved.",
    "- Fill parent tabs first: vendors and products before lots; customers before orders; orders before",
    "  order lines and payments. Before anything is saved the app tries every row and lists any that won't go in.",
    "- CSV files work too: one per tab, named after the tab (orders.csv, order_lines.csv, payments.csv).",
    "",
    "For Research Use Only — records describe compound identity, strength, purity and storage only.",
};

const char* const YN = "1 = yes, 0 or blank = no";
const char* const DATE = "Date, YYYY-MM-DD";
const char* const MONEY = "Number, dollars (no $ sign)";

// The pieces join into one string, and a new line starts only at a \n, so a piece ending without
// one runs on into the next. refunds is missing from the tabs whose id stays blank on purpose: a
// new refund needs a number for returned_items to name. Tab and column names are typed out here
// and don't follow a change to the tables above.
const char* const AI_PROMPT =
    "I'm moving my records into Kestrum. Attached is its editable workbook (.xlsx) and my existing data.\n"
    "\n"
    "Fill in the workbook from my data:\n"
    "- Keep every tab name and header row exactly as they are. Don't add or rename columns.\n"
    "- Follow the \"Column guide\" tab for each column's meaning, format and allowed values.\n"
    "- One row per record. On tabs whose first column is an ID (vendors, products, customers, lots, orders…): keep "
    "existing IDs, and give new records a new unique ID.\n"
    "- On the order_lines, payments, returned_items, store_credit, expenses, qc_entries, commission_payouts and "
    "ruo_agreements tabs, leave the \"id\" column BLANK for every new row.\n"
    "- Every order goes on the orders tab, and each product on it is one row on order_lines with the same order_id. "
    "Each payment is one row on payments with its order_id.\n"
    "- Refunds go on the refunds tab (kind money, credit or owed). For a new refund, put your own number (1, 2, 3…) in "
    "its id column; vials that came back go on returned_items with that number as refund_id. Leave store_credit for "
    "credit added by hand only.\n"
    "- Dates as YYYY-MM-DD. Money as plain numbers (no $). Leave a cell blank if my data doesn't say.\n"
    "- Match names exactly: an order line's sku must be a products sku and its lot_id a lots lot_id; an order's "
    "customer_id must be a customers customer_id; cdmo and default_cdmo must be a vendors vendor_name.\n"
    "- Don't guess prices, costs or dates you can't find; leave them blank and list them for me at the end.\n"
    "\n"
    "Give me back the completed .xlsx (or one CSV per tab, named after the tab), plus a short list of anything you "
    "skipped or weren't sure about. Also tell me the totals you got: number of orders, total vials sold and total "
    "payments, so I can compare.";

// The columns that settle whose stock, order or customer a row is. All of them reach the sheet
// through SHEET_EXTRA.
const std::map<std::string, Columns> WHOSE = {
    {"lots", {"holder", "parent_lot_id"}},
    {"orders", {"sales_person_id"}},
    {"customers", {"sales_person_id"}},
};

// _line_stock compares a lot's status with these exactly, capitals included, when a lot is newly
// put on an unsent order. Reserved is not among them: such a lot can be named on a line, though
// held_by doesn't count it towards lines without a lot.
const std::vector<std::string> CANT_SELL = {"Recalled", "Quarantine", "Hold", "Disposed", "Expired"};

// Pairs of column and the words for it in a message. Zero is allowed for these; figures that must
// be above zero are in MORE_THAN_ZERO, and no column is in both.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> NOT_NEGATIVE = {
    {"lots",
     {{"vial_cost", "the cost"},
      {"shipping_and_fees", "shipping & fees"},
      {"vials_received", "vials received"},
      {"prior_depletion_vials", "used before this app"},
      {"vials_reserved", "vials reserved"},
      {"test_vials_override", "test vials"},
      {"testing_fee_override", "the testing fee"},
      {"writeoff_vials_override", "write-off vials"}}},
    {"orders",
     {{"discount", "the discount"},
      {"shipping", "the shipping charge"},
      {"tax", "the tax"},
      {"tax_rate", "the tax rate"},
      {"postage_cost", "the postage paid"},
      {"claim_amount", "the amount recovered"}}},
    {"order_lines", {{"price_override", "the price"}, {"price_list_price", "the price-list price"}}},
    {"expenses", {{"amount", "the amount"}}},
    {"qc_entries", {{"lab_fee", "the lab fee"}}},
    {"products",
     {{"retail_price", "the retail price"}, {"kit_price", "the kit price"}, {"est_vial_cost", "the estimated cost"}}},
    {"price_list_prices", {{"price", "the price"}}},
    {"promo_codes",
     {{"discount_value", "the discount"},
      {"commission_pct", "the commission"},
      {"commission_per_vial", "the commission per vial"}}},
    {"tax_rates", {{"rate", "the rate"}}},
};

// Only an order line's quantity has an upper limit, MAX_LINE_QTY; nullopt on the other two means
// there is none. The text after the limit tells the user what to do instead.
const std::map<std::string, std::map<std::string, AboveZero>> MORE_THAN_ZERO = {
    {"order_lines",
     {{"quantity",
       {"the quantity", MAX_LINE_QTY,
        "to take a line off, delete its row and use Replace, or use Remove on the order"}}}},
    {"qc_entries", {{"vials", {"the vials", std::nullopt, "a write-off takes vials off a lot, it never adds them"}}}},
    {"commission_payouts", {{"amount", {"the amount paid", std::nullopt, ""}}}},
};

// Holds one date column a tab, with the words for it in a message. A second date on the same tab
// would need a list in place of the pair.
const std::map<std::string, std::pair<std::string, std::string>> NOT_FUTURE = {
    {"payments", {"date", "a payment's date"}},
    {"refunds", {"date", "a refund's date"}},
    {"qc_entries", {"date", "a QC or write-off entry's date"}},
    {"lots", {"date_received", "the date received"}},
    {"orders", {"ship_date", "the date sent"}},
};

// These columns are not covered by REFS, where the only link to price_lists is the one from
// price_list_prices, made by name.
const std::map<std::string, std::string> PRICE_LIST_COLS = {
    {"customers", "price_list_id"},
    {"orders", "price_list_id"},
    {"sales_people", "price_list_id"},
};

// Leaves out id, which is the key, and created_at and created_by, which EXCLUDE keeps off the
// refunds tab.
const Columns REFUND_COLS = {"order_id", "date", "amount", "kind", "method", "reason", "notes", "excess"};

namespace {
std::shared_mutex allowed_mu;
// Built on the first call, so it is ready whenever it is first asked for. It hands out the map
// itself, so hold allowed_mu for as long as the reference is in use.
std::map<std::string, AllowedLists>& allowed_kept() {
  static std::map<std::string, AllowedLists> kept;
  return kept;
}
}  // namespace

// Many readers can be in here at once. The lists come back as a copy made while the lock is held,
// so a later store can't change what the caller has; nullopt means nothing was stored for this
// table yet.
std::optional<AllowedLists> allowed_cached(const std::string& table) {
  std::shared_lock lock(allowed_mu);
  auto it = allowed_kept().find(table);
  if (it == allowed_kept().end()) return std::nullopt;
  return it->second;
}

AllowedLists allowed_store(const std::string& table, AllowedLists lists) {
  std::unique_lock lock(allowed_mu);
  // The first lists stored for a table stay. If two threads both find nothing and both work the
  // lists out, the second one's are dropped and both get the first's, so use the returned value
  // and not the one passed in. Neither function here replaces or clears an entry.
  return allowed_kept().try_emplace(table, std::move(lists)).first->second;
}

}  // namespace kr::roundtrip
