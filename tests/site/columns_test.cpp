// The application's fixed tables: shapes, order, the rows made from other
// rows, and the labels said in the business's count word.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "db/db.h"
#include "site/tables.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"
#include "wording/wording.h"

namespace w = kr::site;
using kr::Value;

namespace {

// Pins down the tables behind the list pages and phone cards: which columns exist, in what order,
// which start ticked, what capability they need and which table a page and view lead to. Small
// helpers reduce a table to its keys or its ticked keys, so whole tables compare as lists of
// words. Tables are handed out by reference, and some tests compare their addresses. Only the last
// test sets up a business, because the count word in a label comes from that business's settings.
std::vector<std::string> keys(const w::Columns& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.key);
  return out;
}

template <class T>
std::vector<std::string> keys(const w::Table<T>& t) {
  std::vector<std::string> out;
  for (const auto& [k, v] : t) out.push_back(k);
  return out;
}

// Takes only Shown::yes; a column marked nomoney is left out just like one marked no.
std::vector<std::string> shown(const w::Columns& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols)
    if (c.shown == w::Shown::yes) out.push_back(c.key);
  return out;
}

// Returns a reference into cols, so the table must outlive it. A missing key throws, which fails
// the test with the key's name instead of reading past the end.
const w::Column& column(const w::Columns& cols, const std::string& key) {
  auto it = std::find_if(cols.begin(), cols.end(), [&](const w::Column& c) { return c.key == key; });
  if (it == cols.end()) throw std::runtime_error("no column " + key);
  return *it;
}

// A business that counts units, for the length of a scope.
struct CountingUnits {
  // Members are built in this order and torn down in reverse: the data folder comes before the
  // database, and the scope, which uses the connection, is last in and first out.
  kr::testing::DataDir data;
  std::unique_ptr<kr::db::Connection> conn = kr::upgrade::init_db();
  std::optional<kr::wording::RequestScope> scope;
  CountingUnits() {
    kr::db::set_meta(*conn, "count_word", "unit");
    conn->commit();
    // The scope holds a lambda bound to this object, so the object must stay where it is while the
    // scope lives.
    scope.emplace([this]() -> kr::db::Connection& { return *conn; });
  }
};

}  // namespace

TEST(ListColumns, EveryListHasItsColumnsInOrder) {
  struct {
    const char* page;
    size_t count;
    std::vector<std::string> first_three;
    std::string last;
  } cases[] = {
      {"inventory", 16, {"product", "cdmo", "mfg"}, "status"},
      {"orders", 18, {"date", "customer", "status"}, "margin"},
      {"catalog", 15, {"product", "compound", "strength"}, "stock"},
      {"customers", 13, {"status", "owes", "last_order"}, "ruo"},
      {"coa", 13, {"product", "cdmo", "cdmo_lot"}, "log"},
  };
  EXPECT_EQ(keys(w::LIST_COLUMNS()), (std::vector<std::string>{"inventory", "orders", "catalog", "customers", "coa"}));
  for (const auto& c : cases) {
    // LIST_COLUMNS holds pointers to its tables, so one dereference of the lookup gives the
    // pointer; CARD_FIELDS holds the tables themselves.
    const w::Columns* cols = *w::lookup(w::LIST_COLUMNS(), c.page);
    // Stops the test on a wrong size, since begin() + 3 and back() below need the keys to be
    // there.
    ASSERT_EQ(cols->size(), c.count) << c.page;
    auto k = keys(*cols);
    EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 3), c.first_three) << c.page;
    EXPECT_EQ(k.back(), c.last) << c.page;
    EXPECT_EQ(std::set<std::string>(k.begin(), k.end()).size(), k.size()) << c.page << ": a key twice";
  }
  EXPECT_EQ(shown(w::ORDER_COLUMNS()), (std::vector<std::string>{"date", "customer", "status", "vials", "total", "paid",
                                                                 "balance", "profit", "margin"}));
  EXPECT_EQ(w::LIST_LIMIT, 300);
}

