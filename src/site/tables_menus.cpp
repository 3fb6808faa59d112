// Menus, phone tabs, the More page, feature switches, search groups, Help's
// quick answers and the crawlers the robots answer names.
#include "site/tables.h"
#include "web/app.h"

#ifndef KR_DOWNLOAD_PAGE
// Used when the build defines no value of its own. It is a phrase, not an address, because
// HELP_FAQ_MAC places it in the middle of a sentence: "download it again from the Kestrum download
// page". A build's own value must be a string that reads well there too.
#define KR_DOWNLOAD_PAGE "the Kestrum download page"
#endif

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

// A const at namespace scope is normally private to its file; the extern declaration in
// site/tables.h, included above, is what lets other files link to this one. Dropping that include
// would break them at link time.
const char* const DOWNLOAD_PAGE = KR_DOWNLOAD_PAGE;

// The keys tie this table to PHONE_TAB_PAGES. "more" has no row there, as phone_tab_of returns it
// for whatever the other tabs do not claim. Each of the other tabs lists its own endpoint among
// its pages, so opening a tab lights it.
const std::vector<PhoneTab>& PHONE_TABS() {
  static const std::vector<PhoneTab> t{
      {"home", "Home", "dashboard", "ic-home"},
      {"orders", "Orders", "orders", "ic-cart"},
      {"shipping", "Shipping", "shipping_page", "ic-truck"},
      {"stock", "Inventory", "inventory", "ic-box"},
      {"more", "More", "more_page", "ic-grid"},
  };
  return t;
}

// An endpoint belongs in one set only, because phone_tab_of stops at the first tab that has it. A
// new page left out of this table lights "more". Note that order_pack lights the shipping tab,
// although the other order pages light "orders".
const Table<std::set<std::string>>& PHONE_TAB_PAGES() {
  static const Table<std::set<std::string>> t{
      {"home", {"dashboard", "welcome"}},
      {"orders", {"order_detail", "order_reship", "order_steps", "orders", "order_steps_start"}},
      {"shipping", {"shipping_page", "shipping_import", "order_pack"}},
      {"stock",
       {"supplier_order_detail", "qc", "lot_detail", "receiving", "supplier_orders", "coa_documents", "lot_edit",
        "coa_add", "vendors", "lot_form", "coa_document_read", "inventory", "lot_new", "movements", "coa", "low_stock",
        "supplier_order_new"}},
  };
  return t;
}

std::string phone_tab_of(std::string_view endpoint) {
  // Tabs are tried in table order: "lot_edit" is missing from home, orders and shipping, then
  // found under "stock", while "customers" is in no set and ends as "more". The endpoint is copied
  // into a std::string because a plain std::set<std::string> cannot be searched with a
  // string_view.
  for (const auto& [tab, pages] : PHONE_TAB_PAGES())
    if (pages.count(std::string(endpoint))) return tab;
  return "more";
}

namespace {

// Takes the address arguments last so that most rows can leave them out, then puts them second,
// where MoreEntry has them.
MoreEntry entry(const char* endpoint, const char* title, const char* subtitle, Map args = {}) {
  return MoreEntry{endpoint, std::move(args), title, subtitle};
}

}  // namespace

