// The shared vocabularies, written exactly as stored and shown.
#include "vocab/vocab.h"

#include "wording/wording.h"

namespace kr::vocab {

// Defines the fixed lists that stored values, form choices and shown labels are drawn from, plus a
// few small lookups over them. The lists are namespace constants built at load from top to bottom,
// so one that is derived from another has to stand below it. Two lists are handed out by functions
// instead, which build them on the first call and then return the same object. The lookups scan a
// list from the front and end in a default or a null pointer when nothing matches. The texts are
// compared exactly, so rewording a stored value here cuts it off from rows already saved under the
// old text.
const Words LOT_STATUSES = {"On Order", "Quarantine", "Available", "Reserved", "Hold",
                            "Expired",  "Disposed",   "Recalled",  "Sold Out"};
// Of the lot statuses only Available and Reserved are absent here, so a status added to
// LOT_STATUSES counts as sellable unless it is listed here too.
const Words NON_SELLABLE_STATUSES = {"Sold Out", "On Order", "Disposed", "Expired", "Recalled", "Quarantine", "Hold"};
// Each of these is also in BLOCKING_STATUSES, and each blocking status is also in
// NON_SELLABLE_STATUSES; keep that nesting when adding one, or a dead lot could still count as
// sellable.
const Words DEAD_STATUSES = {"Disposed", "Expired", "Recalled"};
const Words BLOCKING_STATUSES = {"Recalled", "Hold", "Quarantine", "Disposed", "Expired"};
const Words QC_CATEGORIES = {"QC / Testing", "Damaged", "Lost", "Personal Use", "Sample/Promo", "Other"};
// Holds only the categories whose label differs from the stored text, so a lookup that finds
// nothing should show the stored value itself.
const Labels QC_LABELS = {{"Personal Use", "Owner's use (not sold)"}};
// These are a subset of QC_CATEGORIES and must be spelled the same there, since the texts are what
// ties the two lists together.
const Words WRITEOFF_EXPENSE_CATEGORIES = {"Damaged", "Lost", "Other"};
const Words MOVEMENT_TYPES = {"Receipt",    "Sale",     "QC / Testing", "Write-off",
                              "Adjustment", "Transfer", "Disposal",     "Return"};
// The 10 in the kit label is typed by hand and has to agree with VIALS_PER_KIT. The vial label
// goes through wording::later because it contains the count word; the key "vial" stays the same
// whatever word the business uses.
const std::vector<std::pair<std::string, Value>> COST_UNITS = {
    {"vial", wording::later("per vial")},
    {"kit", Value("per supplier kit (10)")},
};

// Derived from COST_UNITS on the first call and kept for the life of the program, so a new unit
// needs adding only to that list. The first call must come after COST_UNITS is built, because the
// set is never filled again.
const std::set<std::string>& COST_UNIT_KEYS() {
  static const std::set<std::string> t = [] {
    std::set<std::string> keys;
    for (const auto& [key, label] : COST_UNITS) keys.insert(key);
    return keys;
  }();
  return t;
}

// The first of each pair is a field name and must match the form's field exactly. Labels that
// contain the count word are wrapped in wording::later; the others are plain text. The list is
// built once, on the first call, and shared by reference.
const std::vector<std::pair<std::string, Value>>& LOT_NOT_NEGATIVE() {
  using wording::later;
  static const std::vector<std::pair<std::string, Value>> t{
      {"vial_cost", "The cost"},
      {"shipping_and_fees", "Shipping & fees"},
      {"vials_received", later("Vials received")},
      {"prior_depletion_vials", "Used before this app"},
      {"vials_reserved", later("Vials reserved")},
      {"test_vials_override", later("Test vials")},
      {"testing_fee_override", "Testing fee"},
      {"writeoff_vials_override", later("Write-off vials")},
  };
  return t;
}

// Each entry gives the key, a short name, the full name and an explanation, in the order of the
// struct's fields. The two margin methods are opposites: margin_most takes the lowest loaded cost
// first, margin_least the highest.
const std::vector<LotPickMethod> LOT_PICK_METHODS = {
    {"fifo", "Oldest first", "First in, first out (FIFO)",
     Value("The oldest stock first, by manufacture date (or date received if there's none).")},
    {"fefo", "Soonest to expire first", "First expired, first out (FEFO)",
     Value("The lot that expires soonest first, by expiration date. Useful when lots have different shelf "
           "lives.")},
    {"lifo", "Newest first", "Last in, first out (LIFO)", Value("The newest stock first.")},
    {"margin_most", "Most margin", "Lowest cost first",
     wording::later("The lot that cost least per vial (loaded cost) first, so each sale makes the most.")},
    {"margin_least", "Least margin", "Highest cost first",
     wording::later("The lot that cost most per vial first, to sell through expensive stock while prices "
                    "hold.")},
    {"manual", "Manual", "No automatic choice", Value("New lines start with no lot; you pick one every time.")},
};

// The second entry must stay the same text as the TESTING constant in the header, which code can
// compare product types against.
const Words PRODUCT_TYPES = {"Vial", "Testing service"};
const Words COA_FLAG_STATUSES = {"Clean", "Query Raised", "Unresolved"};
// The key doubles as a column prefix: "heavy_metals" stands for heavy_metals_value and
// heavy_metals_result. Changing a key therefore means changing the columns as well.
const std::vector<CoaTest> COA_TESTS = {
    {"endotoxin", "Endotoxin", "< 0.5 EU/mg"},
    {"identity", "Identity", "Conforms (MS)"},
    {"sterility", "Sterility", "No growth (USP <71>)"},
    {"heavy_metals", "Heavy metals", "< 10 ppm"},
};
const Words COA_RESULTS = {"Pass", "Fail", "Not tested"};
const Words COA_DOC_TYPES = {"COA", "Retest", "Lab correspondence", "Other"};
const Labels CUSTOM_COA_FIELDS = {
    {"coa_batch", "Batch"}, {"coa_sample", "Sample"}, {"coa_manufacturer", "Manufacturer"}, {"coa_client", "Client"}};

// There is no status for an order that is sent but not delivered; whether it has shipped is read
// from ship_date, as NOT_SHIPPED does.
const Words ORDER_STATUSES = {"Pending", "Delivered", "Cancelled", "Refunded"};
const Words CUSTOMER_TYPES = {"Individual", "Distributor", "B2B", "Friend", "Internal"};
const Words CUSTOMER_STATUSES = {"Active", "Inactive", "Blocked"};
const Words AFFILIATE_STATUSES = {"Active", "Inactive"};
const std::vector<MessagingApp> MESSAGING_APPS = {
    {"whatsapp", "WhatsApp", "+1 555 123 4567"},
    {"discord", "Discord", "username"},
    {"telegram", "Telegram", "@username"},
};
const Words RUO_METHODS = {"Signed form", "Website checkbox", "Order form (e.g. JotForm)", "Email", "Other"};
const Labels DISCOUNT_TYPES = {{"percent", "% off products"}, {"amount", "$ off the order"}, {"none", "No discount"}};
const std::vector<std::pair<std::string, Value>> COMMISSION_TYPES = {
    {"percent", Value("% of sales")},
    {"per_vial", wording::later("$ per vial")},
};

// "Store credit" has to match the STORE_CREDIT constant letter for letter.
const Words PAYMENT_METHODS = {"Zelle", "Venmo", "Cash App",   "PayPal", "Apple Pay",    "Google Pay", "Card",
                               "Cash",  "Check", "Wire / ACH", "Crypto", "Store credit", "Other"};
// Also the source of EXPENSE_CATEGORIES, so the order here is the order of the choices. Categories
// may share a tax line, as Supplies and Shipping supplies do. The expenses table has a stored
// category check of its own, so a category added here must be admitted there too.
const Labels EXPENSE_TAX_LINES = {
    {"Testing/Lab", "27a Other expenses (lab testing)"},
    {"Web/Software", "18 Office expense (or 27a Other)"},
    {"Supplies", "22 Supplies"},
    {"Payment Processing", "10 Commissions and fees"},
    {"Marketing", "8 Advertising"},
    {"Shipping supplies", "22 Supplies"},
    {"Office", "18 Office expense"},
    {"Bank fees", "27a Other expenses"},
    {"Professional fees", "17 Legal and professional services"},
    {"Contract labor", "11 Contract labor"},
    {"Insurance", "15 Insurance"},
    {"Rent/Storage", "20b Rent: other business property"},
    {"Phone/Internet", "25 Utilities"},
    {"Taxes & licenses", "23 Taxes and licenses"},
    {"Travel", "24a Travel"},
    {"Meals", "24b Meals (often only half counts)"},
    {"Equipment", "13 Depreciation or section 179 (ask your accountant)"},
    {"Other", "27a Other expenses"},
};
// Copies the category names out of EXPENSE_TAX_LINES while the program loads, so no category can
// lack a tax line. It must stay below that list: within one file, constants are built in the order
// written, and above it this would read a list not yet built.
const Words EXPENSE_CATEGORIES = [] {
  Words w;
  for (const auto& [category, line] : EXPENSE_TAX_LINES) w.push_back(category);
  return w;
}();
// The successor must be a current category in EXPENSE_TAX_LINES, and the retired name must stay
// out of that list or it would be offered again.
const Labels EXPENSE_CATEGORY_MERGED = {{"Software/Subscriptions", "Web/Software"}};
const Words RECEIPT_DOC_TYPES = {"Invoice", "Receipt", "Credit note", "Quote", "Other"};

const Words CARRIERS = {"USPS", "UPS", "FedEx", "DHL"};
const Words CLAIM_STATUSES = {"Filed", "Approved", "Paid", "Denied"};
const Words RESHIP_REASONS = {"Lost in transit",           "Damaged in transit", "Wrong item sent",
                              "Item missing from package", "Returned to sender", "Other"};

// The keys are what gets stored, and DEFAULT_THEME must be one of them. "auto" is a key like the
// others; nothing here turns it into light or dark.
const std::vector<Theme> THEMES = {
    {"brand", "Kestrum", "The logo's colors: navy sidebar, teal accent, clean white pages. The default."},
    {"light", "Light", "Charcoal sidebar with a blue accent."},
    {"dark", "Dark", "Dark panels, easier on the eyes at night."},
    {"varnel", "Varnel", "Teal and navy, calm and crisp."},
    {"midnight", "Midnight", "Varnel teal on deep navy, for low light."},
    {"graphite", "Graphite", "White sidebar and graphite ink. Color is kept for status."},
    {"auto", "Auto", "Light, or Dark when the device is set to dark mode. Each phone and PC follows its own setting."},
};
// Light, dark and auto have no entry and so print in PRINT_ACCENT_FALLBACK. A new theme does the
// same until it gets a line here.
const Labels PRINT_ACCENT = {
    {"varnel", "#097867"}, {"midnight", "#097867"}, {"graphite", "#2a2f36"}, {"brand", "#0b726d"}};

// A stored value that is not text, such as null or a number, skips the scan and gives the default.
// Stored "dark" returns "dark", while "Dark" matches no key and returns "brand".
std::string theme_of(const Value& stored) {
  if (stored.is_text())
    for (const auto& t : THEMES)
      if (t.key == stored.text()) return t.key;
  return DEFAULT_THEME;
}

// Takes any string without checking that it is a theme: "midnight" gives "#097867", while "dark"
// or an unknown key gives "#0d6efd".
std::string print_accent(const std::string& theme) {
  for (const auto& [key, colour] : PRINT_ACCENT)
    if (key == theme) return colour;
  return PRINT_ACCENT_FALLBACK;
}

// Fields run code, name, sales threshold in whole dollars, order count, and how the two combine.
// New York's "and" asks for both 500,000 in sales and 100 orders; Georgia's "or" is met by 100,000
// or 200 orders. Where the order count is empty, the rule has nothing to combine and "or" is just
// a filler. Delaware, Montana, New Hampshire and Oregon have neither threshold, so test a
// threshold before reading it.
const std::vector<StateTax> STATE_TAX = {
    {"AL", "Alabama", 250000, std::nullopt, "or"},
    {"AK", "Alaska", 100000, std::nullopt, "or"},
    {"AZ", "Arizona", 100000, std::nullopt, "or"},
    {"AR", "Arkansas", 100000, 200, "or"},
    {"CA", "California", 500000, std::nullopt, "or"},
    {"CO", "Colorado", 100000, std::nullopt, "or"},
    {"CT", "Connecticut", 100000, 200, "and"},
    {"DE", "Delaware", std::nullopt, std::nullopt, "or"},
    {"DC", "District of Columbia", 100000, 200, "or"},
    {"FL", "Florida", 100000, std::nullopt, "or"},
    {"GA", "Georgia", 100000, 200, "or"},
    {"HI", "Hawaii", 100000, 200, "or"},
    {"ID", "Idaho", 100000, std::nullopt, "or"},
    {"IL", "Illinois", 100000, std::nullopt, "or"},
    {"IN", "Indiana", 100000, std::nullopt, "or"},
    {"IA", "Iowa", 100000, std::nullopt, "or"},
    {"KS", "Kansas", 100000, std::nullopt, "or"},
    {"KY", "Kentucky", 100000, 200, "or"},
    {"LA", "Louisiana", 100000, std::nullopt, "or"},
    {"ME", "Maine", 100000, std::nullopt, "or"},
    {"MD", "Maryland", 100000, 200, "or"},
    {"MA", "Massachusetts", 100000, std::nullopt, "or"},
    {"MI", "Michigan", 100000, 200, "or"},
    {"MN", "Minnesota", 100000, 200, "or"},
    {"MS", "Mississippi", 250000, std::nullopt, "or"},
    {"MO", "Missouri", 100000, std::nullopt, "or"},
    {"MT", "Montana", std::nullopt, std::nullopt, "or"},
    {"NE", "Nebraska", 100000, 200, "or"},
    {"NV", "Nevada", 100000, 200, "or"},
    {"NH", "New Hampshire", std::nullopt, std::nullopt, "or"},
    {"NJ", "New Jersey", 100000, 200, "or"},
    {"NM", "New Mexico", 100000, std::nullopt, "or"},
    {"NY", "New York", 500000, 100, "and"},
    {"NC", "North Carolina", 100000, std::nullopt, "or"},
    {"ND", "North Dakota", 100000, std::nullopt, "or"},
    {"OH", "Ohio", 100000, 200, "or"},
    {"OK", "Oklahoma", 100000, std::nullopt, "or"},
    {"OR", "Oregon", std::nullopt, std::nullopt, "or"},
    {"PA", "Pennsylvania", 100000, std::nullopt, "or"},
    {"RI", "Rhode Island", 100000, 200, "or"},
    {"SC", "South Carolina", 100000, std::nullopt, "or"},
    {"SD", "South Dakota", 100000, std::nullopt, "or"},
    {"TN", "Tennessee", 100000, std::nullopt, "or"},
    {"TX", "Texas", 500000, std::nullopt, "or"},
    {"UT", "Utah", 100000, std::nullopt, "or"},
    {"VT", "Vermont", 100000, 200, "or"},
    {"VA", "Virginia", 100000, 200, "or"},
    {"WA", "Washington", 100000, std::nullopt, "or"},
    {"WV", "West Virginia", 100000, 200, "or"},
    {"WI", "Wisconsin", 100000, std::nullopt, "or"},
    {"WY", "Wyoming", 100000, std::nullopt, "or"},
};
// Alaska needs the note because it has a threshold in STATE_TAX although it levies no statewide
// tax.
const Labels STATE_TAX_NOTES = {
    {"AK",
     "No statewide tax. This is the threshold for local sales taxes, collected through the Alaska Remote Seller "
     "Sales Tax Commission."}};

// Matches the upper-case code exactly, so "NY" is found and "ny" gives nullptr, which callers must
// check for. A null result means an unknown code, not a state without sales tax: "OR" returns an
// entry whose thresholds are empty. The pointer leads into STATE_TAX itself, so it stays good
// while the program runs and must not be deleted.
const StateTax* state_tax(const std::string& code) {
  for (const auto& s : STATE_TAX)
    if (s.code == code) return &s;
  return nullptr;
}

// The second text is the name of a table or view in the database, so renaming one there means
// changing it here as well. Moving a line moves its tab in the export.
const Labels EXPORT_TABLES = {
    {"Product Catalog", "v_sku"},
    {"Inventory (Lots)", "v_lot"},
    {"Customers", "v_customer"},
    {"Vendors", "v_vendor"},
    {"Orders", "v_order"},
    {"Order Lines", "v_order_line_full"},
    {"QC & Write-Offs", "v_qc"},
    {"Expenses", "expenses"},
    {"Movement Log", "v_movement"},
    {"COA Library", "v_coa"},
    {"COA Documents", "v_coa_file"},
    {"Receipts & Invoices", "receipts"},
    {"Payments", "v_payment"},
    {"Refunds", "v_refund"},
    {"Returned Vials", "v_returned_item"},
    {"Store Credit", "store_credit"},
    {"Money Changes", "money_history"},
    {"Supplier Orders", "v_supplier_order"},
    {"Supplier Order Lines", "v_supplier_order_line"},
    {"Supplier Claims", "v_supplier_claim"},
    {"Promo Codes", "v_promo_code"},
    {"Affiliates", "v_affiliate"},
    {"Commission Payouts", "commission_payouts"},
    {"Balance Sheet Entries", "money_entries"},
    {"Price Lists", "price_lists"},
    {"Price List Prices", "price_list_items"},
    {"Research-Use Agreements", "ruo_agreements"},
    {"Sales People", "sales_people"},
    {"Stock Moves", "stock_moves"},
    {"Sales People's Payments", "sales_payments"},
    {"Sales People's Own Sales", "own_sales"},
    {"Own Sale Lines", "own_sale_lines"},
    {"Incoming Shipments", "inbound_shipments"},
    {"Incoming Shipment Lines", "inbound_lines"},
    {"Recall Notices", "recall_notices"},
};

}  // namespace kr::vocab