TEST(ListColumns, MoneyColumnsNeedTheirCapability) {
  // Costs and profit only to view_money, sales amounts only to view_sales.
  for (const auto& [page, cols] : w::LIST_COLUMNS()) {
    for (const auto& c : *cols) {
      static const std::set<std::string> costs{"loaded_cost", "cogs", "profit", "margin"};
      // Checks the need wherever such a column turns up; a page without it passes, so this loop
      // doesn't prove that the columns exist.
      if (costs.count(c.key)) {
        EXPECT_EQ(c.needs, "view_money") << page << "." << c.key;
      }
      if (c.key == "total" || c.key == "paid" || c.key == "owes") {
        EXPECT_EQ(c.needs, "view_sales") << page << "." << c.key;
      }
    }
  }
  // The costs set above leaves out value, so the inventory's is checked on its own.
  EXPECT_EQ(column(w::INVENTORY_COLUMNS(), "value").needs, "view_money");
  EXPECT_EQ(column(w::CATALOG_COLUMNS(), "value").label, Value("Inv value"));
  EXPECT_EQ(column(w::CUSTOMER_COLUMNS(), "ruo").needs, "ruo");
  EXPECT_EQ(column(w::CUSTOMER_COLUMNS(), "email").needs, std::nullopt);
  EXPECT_EQ(column(w::ORDER_COLUMNS(), "code").needs, std::nullopt);
}

TEST(ListColumns, DetailedViewOfTheInventoryTicksMore) {
  const w::Columns* detailed = w::columns_for("inventory", "detailed");
  // The detailed view has a table of its own; the checks that follow find the same keys, labels
  // and needs in it, with more columns ticked.
  ASSERT_NE(detailed, &w::INVENTORY_COLUMNS());
  EXPECT_EQ(keys(*detailed), keys(w::INVENTORY_COLUMNS()));
  EXPECT_EQ(shown(*detailed), (std::vector<std::string>{"product", "cdmo", "expiry", "on_hand", "available", "sold",
                                                        "loaded_cost", "value", "sell_through", "coa", "status"}));
  for (size_t i = 0; i < detailed->size(); ++i) {
    EXPECT_EQ((*detailed)[i].label, w::INVENTORY_COLUMNS()[i].label);
    EXPECT_EQ((*detailed)[i].needs, w::INVENTORY_COLUMNS()[i].needs);
  }
  // The compact view keeps them unticked.
  EXPECT_EQ(w::columns_for("inventory", "compact"), &w::INVENTORY_COLUMNS());
  for (const char* k : {"expiry", "sold", "value", "coa"})
    EXPECT_EQ(column(w::INVENTORY_COLUMNS(), k).shown, w::Shown::no) << k;
}