// Groups and entries stand in display order. The endpoint also links an entry to the other tables:
// "price_lists_page" needs edit_catalog through MENU_NEEDS and goes away with the "wholesale"
// switch through FEATURE_PAGES, so a new entry may need a row in each. "Insurance claims" opens
// the same page as the phone's Shipping tab, but its "_anchor" leads to the claims part.
const std::vector<MoreGroup>& MORE_GROUPS() {
  static const std::vector<MoreGroup> t{
      {"Customers & Selling",
       {
           entry("customers", "Customers", "Balances, history, contact details and agreements"),
           entry("catalog", "Catalog", "Products, prices and stock"),
           entry("price_lists_page", "Price lists", "Set prices and discounts for customers"),
           entry("promo_codes_page", "Promo codes & affiliates", "Codes, commission and payouts"),
           entry("sales_by_state", "Sales by state", "Sales and tax thresholds by state"),
           entry("sales_tax_page", "Sales tax", "What each state's sales-tax return asks for"),
           entry("woo_page", "WooCommerce orders", "Store orders brought in, and any waiting"),
           entry("ezformz_page", "EZFormz orders", "Form orders brought in, and any waiting"),
       }},
      {"Inventory & Purchasing",
       {
           entry("low_stock", "Low stock", "Products at or below their reorder point"),
           entry("supplier_orders", "Supplier orders", "Ordered, due and received"),
           entry("receiving", "Receiving", "Book in stock that has arrived"),
           entry("coa", "COA results", "Test results for each lot"),
           entry("coa_documents", "COA files", "Every stored COA file"),
           entry("qc", "QC & write-offs", "Testing, owner's use and losses"),
           entry("movements", "Movement log", "Every stock change"),
           entry("vendors", "Vendors", "Suppliers and CDMOs"),
       }},
      {"Money & Checks",
       {
           entry("payments_page", "Payments", "Money received, with proof"),
           entry("pnl_page", "Profit & loss", "Revenue, costs and profit"),
           entry("expenses", "Expenses", "Running costs by category"),
           entry("receipts", "Receipts & invoices", "Stored bills and receipts"),
           entry("what_if", "What-if pricing", "Value your stock at a discount"),
           entry("exceptions_page", "Exceptions", "Things that need a look"),
       }},
      {"Shipping",
       {
           entry("shipping_page", "Insurance claims", "Lost and damaged shipments", Map{{"_anchor", "claims"}}),
           entry("shipping_import", "Import tracking file", "Tracking numbers from a label service's file"),
       }},
      {"Varnel",
       {
           entry("export_page", "Import & Export", "Spreadsheets in and out"),
           entry("reconciliation", "Reconciliation", "Imported figures checked"),
           entry("backups_page", "Backups", "Snapshots and full backups"),
           entry("settings_page", "Settings", "Company, look, tax, email, users and more"),
           entry("help_page", "Help", "How each part of the app works"),
       }},
  };
  return t;
}

// Each endpoint matches an entry of MORE_GROUPS, and the capability is the one needed to make
// changes. Without edit_orders, for example, Customers is described by this note; its usual
// subtitle also promises balances.
const std::vector<ViewOnlyNote>& MORE_VIEW_ONLY() {
  static const std::vector<ViewOnlyNote> t{
      {"customers", "edit_orders", "Contact details, addresses and order history"},
      {"catalog", "edit_catalog", "Products, prices and stock"},
      {"coa", "edit_inventory", "Test results for each lot (to view)"},
      {"coa_documents", "edit_inventory", "Every stored COA file (to view)"},
  };
  return t;
}

// The words in a row are alternatives, not a sum: "sales_by_state" appears for a person with
// view_money or with edit_catalog. An endpoint without a row, such as "customers", adds no
// condition of its own. The feature switches are a separate test, so "sales_by_state" also depends
// on "reports".
const Table<Words>& MENU_NEEDS() {
  static const Table<Words> t{
      {"price_lists_page", {"edit_catalog"}},
      {"promo_codes_page", {"edit_catalog"}},
      {"sales_people_page", {"edit_inventory"}},
      {"sales_by_state", {"view_money", "edit_catalog"}},
      {"pnl_page", {"view_money"}},
      {"balance_sheet_page", {"view_money"}},
      {"low_stock", {"receive", "edit_inventory"}},
      {"supplier_orders", {"receive", "edit_inventory"}},
      {"receiving", {"receive", "edit_inventory"}},
      {"vendors", {"view_money", "receive", "edit_inventory"}},
      {"qc", {"view_money", "edit_inventory"}},
      {"movements", {"view_money", "receive", "edit_inventory"}},
      {"payments_page", {"edit_orders", "view_money"}},
      {"expenses", {"view_money", "edit_inventory"}},
      {"receipts", {"view_money", "edit_inventory"}},
      {"what_if", {"view_money"}},
      {"exceptions_page", {"edit_orders", "view_money", "edit_inventory"}},
      {"shipping_page", {"ship"}},
      {"shipping_import", {"ship"}},
      {"export_page", {"export", "admin"}},
      {"reconciliation", {"view_money", "admin"}},
      {"backups_page", {"backup"}},
      {"settings_page", {"admin"}},
      {"woo_page", {"edit_orders"}},
      {"ezformz_page", {"edit_orders"}},
  };
  return t;
}

