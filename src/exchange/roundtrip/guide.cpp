/*
 * Builds the column guide for the spreadsheet workbook: for a tab's columns, what each one means,
 * how to fill it in and an example. The texts live in maps from tab name to a list of rows, split
 * over three builders. _more_guide folds _own_guide into its own map, and column_guide lays that
 * over first_guide, so a later map replaces a tab's whole list. column_guide then walks
 * ROUNDTRIP_TABLES and sheet_columns, which alone decide the rows and their order; the maps only
 * supply words. Nothing is cached: each call builds the texts again and returns them by value.
 */
#include "exchange/roundtrip/guide.h"

#include <unordered_map>

#include "core/text.h"
#include "exchange/roundtrip/layout.h"
#include "exchange/roundtrip/tables.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {

namespace {

// Hands the text back unchanged, for formats written out by hand. Nothing ties such text to a list
// in vocab, so a format that names its choices, such as "percent, amount or none", has to be
// edited here when the choices change.
std::string plain(const char* s) { return s; }
// The shared wording for yes/no cells. Columns where a blank cell means something particular spell
// out their own format instead, as restock on returned_items does with "1 = yes (blank)".
std::string yn() { return YN; }
// The shared date wording, so that every column using it asks for dates the same way. Date columns
// that are not to be typed in, such as date on stock_moves, say "Leave as it is" instead.
std::string date() { return DATE; }
// The suffix is appended with nothing in between, so it must bring its own leading space: money("
// (required)") gives the MONEY text followed by " (required)". It must not be null.
std::string money(const char* suffix = "") { return std::string(MONEY) + suffix; }
// Joins the list when the guide is built, so an entry added to the vocab list shows up here with
// no edit. A list of A and B with the suffix " (or blank)" reads "A, B (or blank)". As with money,
// the suffix needs its own leading space, and "" stands for no suffix.
std::string words(const vocab::Words& list, const char* suffix) { return text::join(list, ", ") + suffix; }

// Two rows per certificate test: what the lab reported, then the verdict
// (all values before all verdicts; the guide follows the tab's order).
std::vector<GuideRow> coa_tests() {
  std::vector<GuideRow> out;
  // Column names are made from the test's key, so they find their place in column_guide only if
  // sheet_columns spells them the same way: key plus "_value" here, key plus "_result" below. The
  // example is the test's own usual value.
  for (const auto& t : vocab::COA_TESTS)
    out.push_back({"", t.key + "_value", t.label + ": what the lab reported", "Text", t.usual});
  // A second pass rather than a second push in the first loop: tests A and B must come out as
  // A_value, B_value, A_result, B_result, not in pairs. The verdict's format and example are the
  // same for every test.
  for (const auto& t : vocab::COA_TESTS)
    out.push_back({"", t.key + "_result", t.label + ": the verdict", "Pass, Fail or Not tested (or blank)", "Pass"});
  return out;
}

// The guide's own eight tabs.
Descriptions first_guide() {
  // The first field of each row stays blank in these lists, because the map key already names the
  // tab; column_guide fills it in when it copies a row out. The second field must match the
  // sheet's column name exactly, or the description is never picked up.
  Descriptions m;
  // Other tabs point at a vendor by vendor_name, not by vendor_id: default_cdmo on products and
  // cdmo on lots both say so. The example name is the same in all three places, so change them
  // together.
  m["vendors"] = {
      {"", "vendor_id", "Your ID for the vendor. Unique.", plain("Text, e.g. V001"), "V001"},
      {"", "vendor_name", "Vendor / manufacturer (CDMO) name. Lots and products refer to it by this name.",
       plain("Text, unique"), "Northwind Peptide Labs"},
      {"", "contact", "Contact person", plain("Text"), "Dana Reyes"},
      {"", "email", "Email", plain("Text"), "orders@example.com"},
      {"", "phone", "Phone", plain("Text"), "555-010-0142"},
      {"", "country", "Country", plain("Text"), "US"},
      {"", "lead_time_days", "Days from order to delivery", plain("Whole number"), "14"},
      {"", "moq", "Smallest order they take", plain("Whole number"), "10"},
      {"", "payment_terms", "How they want to be paid", plain("Text"), "Net 30"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "whatsapp", "WhatsApp number", plain("Text"), ""},
      {"", "discord", "Discord user name", plain("Text"), ""},
      {"", "telegram", "Telegram user name", plain("Text"), ""},
  };
  // Prices and stock are per vial, with the kit columns on top. The examples agree with the
  // kit_price text: a retail_price of 60 times a kit_size of 10 gives 600, which is also what a
  // blank kit_price would mean. Changing one of the three examples means changing the others.
  m["products"] = {
      {"", "sku", "Your product code. Unique.", plain("Text, e.g. BPC-10"), "BPC-10"},
      {"", "product_name", "Product name", plain("Text"), "BPC-157 10 mg"},
      {"", "peptide_compound", "Compound", plain("Text"), "BPC-157"},
      {"", "strength_mg_per_vial", "Strength, mg per vial", plain("Number"), "10"},
      {"", "default_cdmo", "Usual vendor: must match a vendor_name", plain("Text"), "Northwind Peptide Labs"},
      {"", "storage_temp_c", "Storage temperature", plain("Number, °C"), "-20"},
      {"", "default_shelf_life_months", "Usual shelf life, months", plain("Whole number"), "24"},
      {"", "reorder_point_vials", "Reorder when vials fall to", plain("Whole number"), "20"},
      {"", "retail_price", "Price per vial", money(), "60"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "product_type", "Kind of product", plain("Vial or Testing service (blank = Vial)"), "Vial"},
      {"", "per_vial_commission", "Counts for per-vial affiliate commission",
       plain("1 = yes, 0 = no, blank = automatic"), ""},
      {"", "not_for_sale", "Bought for own use, never sold", yn(), "0"},
      {"", "no_reorder", "Can't or won't be bought again: no low-stock alerts", yn(), "0"},
      {"", "sell_unit", "How it's sold: vial, kit or either (stock is always counted in vials)",
       plain("vial / kit / either"), "vial"},
      {"", "kit_size", "Vials in a kit; blank = 10", plain("Whole number"), "10"},
      {"", "kit_price", "What one kit sells for; blank = the retail price times the vials in a kit", money(), "600"},
      {"", "est_vial_cost", "Cost per vial for sales with no lot, while none of its lots has a cost", money(), ""},
  };
  // The postal_code example starts with a zero on purpose of its format: a spreadsheet that takes
  // the cell for a number would turn 02134 into 2134. The blocked_ columns belong to status
  // Blocked, and blocked_cleared is one the reader is told to leave blank.
  m["customers"] = {
      {"", "customer_id", "Your ID for the customer. Unique.", plain("Text, e.g. C-0001"), "C-0001"},
      {"", "name", "Name", plain("Text (required)"), ""},
      {"", "email", "Email", plain("Text"), "orders@example.com"},
      {"", "phone", "Phone", plain("Text"), "555-010-0142"},
      {"", "customer_type", "Kind of customer", words(vocab::CUSTOMER_TYPES, " (or blank)"), "Individual"},
      {"", "address_line1", "Street address", plain("Text"), "120 Main St"},
      {"", "address_line2", "Apartment, suite or unit", plain("Text"), ""},
      {"", "city", "City", plain("Text"), "Denver"},
      {"", "ship_to_state", "State (sets sales tax and Sales by state)", plain("2-letter code"), "CO"},
      {"", "postal_code", "ZIP / postal code", plain("Text (keep leading zeros)"), "02134"},
      {"", "country", "Country", plain("Text"), "US"},
      {"", "status", "Status", plain("Active, Inactive or Blocked (blank = Active)"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "price_list_id", "Their usual price list: the number shown in the app's Price lists",
       plain("Whole number or blank"), ""},
      {"", "tax_exempt", "Tax exempt", yn(), "0"},
      {"", "tax_exempt_id", "Tax-exempt certificate number", plain("Text"), ""},
      {"", "blocked_reason", "Why they're blocked (only with status Blocked)", plain("Text"), ""},
      {"", "blocked_at", "When they were blocked", date(), ""},
      {"", "blocked_by", "Who blocked them", plain("Text"), ""},
      {"", "blocked_cleared", "Leave blank (the app sets it)", plain("Leave blank"), ""},
      {"", "payment_terms_days", "Days to pay their invoices; blank = your standard terms", plain("Whole number"),
       "30"},
      {"", "whatsapp", "WhatsApp number", plain("Text"), ""},
      {"", "discord", "Discord user name", plain("Text"), ""},
      {"", "telegram", "Telegram user name", plain("Text"), ""},
      {"", "sales_person_id", "A sales person's own customer: their number on the Sales people tab",
       plain("Leave as it is"), ""},
  };
  // Costs and counts are per vial whatever cost_unit and received_unit say, since those two only
  // set how the lot form shows them: a kit of 10 bought at $200 is a vial_cost of 200 / 10 =
  // 20.00. The example dates fit the products tab: made 2026-02-15 and expiring 2028-02-15 is its
  // 24 months of shelf life. The lot number BPC-10-260302 is used again as the example on
  // order_lines, qc_entries and coa.
  m["lots"] = {
      {"", "lot_id", "Your ID for the batch you received. Unique.", plain("Text"), "BPC-10-260302"},
      {"", "sku", "The product: must match a products sku", plain("Text (required)"), "BPC-10"},
      {"", "cdmo", "Vendor it came from: must match a vendor_name", plain("Text"), "Northwind Peptide Labs"},
      {"", "cdmo_lot_number", "Vendor's batch number", plain("Text"), "BX-2231"},
      {"", "mfg_date", "Date made", date(), "2026-02-15"},
      {"", "expiration_date", "Expiry date", date(), "2028-02-15"},
      {"", "tested_mg", "Measured mg per vial", plain("Number"), "10.1"},
      {"", "purity_pct", "Purity", plain("Number, percent"), "99.1"},
      {"", "coa_file", "The COA's name or number (the file itself is added in the app)", plain("Text"), ""},
      {"", "vials_received", "Vials that came in", plain("Whole number"), "100"},
      {"", "status", "Lot status", words(vocab::LOT_STATUSES, ""), "Available"},
      {"", "storage_location", "Where it is kept", plain("Text"), "Freezer A"},
      {"", "storage_temp_c", "Storage temperature", plain("Number, °C"), "-20"},
      {"", "date_received", "Date it came in", date(), "2026-03-02"},
      {"", "released_by", "Who released it for sale", plain("Text"), ""},
      {"", "released_date", "Date released for sale", date(), ""},
      {"", "vial_cost", "What ONE VIAL cost (a kit of 10 at $200 is 20.00 here)", money(), "8.50"},
      {"", "cost_unit", "How the lot form shows the cost; vial_cost is always per vial",
       plain("vial or kit (blank = vial)"), "vial"},
      {"", "received_unit", "How the lot form shows what came; vials_received is always in vials",
       plain("vial or kit (blank = vial)"), "vial"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "vials_reserved", "Vials set aside", plain("Whole number"), "0"},
      {"", "prior_depletion_vials", "Vials already gone before you started using the app", plain("Whole number"), "0"},
      {"", "shipping_and_fees", "Shipping and fees paid for the lot", money(), "35"},
      {"", "test_vials_override", "Leave blank unless told otherwise", plain("Leave blank"), ""},
      {"", "testing_fee_override", "Testing fee, if different", plain("Leave blank"), ""},
      {"", "writeoff_vials_override", "Vials written off, if different", plain("Leave blank"), ""},
      {"", "supplier_order_line_id", "Leave blank (the app sets it)", plain("Leave blank"), ""},
      {"", "presale", "A pre-sale lot (a group buy, still On Order): 1 = yes", plain("0 or 1 (blank = 0)"), "0"},
      {"", "store_id",
       "With more than one WooCommerce store: the one store this lot is sold under (its vials carry that store's "
       "label). Blank = any store",
       plain("Leave blank, or the store's number"), ""},
      {"", "holder",
       "A sales person's own lot: the number of the sales person holding it (the app sets it when stock moves to them)",
       plain("Leave as it is"), ""},
      {"", "owned_by_holder", "Leave as it is (the app sets it)", plain("Leave as it is"), "0"},
      {"", "parent_lot_id", "A sales person's own lot: the batch it was split from", plain("Leave as it is"), ""},
      {"", "status_auto",
       "Leave as it is (the app sets it: a status set by a rule, or a lot that's recalled or on hold only because its "
       "batch, or the other half of its shipment, is)",
       plain("Leave as it is"), ""},
  };
  // There is no status for shipped in the wording: an order counts as shipped when it is Pending
  // and has a ship_date, which is what the example row shows. Tax can be given in two ways, and
  // the texts give tax_rate precedence: the dollar amount in tax is for when tax_rate is blank.
  // ORD-1001 is the example order that order_lines, payments, refunds and sales_payments name.
  m["orders"] = {
      {"", "order_id", "Your order number. Unique.", plain("Text"), "ORD-1001"},
      {"", "order_date", "Date ordered", date(), "2026-10-01"},
      {"", "customer_id", "The customer: must match a customers customer_id", plain("Text"), "C-0001"},
      {"", "status", "Order status (shipped = Pending with a ship_date)", words(vocab::ORDER_STATUSES, ""), "Pending"},
      {"", "payment_method", "How they paid", words(vocab::PAYMENT_METHODS, ""), "Zelle"},
      {"", "discount", "Discount, in dollars", money(), "0"},
      {"", "shipping", "Shipping charged", money(), "10"},
      {"", "tax", "Tax charged, in dollars (use when tax_rate is blank)", money(), "0"},
      {"", "tax_rate", "Tax as a percent (then tax is worked out)", plain("Number, e.g. 8.25, or blank"), ""},
      {"", "ship_date", "Date sent; set means shipped", date(), "2026-10-02"},
      {"", "tracking_number", "Tracking number", plain("Text"), "9400100000000000000000"},
      {"", "carrier", "Carrier", plain("USPS, UPS, FedEx, DHL or other text"), "USPS"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "promo_code", "Promo code", plain("Text"), ""},
      {"", "price_list_id", "Price list used: the number shown in the app's Price lists",
       plain("Whole number or blank"), ""},
      {"", "claim_number", "Insurance claim number", plain("Text"), ""},
      {"", "postage_cost", "What the postage cost you", money(), "8.50"},
      {"", "claim_status", "Insurance claim status", words(vocab::CLAIM_STATUSES, " (or blank)"), ""},
      {"", "claim_amount", "Amount claimed", money(), ""},
      {"", "claim_paid_date", "Date the claim was paid", date(), ""},
      {"", "due_date", "Date payment is due", date(), ""},
      {"", "payment_fee", "A fee charged for how they paid (e.g. 6% for Zelle), part of the total", money(), "0"},
      {"", "payment_fee_label", "Name of the fee", plain("Text"), ""},
      {"", "sales_person_id", "Sold by a sales person from their stock: their number on the Sales people tab",
       plain("Leave as it is"), ""},
      {"", "sales_store_id", "The store that sales person worked for when it was made", plain("Leave as it is"), ""},
      {"", "code_discount",
       "The promo code's own part of the discount (what an affiliate who pays for their code's discount pays); the app "
       "sets it when the code is applied",
       plain("Leave as it is"), ""},
  };
  // The id here is what other tabs refer to: sales_person_id on orders and customers, and holder
  // on lots. That is why its format is to leave it alone, as a changed number would leave those
  // cells pointing at somebody else or at nobody.
  m["sales_people"] = {
      {"", "id", "The sales person's number. Lots, orders and customers point at it.", plain("Leave as it is"), "1"},
      {"", "name", "Name", plain("Text (required)"), ""},
      {"", "email", "Email", plain("Text"), "orders@example.com"},
      {"", "phone", "Phone", plain("Text"), "555-010-0142"},
      {"", "money_mode", "How they pay for stock", plain("commission, consign or upfront"), "commission"},
      {"", "price_list_id", "Price list number", plain("Whole number or blank"), ""},
      {"", "affiliate_id", "Their affiliate ID", plain("Leave as it is"), ""},
      {"", "promo_code", "Promo code", plain("Leave as it is"), ""},
      {"", "active", "Their sign-in works", yn(), "1"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "created_at", "When it was recorded", plain("Leave as it is"), ""},
      {"", "store_id", "With more than one store: the one they work for. Blank = any store",
       plain("Leave blank, or the store's number"), ""},
      {"", "customer_id", "Them as your customer (paid up front or owing as they sell)", plain("Leave as it is"), ""},
  };
  // Every format on this tab is "Leave as it is", even for the date, vials and price columns,
  // because the id text says a changed, removed or new row is refused. Using date() or money()
  // here would invite typing into cells that don't take it.
  m["stock_moves"] = {
      {"", "id",
       "The app's row number. Leave as it is. (Every row on this tab is the app's own: a move is made, or moved back, "
       "on the sales person's page, and a changed, removed or new row is refused.)",
       plain("Leave as it is"), ""},
      {"", "date", "Date", plain("Leave as it is"), ""},
      {"", "kind", "out = to the sales person, back = back to the batch", plain("Leave as it is"), "out"},
      {"", "from_lot", "Lot moved from", plain("Leave as it is"), ""},
      {"", "to_lot", "Lot moved to", plain("Leave as it is"), ""},
      {"", "sales_person_id", "Sales person number", plain("Leave as it is"), ""},
      {"", "vials", "Vials", plain("Leave as it is"), ""},
      {"", "money_mode", "How they pay for stock", plain("Leave as it is"), ""},
      {"", "unit_price", "Price per vial", plain("Leave as it is"), ""},
      {"", "note", "Anything else", plain("Leave as it is"), ""},
      {"", "created_at", "When it was recorded", plain("Leave as it is"), ""},
      {"", "created_by", "Who recorded it", plain("Leave as it is"), ""},
      {"", "order_id", "Paid up front: your order to them for these vials", plain("Leave as it is"), ""},
  };
  // Holds payments that are waiting or were declined; the status text sends the reader to the
  // Payments tab for an approved one. The columns about who decided and when are marked to be left
  // alone, while amount, date and method carry ordinary formats.
  m["sales_payments"] = {
      {"", "id", "The app's row number. Leave as it is.", plain("Leave as it is"), ""},
      {"", "order_id", "The order: an orders order_id", plain("Text"), "ORD-1001"},
      {"", "sales_person_id", "Sales person number", plain("Leave as it is"), ""},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "amount", "Amount", money(), "120"},
      {"", "method", "How it was paid", plain("Text"), "Zelle"},
      {"", "reference", "Reference or transaction number", plain("Text"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "status", "waiting = for your OK, declined = turned down (an OK'd one is on the Payments tab)",
       plain("waiting or declined"), "waiting"},
      {"", "created_at", "When it was recorded", plain("Leave as it is"), ""},
      {"", "created_by", "Who recorded it", plain("Leave as it is"), ""},
      {"", "decided_at", "When it was decided", plain("Leave as it is"), ""},
      {"", "decided_by", "Who decided it", plain("Leave as it is"), ""},
  };
  return m;
}

}  // namespace

// The tabs for shipments shared with sales people, their own sales and recall notices. It has the
// same shape as the other builders, with a blank first field and the tab name as the map key.
// _more_guide merges the result, so column_guide never calls this directly; a caller that merges
// both itself would do the work twice.
Descriptions _own_guide() {
  Descriptions m;
  // Few cells here are offered for typing: tracking, supplier, notes and received_on. The rest
  // follow the shipment's steps, from expected through received (counted) to split, and are marked
  // to be left as they are.
  m["inbound_shipments"] = {
      {"", "id", "The app's row number (other tabs point at it)", plain("Leave as it is"), ""},
      {"", "sales_person_id", "Sales person number", plain("Leave as it is"), ""},
      {"", "tracking", "Tracking number", plain("Text"), ""},
      {"", "supplier", "Sent by", plain("Text"), ""},
      {"", "status", "expected, received (counted) or split (between you and them)", plain("Leave as it is"), "split"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "created_at", "When it was recorded", plain("Leave as it is"), ""},
      {"", "created_by", "Who recorded it", plain("Leave as it is"), ""},
      {"", "received_on", "Date it came in", date(), ""},
      {"", "received_by", "Who counted it", plain("Leave as it is"), ""},
      {"", "split_at", "When it was split", plain("Leave as it is"), ""},
      {"", "split_by", "Who split it", plain("Leave as it is"), ""},
  };
  // All formats are "Leave as it is". A line counts what came in both as kits and as vials: 3 kits
  // with a kit_size of 10 would be 30 vials, and to_business is the part of the counted vials that
  // goes to the business, into business_lot.
  m["inbound_lines"] = {
      {"", "id", "The app's row number", plain("Leave as it is"), ""},
      {"", "shipment_id", "The incoming shipment number", plain("Leave as it is"), ""},
      {"", "sku", "The product: a products sku", plain("Leave as it is"), ""},
      {"", "kits", "Kits", plain("Leave as it is"), ""},
      {"", "kit_size", "Vials in a kit", plain("Leave as it is"), ""},
      {"", "received_vials", "Vials counted", plain("Leave as it is"), ""},
      {"", "to_business", "Vials for you", plain("Leave as it is"), ""},
      {"", "business_vial_cost", "Cost per vial of yours", plain("Leave as it is"), ""},
      {"", "business_lot", "Your lot they went into", plain("Leave as it is"), ""},
      {"", "person_lot", "The sales person's lot", plain("Leave as it is"), ""},
  };
  // The paid column is the sales person's money, not the business's, and its text says so to keep
  // it from being read as income. What the business is owed for its own stock goes through the
  // order named in settlement_order_id.
  m["own_sales"] = {
      {"", "id", "The app's row number", plain("Leave as it is"), ""},
      {"", "sales_person_id", "Sales person number", plain("Leave as it is"), ""},
      {"", "customer_id", "The customer: a customers customer_id", plain("Leave as it is"), ""},
      {"", "sale_date", "Date sold", date(), ""},
      {"", "status", "Open, Sent or Cancelled", plain("Leave as it is"), "Sent"},
      {"", "ship_date", "Date sent", date(), ""},
      {"", "carrier", "Carrier", plain("Text"), "USPS"},
      {"", "tracking_number", "Tracking number", plain("Text"), "9400100000000000000000"},
      {"", "paid", "What their customer paid them (their money, not yours)", plain("Leave as it is"), "0"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "created_at", "When it was recorded", plain("Leave as it is"), ""},
      {"", "created_by", "Who recorded it", plain("Leave as it is"), ""},
      {"", "settlement_order_id", "Owes as they sell: your order to them for your stock on it", plain("Leave as it is"),
       ""},
  };
  // counts_stock tells whose vials a line takes. With 1 they come from the sales person's own
  // stock; with 0 they are the business's, and the line named in settlement_line_id on order_lines
  // takes them, so that the same vials are not counted out twice.
  m["own_sale_lines"] = {
      {"", "id", "The app's row number", plain("Leave as it is"), ""},
      {"", "sale_id", "The own sale number", plain("Leave as it is"), ""},
      {"", "sku", "The product: a products sku", plain("Leave as it is"), ""},
      {"", "lot_id", "The lot: a lots lot_id", plain("Leave as it is"), ""},
      {"", "quantity", "Vials", plain("Leave as it is"), ""},
      {"", "price", "Price per vial", plain("Leave as it is"), ""},
      {"", "counts_stock", "1 = from their own stock; 0 = your stock, taken by the settlement order's line",
       plain("Leave as it is"), "1"},
      {"", "settlement_line_id", "Your stock: the line on the settlement order that takes it (its id on order_lines)",
       plain("Leave as it is"), ""},
  };
  // A log of emails, so every format is "Leave as it is". The error column goes with ok = 0, a
  // notice that couldn't be sent.
  m["recall_notices"] = {
      {"", "id", "The app's row number", plain("Leave as it is"), ""},
      {"", "lot_id", "The lot: a lots lot_id", plain("Leave as it is"), ""},
      {"", "customer_id", "The customer: a customers customer_id", plain("Leave as it is"), ""},
      {"", "email", "Email", plain("Leave as it is"), ""},
      {"", "subject", "Email subject", plain("Leave as it is"), ""},
      {"", "ok", "1 = sent, 0 = couldn't be sent", plain("Leave as it is"), "1"},
      {"", "error", "Why it couldn't be sent", plain("Leave as it is"), ""},
      {"", "sent_at", "When it was sent", plain("Leave as it is"), ""},
      {"", "sent_by", "Who sent it", plain("Leave as it is"), ""},
      {"", "orders", "Orders it was about", plain("Leave as it is"), ""},
  };
  return m;
}

// Describes the remaining tabs and takes in those of _own_guide, so one call gives both sets. The
// lists are built in full here, including the certificate test columns, which come from vocab
// rather than being typed out. As in the other builders, the tab name is the map key and the rows'
// first field is blank.
Descriptions _more_guide() {
  Descriptions m;
  m["affiliates"] = {
      {"", "affiliate_id", "Your ID for someone who shares your codes. Unique.", plain("Text, e.g. A-001"), "A-001"},
      {"", "name", "Name", plain("Text (required)"), ""},
      {"", "email", "Email", plain("Text"), "orders@example.com"},
      {"", "phone", "Phone", plain("Text"), "555-010-0142"},
      {"", "payout_method", "How they are paid", plain("Text"), "Zelle"},
      {"", "status", "Status", plain("Active or Inactive (blank = Active)"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
  };
  // Two columns depend on a type beside them: discount_value is a percent, or dollars when
  // discount_type is amount, and commission_per_vial applies when commission_type is per_vial. By
  // the wording of rep_pays_discount, a sale of 100 with the example's 10% discount and 10%
  // commission pays 10 - 10 = 0 when the affiliate bears the discount, and 10% of 90 = 9 when it
  // is shared.
  m["promo_codes"] = {
      {"", "code", "The code customers type. Unique; capitals don't matter.", plain("Text"), "SPRING10"},
      {"", "affiliate_id", "Who shares it (earns commission): an affiliates affiliate_id, or blank", plain("Text"),
       "A-001"},
      {"", "discount_type", "Kind of discount", plain("percent, amount or none (blank = percent)"), "percent"},
      {"", "discount_value", "The discount: a percent, or dollars when discount_type is amount", plain("Number"), "10"},
      {"", "commission_pct", "Affiliate's commission, % of product sales after discount", plain("Number"), "10"},
      {"", "commission_type", "Kind of commission", plain("percent or per_vial (blank = percent)"), "percent"},
      {"", "commission_per_vial", "Flat commission per vial (when commission_type is per_vial)", money(), ""},
      {"", "rep_pays_discount",
       "Who pays for the discount: the affiliate (commission on the full price, less the code's discount) or shared "
       "(commission on the price after it)",
       plain("1 = the affiliate, 0 = shared (blank)"), "0"},
      {"", "active", "In use", plain("1 = yes (blank), 0 = no"), "1"},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "expiry_date", "Last day the code works (blank = never)", date(), ""},
      {"", "usage_limit", "How many orders may use it (blank = no limit)", plain("Whole number"), ""},
  };
  // percent_off is the fallback for products the list has no price for. With the example retail
  // price of 60 and 20 percent off, such a product costs 48, while BPC-10 has its own price of 45
  // on price_list_prices and so doesn't use the percentage.
  m["price_lists"] = {
      {"", "name", "Name", plain("Text"), ""},
      {"", "percent_off", "Off retail for products the list doesn't price itself", plain("Number, percent"), "20"},
      {"", "active", "In use", plain("1 = yes (blank), 0 = no"), "1"},
      {"", "notes", "Anything else", plain("Text"), ""},
  };
  // The list is named here by its name, unlike price_list_id on customers, orders and
  // sales_people, which takes the list's number. The list and the sku together identify a row,
  // which diff.h gives as the key "price_list / sku".
  m["price_list_prices"] = {
      {"", "price_list", "The list: a price_lists name", plain("Text (required)"), "Wholesale"},
      {"", "sku", "The product: a products sku", plain("Text (required)"), "BPC-10"},
      {"", "price", "Its price on that list", money(" (required)"), "45"},
  };
  // The id text carries the rule for the whole tab: a number means edit that row, a blank means a
  // new one. A row copied in the spreadsheet brings its number along, hence the advice to clear
  // it. The price texts describe an order of choice: price_override first, then price_list_price,
  // then the product's retail price. Prices are per vial, so the example of 2 at 60 comes to 120,
  // and a line of 2 kits of 10 has a quantity of 20.
  m["order_lines"] = {
      {"", "id",
       "The app's row number. Keep it to edit this row; leave it BLANK for a new row (a row copied from another keeps "
       "that row's number: clear it on the copy).",
       plain("Whole number or blank"), ""},
      {"", "order_id", "The order: an orders order_id", plain("Text (required)"), "ORD-1001"},
      {"", "seq", "Line order on the order (1st, 2nd…); blank puts it last", plain("Whole number or blank"), ""},
      {"", "sku", "The product: a products sku", plain("Text"), "BPC-10"},
      {"", "lot_id", "The lot the vials came out of: a lots lot_id (blank = no stock taken)", plain("Text"),
       "BPC-10-260302"},
      {"", "quantity", "How many vials (a line sold as kits: kits x vials in a kit)", plain("Number (required)"), "2"},
      {"", "price_override", "Price each vial that was charged; blank = the product's retail price", money(), "60"},
      {"", "price_list_price",
       "The order's price list's price per vial when the line was added (kept, so changing the list later never "
       "reprices it); used when price_override is blank. A new line (blank id) left blank here, or with no column for "
       "it, takes the list's price. An existing line's can't be emptied (blank would mean retail): to charge another "
       "price, use price_override",
       money(" or blank"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "custom_coa", "Testing services only: a custom COA was ordered", yn(), "0"},
      {"", "coa_batch", "Batch shown on the custom COA", plain("Text"), ""},
      {"", "coa_sample", "Sample shown on the custom COA", plain("Text"), ""},
      {"", "coa_manufacturer", "Manufacturer shown on the custom COA", plain("Text"), ""},
      {"", "coa_client", "Client shown on the custom COA", plain("Text"), ""},
      {"", "kit_size", "Sold as kits of this many vials; blank = sold as vials", plain("Whole number"), ""},
  };
  // The amount must be more than 0; money going back to a customer belongs on refunds instead. The
  // method's choices are joined from PAYMENT_METHODS, the same list that orders and refunds show,
  // so the three tabs stay alike.
  m["payments"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "order_id", "The order: an orders order_id", plain("Text (required)"), "ORD-1001"},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "amount", "Amount", money(" (required, more than 0)"), "120"},
      {"", "method", "How they paid", words(vocab::PAYMENT_METHODS, ""), "Zelle"},
      {"", "reference", "Reference or transaction number", plain("Text"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "paid_from", "The account it came from: wallet, @handle or payer email", plain("Text"), ""},
  };
  // Unlike the other tabs with row numbers, a new row here should have a number typed in, because
  // returned_items needs something to name. A new refund numbered 1 is found by a returned item
  // whose refund_id is 1, and the examples on both tabs use that number. When the stored number
  // turns out different, diff keeps the pairing in TabDiff::ids.
  m["refunds"] = {
      {"", "id",
       "The app's refund number. Keep it to edit this refund. For a NEW refund, type your own number (e.g. 1, 2…) so "
       "its returned vials can name it; it's kept if that number is free.",
       plain("Whole number"), "1"},
      {"", "order_id", "The order: an orders order_id", plain("Text (required)"), "ORD-1001"},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "amount", "Money refunded (0 for a return or exchange with no money)", money(), "40"},
      {"", "kind", "How: money paid back, kept as store credit, or taken off what they still owe",
       plain("money, credit or owed (blank = money)"), "money"},
      {"", "method", "Money back only: how it was paid back", words(vocab::PAYMENT_METHODS, ""), "Zelle"},
      {"", "reason", "Why", plain("Text"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
      {"", "excess", "Returning money the customer overpaid (not a refund of the sale)", yn(), "0"},
  };
  // refund_id is required, as the refund is what leads to the order and so to the products that
  // may come back. A blank restock means yes, so vials that were thrown away need an explicit 0. A
  // blank into_lot means the lot they were sold from.
  m["returned_items"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "refund_id", "The refund they came back with: its id on the refunds tab", plain("Whole number (required)"),
       "1"},
      {"", "sku", "The product: it must be on that refund's order", plain("Text (required)"), "BPC-10"},
      {"", "sold_from_lot", "Only if the order had this product from two lots: the lot it was sold from",
       plain("Text or blank"), ""},
      {"", "quantity", "Vials", plain("Number (required)"), "1"},
      {"", "restock", "Back in stock and sellable again?", plain("1 = yes (blank), 0 = no (damaged, thrown away)"),
       "1"},
      {"", "into_lot", "Back in stock only: the lot they go into (blank = the lot they were sold from)", plain("Text"),
       ""},
  };
  // The amount is signed, unlike on payments: 15 adds credit and -15 takes it off. The text warns
  // against entering credit that comes from refunds or store-credit payments, since typing it here
  // as well would count it twice.
  m["store_credit"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "customer_id", "The customer: a customers customer_id", plain("Text (required)"), "C-0001"},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "amount",
       "Credit added (or, below zero, taken off) by hand. Credit from refunds and store-credit payments is NOT entered "
       "here.",
       money(" (required)"), "15"},
      {"", "note", "Anything else", plain("Text"), ""},
  };
  m["expenses"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "category", "Kind of cost", words(vocab::EXPENSE_CATEGORIES, ""), "Marketing"},
      {"", "payee_vendor", "Paid to", plain("Text"), ""},
      {"", "amount", "Amount", money(" (required)"), "120"},
      {"", "notes", "Anything else", plain("Text"), ""},
  };
  // Vials that leave stock other than by a sale. The example is a lab test of 2 vials with a fee
  // of 150, and lab_fee is described as belonging to the QC / Testing category, where it adds to
  // the lot's cost.
  m["qc_entries"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "lot_id", "The lot: a lots lot_id", plain("Text (required)"), "BPC-10-260302"},
      {"", "category", "Why the vials left stock", words(vocab::QC_CATEGORIES, ""), "QC / Testing"},
      {"", "vials", "Vials", plain("Number"), "2"},
      {"", "lab_fee", "QC / Testing only: the lab's fee (added to the lot's cost)", money(), "150"},
      {"", "reason_notes", "Why, in a few words", plain("Text"), ""},
      {"", "recorded_by", "Who recorded it", plain("Text"), ""},
  };
  m["commission_payouts"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "affiliate_id", "Their affiliate ID", plain("Text (required)"), ""},
      {"", "date", "Date", date(), "2026-10-01"},
      {"", "amount", "Amount", money(" (required)"), "120"},
      {"", "method", "How it was paid", plain("Text"), "Zelle"},
      {"", "reference", "Reference or transaction number", plain("Text"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
  };
  m["ruo_agreements"] = {
      {"", "id", "The app's row number", plain("Whole number or blank"), ""},
      {"", "customer_id", "The customer: a customers customer_id", plain("Text (required)"), "C-0001"},
      {"", "accepted_date", "Date accepted", date(), "2026-09-30"},
      {"", "method", "How it was paid", plain("Text"), "Zelle"},
      {"", "version", "Version of the agreement", plain("Text"), "1"},
      {"", "signed_by", "Who signed it", plain("Text"), ""},
      {"", "reference", "Reference or transaction number", plain("Text"), ""},
      {"", "notes", "Anything else", plain("Text"), ""},
  };
  // Has no row number: lot_id identifies the row, one per lot. This assignment sets only the fixed
  // columns; the test columns are appended after it.
  m["coa"] = {
      {"", "lot_id", "The lot: a lots lot_id. One row per lot.", plain("Text (required)"), "BPC-10-260302"},
      {"", "coa_file", "The COA's name or number", plain("Text"), ""},
      {"", "coa_date", "Date of the COA", date(), "2026-03-01"},
      {"", "purity_pct", "Purity", plain("Number, percent"), "99.1"},
      {"", "reviewed_by", "Who reviewed it", plain("Text"), ""},
      {"", "review_date", "Date reviewed", date(), ""},
      {"", "flag_status", "Your view of it", words(vocab::COA_FLAG_STATUSES, " (blank = Clean)"), "Clean"},
      {"", "verify_url", "The lab's link to check it", plain("Web address"), ""},
  };
  // Must come after the assignment to m["coa"], which replaces the whole list and would drop rows
  // added earlier.
  for (const auto& d : coa_tests()) m["coa"].push_back(d);
  // The rate is a percent, not a fraction: 2.9 means 2.9%, so 0.029 would be a hundred times too
  // small. The state is the 2-letter code that ship_to_state on customers also uses.
  m["tax_rates"] = {
      {"", "state", "State", plain("2-letter code"), "CO"},
      {"", "rate", "Sales tax rate", plain("Number, percent (e.g. 2.9)"), "2.9"},
  };
  // Moving is fine because the map is a temporary that lives until the loop ends and isn't read
  // again. A tab described in both places would end up with the list from _own_guide alone, as
  // lists are replaced and not joined.
  for (auto& [tab, list] : _own_guide()) m[tab] = std::move(list);
  return m;
}