TEST(ListColumns, WhichTableAViewUses) {
  struct {
    const char* page;
    const char* view;
    // Expected by address: orders must give the very same table for both views, and an unknown
    // page gives null.
    const w::Columns* table;
  } cases[] = {
      {"orders", "detailed", &w::ORDER_COLUMNS()},      {"orders", "compact", &w::ORDER_COLUMNS()},
      {"catalog", "detailed", &w::CATALOG_COLUMNS()},   {"coa", "detailed", &w::COA_COLUMNS()},
      {"customers", "compact", &w::CUSTOMER_COLUMNS()}, {"nothing", "detailed", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(w::columns_for(c.page, c.view), c.table) << c.page << " " << c.view;

  const w::Columns* customers = w::columns_for("customers", "detailed");
  ASSERT_EQ(customers->size(), 13u);
  // Also 13 columns, as in the compact table, but in another order: type comes first here, status
  // there.
  EXPECT_EQ(keys(*customers),
            (std::vector<std::string>{"type", "status", "orders", "first_order", "last_order", "revenue", "owes", "ruo",
                                      "email", "phone", "place", "price_list", "tax_exempt"}));
  EXPECT_EQ(column(*customers, "orders").label, Value("Orders"));
  EXPECT_EQ(column(*customers, "first_order").shown, w::Shown::yes);
}

TEST(ListColumns, ViewsPairsPresetsAndFeatures) {
  // Stops the test on a wrong count, because the lines below index entries 0 and 1.
  ASSERT_EQ(w::LIST_VIEWS().size(), 2u);
  EXPECT_EQ(w::LIST_VIEWS()[0].key, "detailed");
  EXPECT_EQ(w::LIST_VIEWS()[1].label, "Compact");
  EXPECT_EQ(w::list_views_value().repr(),
            "[('detailed', 'Detailed', 'One value per column: every figure has its own column.'), ('compact', "
            "'Compact', 'Related values share a cell, one beneath the other (product with its SKU, order with its "
            "date, profit with its margin), so more fits on screen.')]");

  EXPECT_EQ(*w::lookup(w::COMPACT_PAIRS(), "catalog"),
            (w::ColumnPairs{{"_id", "product"}, {"stock", "reorder"}, {"profit", "margin"}}));
  EXPECT_EQ(keys(w::DETAILED_PAIRS()), (std::vector<std::string>{"inventory", "catalog"}));
  EXPECT_EQ(*w::lookup(w::COMPACT_FIRST(), "catalog"), (w::Words{"stock"}));
  // Every preset column exists on its page.
  for (const auto& [page, cols] : w::FINANCE_COLUMNS())
    for (const auto& k : cols) EXPECT_NO_THROW(column(**w::lookup(w::LIST_COLUMNS(), page), k)) << page << "." << k;
  // The first preset must name 13 columns; the loop above only proves that those named exist.
  EXPECT_EQ(w::FINANCE_COLUMNS()[0].second.size(), 13u);
  EXPECT_EQ(*w::lookup(w::COLUMN_FEATURES(), "commission"), "codes");
  EXPECT_EQ(*w::lookup(w::COLUMN_FEATURES(), "price_list"), "wholesale");
}

TEST(ListColumns, PhoneCards) {
  struct {
    const char* page;
    size_t count;
    std::vector<std::string> ticked;
  } cases[] = {
      {"orders", 13, {"total", "paid", "balance", "shipping", "profit"}},
      {"inventory", 12, {"available", "expires", "coa", "loaded_cost"}},
      {"catalog", 10, {"price", "on_hand", "sold", "profit"}},
      {"customers", 10, {"owes", "orders", "revenue", "last_order"}},
  };
  EXPECT_EQ(keys(w::CARD_FIELDS()), (std::vector<std::string>{"orders", "inventory", "catalog", "customers"}));
  for (const auto& c : cases) {
    const w::Columns& cols = *w::lookup(w::CARD_FIELDS(), c.page);
    EXPECT_EQ(cols.size(), c.count) << c.page;
    // The catalog's revenue card is missing from its ticked list because nomoney isn't a plain
    // tick.
    EXPECT_EQ(shown(cols), c.ticked) << c.page;
  }
  const w::Column& revenue = column(*w::lookup(w::CARD_FIELDS(), "catalog"), "revenue");
  EXPECT_EQ(revenue.shown, w::Shown::nomoney);
  EXPECT_EQ(revenue.needs, "view_sales");
  EXPECT_EQ(column(*w::lookup(w::CARD_FIELDS(), "orders"), "method").label, Value("Paid by"));
}

TEST(ListColumns, VialLabelsAreSaidInUnits) {
  // Both references are taken before either business exists, yet column_label later reads Vials
  // and then Units: the word is looked up when str() is called, not stored when the table is
  // built.
  const Value& column_label = column(w::ORDER_COLUMNS(), "vials").label;
  const Value& card_label = column(*w::lookup(w::CARD_FIELDS(), "orders"), "vials").label;
  {
    kr::testing::DataDir vials;
    // No count word is set here, so the label reads Vials as written. The block ends this data
    // folder before the next one is made.
    kr::upgrade::init_db();
    EXPECT_EQ(column_label.str(), "Vials");
  }
  {
    CountingUnits units;
    EXPECT_EQ(column_label.str(), "Units");
    EXPECT_EQ(card_label.str(), "Units");
    // A label compares as written, whatever the word shown.
    EXPECT_EQ(column_label, Value("Vials"));
    EXPECT_EQ(column(w::ORDER_COLUMNS(), "lines").label.str(), "Lines");
  }
}