// The sets hold more than menu entries: "sales_tax_csv" and "balance_entry_delete" have no place
// on the More page, yet they belong to "reports" just as "sales_tax_page" does. A new endpoint of
// a switched feature has to be added here, or it stays reachable with the switch off. "research"
// is a known switch that hides no page, so its set is empty.
const Table<std::set<std::string>>& FEATURE_PAGES() {
  static const Table<std::set<std::string>> t{
      {"wholesale", {"price_list_detail", "price_lists_page"}},
      {"codes", {"affiliate_new", "affiliate_detail", "promo_codes_page", "code_form"}},
      {"research", {}},
      {"reports",
       {"receipt_edit", "pnl_close_books", "state_tax_edit", "expenses", "sales_by_state", "what_if", "receipts",
        "balance_entry_add", "balance_entry_delete", "pnl_page", "inventory_on_csv", "balance_sheet_page",
        "sales_tax_csv", "pnl_year_end", "sales_tax_page"}},
  };
  return t;
}

// Turns FEATURE_PAGES round once, on first use, so that a page's switch is found directly:
// "pnl_page" gives "reports". An endpoint with no entry belongs to no feature, and as the map is
// const, callers need find or count, not the square brackets.
const std::map<std::string, std::string>& PAGE_FEATURE() {
  static const std::map<std::string, std::string> t = [] {
    std::map<std::string, std::string> m;
    // emplace keeps an entry that already exists, so an endpoint listed under two features would
    // belong to the earlier one only. No endpoint is listed twice at present, and "research" adds
    // nothing.
    for (const auto& [feature, pages] : FEATURE_PAGES())
      for (const auto& endpoint : pages) m.emplace(endpoint, feature);
    return m;
  }();
  return t;
}

// The key and the endpoint are different names: the "lots" tab opens "inventory" and the
// "supplier" tab opens "supplier_orders".
const std::vector<Tab>& INVENTORY_TABS() {
  static const std::vector<Tab> t{
      {"lots", "Lots", "inventory"},
      {"low_stock", "Low Stock", "low_stock"},
      {"supplier", "Supplier Orders", "supplier_orders"},
      {"receiving", "Receiving", "receiving"},
  };
  return t;
}

const Labels& ORDER_STEPS() {
  static const Labels t{{"customer", "Customer"}, {"items", "Items"}, {"details", "Details"}, {"review", "Review"}};
  return t;
}

// The key is an optional string, so this is not a Table and the lookup template does not fit it; a
// reader has to compare the optional itself, with the empty one standing for documents. The types
// are matched as spelled, which is why "SKU" is the key of the group headed "Products".
const std::vector<std::pair<std::optional<std::string>, std::string>>& SEARCH_GROUPS() {
  static const std::vector<std::pair<std::optional<std::string>, std::string>> t{
      {"Order", "Orders"},           {"Customer", "Customers"},   {"Lot", "Lots"},
      {"SKU", "Products"},           {std::nullopt, "Documents"}, {"Vendor", "Vendors"},
      {"Promo code", "Promo codes"}, {"Affiliate", "Affiliates"}, {"Price list", "Price lists"},
  };
  return t;
}

