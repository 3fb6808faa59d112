// List columns, list views and phone card fields.
#include "site/tables.h"
#include "wording/wording.h"

namespace kr::site {

namespace {

// One-letter forms keep each table row on one line; the third state, nomoney, is spelled out where
// a row uses it.
constexpr Shown Y = Shown::yes;
constexpr Shown N = Shown::no;
const std::optional<std::string> ANY;
// SALES and MONEY may be built during static initialisation. A table first used from another
// file's static initialiser could copy them before they exist and keep the bad copy for good,
// which is the reason for the header's rule against that.
const std::optional<std::string> SALES = "view_sales";
const std::optional<std::string> MONEY = "view_money";

// A row that names no capability gets ANY, the empty optional, and is offered to everyone. Leaving
// the last argument off a money column therefore opens it to all, so each new figure needs a
// deliberate choice between SALES and MONEY.
Column col(const char* key, Value label, Shown shown, std::optional<std::string> needs = ANY) {
  return Column{key, std::move(label), shown, std::move(needs)};
}

}  // namespace

// The keys here are repeated as plain strings in inventory_detailed, the pair tables and
// FINANCE_COLUMNS. Nothing checks them at compile time, so a renamed key has to be changed in all
// of those places.
const Columns& INVENTORY_COLUMNS() {
  static const Columns t{
      col("product", "Product", Y),
      col("cdmo", "CDMO", Y),
      col("mfg", "Mfg date", N),
      col("expiry", "Expires", N),
      col("received", "Received", N),
      col("on_hand", "On hand", Y),
      col("reserved", "Reserved", N),
      col("available", "Available", Y),
      col("sold", "Sold", N),
      col("loaded_cost", "Loaded cost", Y, MONEY),
      col("value", "Value", N, MONEY),
      col("sell_through", "Sell-through", Y),
      col("coa", "COA status", N),
      col("reorder_pt", "Reorder pt", N),
      col("reorder", "Reorder status", N),
      col("status", "Status", Y),
  };
  return t;
}

// What the customer is charged and pays needs view_sales, while cost, profit and margin need
// view_money. Someone with only view_sales is offered Total and Balance due but not COGS.
const Columns& ORDER_COLUMNS() {
  static const Columns t{
      col("date", "Date", Y),
      col("customer", "Customer", Y),
      col("status", "Status", Y),
      col("lines", "Lines", N),
      col("vials", wording::later("Vials"), Y),
      col("subtotal", "Subtotal", N, SALES),
      col("code", "Code", N),
      col("discount", "Discount", N, SALES),
      col("ship", "Ship", N, SALES),
      col("tax", "Tax", N, SALES),
      col("total", "Total", Y, SALES),
      col("paid", "Paid", Y, SALES),
      col("balance", "Balance due", Y, SALES),
      col("invoice", "Invoice #", N),
      col("due", "Due date", N),
      col("cogs", "COGS", N, MONEY),
      col("profit", "Gross profit", Y, MONEY),
      col("margin", "Margin", Y, MONEY),
  };
  return t;
}

// A key means something only together with its page: "reorder" is the reorder point here, but the
// reorder status in INVENTORY_COLUMNS, where the point is "reorder_pt".
const Columns& CATALOG_COLUMNS() {
  static const Columns t{
      col("product", "Product", Y),
      col("compound", "Compound", N),
      col("strength", "Strength", N),
      col("cdmo", "Default CDMO", N),
      col("reorder", "Reorder pt", Y),
      col("price", "Retail price", Y, SALES),
      col("lots", "Lots", Y),
      col("on_hand", "On hand", Y),
      col("value", "Inv value", Y, MONEY),
      col("sold", "Sold", Y),
      col("revenue", "Revenue", Y, SALES),
      col("cogs", "COGS", Y, MONEY),
      col("profit", "Gross profit", Y, MONEY),
      col("margin", "Margin", Y, MONEY),
      col("stock", "Stock", Y),
  };
  return t;
}

// This is the Compact set. customers_detailed holds the same keys in another order, with "orders"
// labelled differently and "first_order" ticked, so a column added to one usually belongs in the
// other too.
const Columns& CUSTOMER_COLUMNS() {
  static const Columns t{
      col("status", "Status", Y),
      col("owes", "Balance due", Y, SALES),
      col("last_order", "Last order", Y),
      col("first_order", "First order", N),
      col("orders", "Lifetime orders", Y),
      col("revenue", "Lifetime paid", Y, SALES),
      col("type", "Type", Y),
      col("email", "Email", N),
      col("phone", "Phone", N),
      col("place", "City / state", N),
      col("price_list", "Price list", N),
      col("tax_exempt", "Tax exempt", N),
      col("ruo", "Research-use", Y, "ruo"),
  };
  return t;
}

// No row here names a capability, so every COA column is offered to whoever can see the list.
const Columns& COA_COLUMNS() {
  static const Columns t{
      col("product", "Product", Y),
      col("cdmo", "CDMO", N),
      col("cdmo_lot", "CDMO lot #", N),
      col("documents", "Documents", Y),
      col("coa_ref", "COA reference", N),
      col("coa_date", "COA date", Y),
      col("purity", "Purity", Y),
      col("net_content", "Net content", Y),
      col("tests", "Tests", Y),
      col("reviewed", "Reviewed by", N),
      col("lot_status", "Lot status", Y),
      col("flag", "Query with lab", Y),
      col("log", "Reconciliation log", N),
  };
  return t;
}

// The table stores the addresses of the function-local statics. Those live until the program ends,
// so the pointers stay good, and building this table builds all five column tables as well.
const Table<const Columns*>& LIST_COLUMNS() {
  static const Table<const Columns*> t{
      {"inventory", &INVENTORY_COLUMNS()}, {"orders", &ORDER_COLUMNS()}, {"catalog", &CATALOG_COLUMNS()},
      {"customers", &CUSTOMER_COLUMNS()},  {"coa", &COA_COLUMNS()},
  };
  return t;
}

namespace {

// Kept as a full table, not derived from CUSTOMER_COLUMNS as the inventory's is, because the order
// and a label differ and not just the ticks.
const Columns& customers_detailed() {
  static const Columns t{
      col("type", "Type", Y),
      col("status", "Status", Y),
      col("orders", "Orders", Y),
      col("first_order", "First order", Y),
      col("last_order", "Last order", Y),
      col("revenue", "Lifetime paid", Y, SALES),
      col("owes", "Balance due", Y, SALES),
      col("ruo", "Research-use", Y, "ruo"),
      col("email", "Email", N),
      col("phone", "Phone", N),
      col("place", "City / state", N),
      col("price_list", "Price list", N),
      col("tax_exempt", "Tax exempt", N),
  };
  return t;
}

// The inventory's Detailed view ticks the dates and figures a wide screen
// has room for.
const Columns& inventory_detailed() {
  // The lambda runs once, on first use, and its result becomes the static; later calls return the
  // same table.
  static const Columns t = [] {
    static const std::set<std::string> more{"expiry", "sold", "value", "coa"};
    // Works on a copy, so the Compact view keeps its own ticks. Order, labels and capabilities
    // carry over: "value" is ticked here but still needs view_money.
    Columns out = INVENTORY_COLUMNS();
    // A key in `more` that matches no column is passed over silently, so a misspelling shows only
    // as a column left unticked.
    for (auto& c : out)
      if (more.count(c.key)) c.shown = Shown::yes;
    return out;
  }();
  return t;
}

}  // namespace

const Table<const Columns*>& LIST_COLUMNS_DETAILED() {
  static const Table<const Columns*> t{{"customers", &customers_detailed()}, {"inventory", &inventory_detailed()}};
  return t;
}

// Any view other than "detailed", even an unknown word, gets the Compact columns. For example,
// "customers" in "detailed" finds its own table; "orders" in "detailed" misses there and falls
// through to ORDER_COLUMNS; a page in neither table gives null, which the caller must check.
const Columns* columns_for(std::string_view page, std::string_view view) {
  if (view == "detailed") {
    if (auto* own = lookup(LIST_COLUMNS_DETAILED(), page)) return *own;
  }
  auto* cols = lookup(LIST_COLUMNS(), page);
  // lookup returns a pointer to the stored pointer, so one dereference yields the column table
  // itself.
  return cols ? *cols : nullptr;
}

// columns_for compares with the literal "detailed", so changing that key here alone would send the
// Detailed view to the Compact columns.
const std::vector<ListView>& LIST_VIEWS() {
  static const std::vector<ListView> t{
      {"detailed", "Detailed", "One value per column: every figure has its own column."},
      {"compact", "Compact",
       "Related values share a cell, one beneath the other (product with its SKU, order with its date, profit "
       "with its margin), so more fits on screen."},
  };
  return t;
}

// Builds a new list on each call, in the order of LIST_VIEWS, with every view as a tuple read by
// position: key, label, explanation.
Value list_views_value() {
  List out;
  for (const auto& v : LIST_VIEWS()) out.push_back(Value::tuple({v.key, v.label, v.explanation}));
  return Value(std::move(out));
}

// In each pair the first key is the cell that stays and the second is the value placed with it, so
// {"profit", "margin"} puts the margin in the profit cell. Customers and coa have no row, and
// lookup gives null for them.
const Table<ColumnPairs>& COMPACT_PAIRS() {
  static const Table<ColumnPairs> t{
      {"orders", {{"_id", "date"}, {"profit", "margin"}}},
      {"catalog", {{"_id", "product"}, {"stock", "reorder"}, {"profit", "margin"}}},
      {"inventory", {{"_id", "expiry"}, {"available", "on_hand"}}},
  };
  return t;
}

// Orders have no row, so their date and margin are not paired in this view. The catalog keeps two
// of its Compact pairs but not the one that joins the product to the identifier; the inventory's
// pairs are the same in both views.
const Table<ColumnPairs>& DETAILED_PAIRS() {
  static const Table<ColumnPairs> t{
      {"inventory", {{"_id", "expiry"}, {"available", "on_hand"}}},
      {"catalog", {{"stock", "reorder"}, {"profit", "margin"}}},
  };
  return t;
}

const Table<Words>& COMPACT_FIRST() {
  static const Table<Words> t{{"catalog", {"stock"}}};
  return t;
}

// These are bare column keys. The capability each one needs stays on its row in the page's column
// table, so listing a key here grants nothing.
const Table<Words>& FINANCE_COLUMNS() {
  static const Table<Words> t{
      {"orders",
       {"date", "customer", "status", "subtotal", "discount", "ship", "tax", "total", "paid", "balance", "cogs",
        "profit", "margin"}},
      {"catalog", {"product", "price", "on_hand", "value", "sold", "revenue", "cogs", "profit", "margin", "stock"}},
      {"inventory", {"product", "on_hand", "available", "sold", "loaded_cost", "value", "sell_through", "status"}},
  };
  return t;
}

// The second value is a feature switch and has to be spelled as in FEATURE_PAGES, which uses
// "codes" and "wholesale" as keys.
const Labels& COLUMN_FEATURES() {
  static const Labels t{{"code", "codes"}, {"commission", "codes"}, {"price_list", "wholesale"}};
  return t;
}

// Card keys are a set of their own and do not all match the list's: a card says "expires" and
// "shipping" where the list says "expiry" and "ship". The catalog's revenue is the one nomoney
// field: it needs view_sales and starts ticked only for a person without view_money, who is not
// offered the profit field. The coa page has no row, so lookup gives null.
const Table<Columns>& CARD_FIELDS() {
  static const Table<Columns> t{
      {"orders",
       {
           col("total", "Total", Y, SALES),
           col("paid", "Paid", Y, SALES),
           col("balance", "Balance due", Y, SALES),
           col("shipping", "Shipping", Y, SALES),
           col("profit", "Gross profit", Y, MONEY),
           col("vials", wording::later("Vials"), N),
           col("lines", "Lines", N),
           col("discount", "Discount", N, SALES),
           col("tax", "Tax", N, SALES),
           col("invoice", "Invoice #", N),
           col("due", "Due date", N),
           col("tracking", "Tracking", N),
           col("method", "Paid by", N),
       }},
      {"inventory",
       {
           col("available", "Available", Y),
           col("expires", "Expires", Y),
           col("coa", "COA", Y),
           col("loaded_cost", "Loaded cost", Y, MONEY),
           col("received", "Received", N),
           col("sold", "Sold", N),
           col("sell_through", "Sell-through", N),
           col("value", "Value", N, MONEY),
           col("cdmo", "CDMO", N),
           col("batch", "Batch #", N),
           col("location", "Location", N),
           col("mfg", "Made", N),
       }},
      {"catalog",
       {
           col("price", "Retail price", Y, SALES),
           col("on_hand", "On hand", Y),
           col("sold", "Sold", Y),
           col("profit", "Gross profit", Y, MONEY),
           col("revenue", "Revenue", Shown::nomoney, SALES),
           col("reorder", "Reorder at", N),
           col("value", "Stock value", N, MONEY),
           col("margin", "Margin", N, MONEY),
           col("cdmo", "Default CDMO", N),
           col("strength", "Strength", N),
       }},
      {"customers",
       {
           col("owes", "Balance due", Y, SALES),
           col("orders", "Orders", Y),
           col("revenue", "Lifetime paid", Y, SALES),
           col("last_order", "Last order", Y),
           col("first_order", "First order", N),
           col("phone", "Phone", N),
           col("email", "Email", N),
           col("place", "City / state", N),
           col("type", "Type", N),
           col("price_list", "Price list", N),
       }},
  };
  return t;
}

}  // namespace kr::site