// Gives one row for each column of each tab in ROUNDTRIP_TABLES, in that order, whether or not it
// has a description. For the rate column of tax_rates it looks up that tab's list, finds the row
// named rate and copies its three texts next to the tab and column names. A description whose tab
// or column isn't in the workbook layout is left out without any error, so a misspelled name shows
// up as a blank row.
std::vector<GuideRow> column_guide() {
  Descriptions all = first_guide();
  // All merging has to be done before the loop below, which keeps pointers into these lists;
  // replacing a list later would leave them dangling.
  for (auto& [tab, list] : _more_guide()) all[tab] = std::move(list);
  std::vector<GuideRow> out;
  for (const auto& t : ROUNDTRIP_TABLES) {
    // Made afresh for each tab, because names such as id, notes and date occur on many tabs with
    // different texts. It holds pointers rather than copies, and they stay valid since the lists
    // are not changed any more.
    std::unordered_map<std::string, const GuideRow*> by_column;
    // A tab with no list leaves the index empty, so all its columns get blank texts. If a list
    // names a column twice, the later row wins.
    if (auto it = all.find(t.table); it != all.end())
      for (const auto& d : it->second) by_column[d.column] = &d;
    // The sheet's own column order drives the output, so the order of rows within a description
    // list has no effect on the guide.
    for (const auto& col : sheet_columns(t.table)) {
      auto d = by_column.find(col);
      // A column without a description still gets its row, with the three texts empty, so the
      // guide keeps one row per column and a new column appears in it before anyone has described
      // it.
      if (d == by_column.end())
        out.push_back({t.table, col, "", "", ""});
      else
        out.push_back({t.table, col, d->second->what, d->second->format, d->second->example});
    }
  }
  return out;
}

}  // namespace kr::roundtrip