// The questions double as the keys of HELP_FAQ_MAC, so rewording one here means changing it there
// as well. The first answer takes the tab's name from VERSION_TAB_LABEL, so the directions follow
// a renamed tab; it starts from a std::string because two plain character pointers cannot be
// added.
const Labels& HELP_FAQ() {
  static const Labels t{
      {"Something isn't working. What should I send support?",
       std::string("Make a support bundle: Settings \u2192 ") + VERSION_TAB_LABEL +
           " \u2192 Support bundle. It holds the version, the computer, a database check and the end of the log, "
           "and nothing private (no orders, customers, prices or passwords). You can read all of it before "
           "downloading it."},
      {"Who changed this price (or payment)?",
       "Open Money changes at the bottom of the order, lot or product: every money change made in the app is "
       "there, old and new, with who. Settings \u2192 Audit Log \u2192 Money changes lists them all."},
      {"A lot shows below zero, or a number looks wrong",
       "Open Exceptions first. Most mistakes (a lot sold below zero, a line with no price) are listed there with "
       "a link to fix them."},
      {"Why does an order say Shipped when I never picked that?",
       "An order counts as Shipped once it has a date sent (Mark as shipped, or picking Shipped in its status). "
       "Delivered is the last step."},
      {"How do I bring in my records from another app or spreadsheet?",
       "Import & Export \u2192 Update from spreadsheet: download the editable workbook (or the blank template), "
       "fill it in, and upload it. You see every change before it's saved, and a backup is taken first."},
      {"How do I undo a mistake?",
       "Backups keeps a snapshot each time the app opens. Restoring one undoes everything entered since; the data "
       "before is kept as a pre-restore snapshot."},
      {"I forgot the owner password",
       "Close the app, make a text file named RESET-SIGN-IN.txt in the data folder with the new password on line "
       "1, then open the app."},
      {"The app won't open a second time",
       "It may still be running in the background; opening it again brings it to the front. To stop it fully: "
       "Settings \u2192 Phones and Other PCs \u2192 Stop Kestrum."},
      {"Windows blocked the program",
       "New copies aren't code-signed yet, so Windows can be cautious. Don't change your security settings; get "
       "a fresh copy and try again."},
      {"Where is my data, and how do I move to another PC?",
       "In the data folder next to the program. Copy the whole folder to the new PC, and use the app on one PC at "
       "a time."},
  };
  return t;
}

// Each key must equal a HELP_FAQ question letter for letter: lookup compares exactly, and a miss
// gives null, which leaves a Mac user with the general answer. The first row keeps its question
// and replaces only the answer; the other two replace both. Questions without a row read the same
// on every system.
const Table<MacAnswer>& HELP_FAQ_MAC() {
  static const Table<MacAnswer> t{
      {"The app won't open a second time",
       {std::nullopt,
        "It may still be running in the background; clicking its Dock icon brings it to the front. To stop it "
        "fully: Settings \u2192 Phones and Other Computers \u2192 Stop Kestrum, or Cmd+Q."}},
      {"Windows blocked the program",
       {"Your Mac asks whether to open the app",
        std::string("That's macOS checking an app downloaded from the Internet, the first time (and after each "
                    "new version): click Open. Kestrum is signed by its maker and checked by Apple (Help \u2192 On "
                    "a Mac). If your Mac says it can't be opened at all, download it again from ") +
            DOWNLOAD_PAGE + "; don't change your security settings."}},
      {"Where is my data, and how do I move to another PC?",
       {"Where is my data, and how do I move to another Mac?",
        "In ~/Library/Application Support/Kestrum (Help \u2192 On a Mac). Save a full backup, then restore it on "
        "the new Mac in Backups; type the email password and store keys again there. Use the app on one computer "
        "at a time."}},
  };
  return t;
}

// A robots answer is a request that crawlers choose to honour, so this list does not control
// access. Some names, such as Google-Extended and Applebot-Extended, are tokens that crawlers look
// for in the robots rules and not the names they send with a request, so matching this list
// against request headers would miss them.
const Words& AI_CRAWLERS() {
  static const Words t{
      "GPTBot",
      "ChatGPT-User",
      "OAI-SearchBot",
      "ClaudeBot",
      "Claude-User",
      "Claude-SearchBot",
      "anthropic-ai",
      "CCBot",
      "Google-Extended",
      "GoogleOther",
      "Applebot-Extended",
      "Bytespider",
      "Meta-ExternalAgent",
      "FacebookBot",
      "PerplexityBot",
      "Perplexity-User",
      "cohere-ai",
      "Diffbot",
      "Amazonbot",
      "YouBot",
      "Timpibot",
      "omgili",
      "ImagesiftBot",
      "DuckAssistBot",
      "MistralAI-User",
  };
  return t;
}

}  // namespace kr::site
