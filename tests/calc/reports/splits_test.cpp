// The P&L split by payment method and by store, on figures written straight
// into the money reports' plain tables: shares of an order's payments, the
// folding of small methods, one spelling per method, where a refund's cash
// comes off, the rounding of cells and totals, the store columns and their
// names, and agreement of every total with the P&L of the same window.
#include "calc/reports/splits.h"

#include <gtest/gtest.h>

#include "calc/base/vocab.h"
#include "calc/reports/pnl.h"
#include "core/json.h"
#include "core/num.h"
#include "support/money.h"

namespace calc = kr::calc;
using kr::Value;
using kr::testing::Cols;

namespace {

const calc::SplitRow& row(const calc::SplitTable& t, const std::string& label) {
  for (const auto& r : t.rows)
    if (r.label == label) return r;
  throw std::runtime_error("no row " + label);
}
bool has_row(const calc::SplitTable& t, const std::string& label) {
  for (const auto& r : t.rows)
    if (r.label == label) return true;
  return false;
}
double cell(const calc::SplitTable& t, const std::string& label, const std::string& col) {
  return row(t, label).values.at(col).value();
}
const std::string NOT_PAID(calc::NOT_PAID);

class Splits : public kr::testing::RawBooks {
 protected:
  // A sale of `sales` (products, billed in full) costing `cogs`.
  void sale(const std::string& id, const std::string& day, double sales, double cogs = 0, const Cols& more = {}) {
    Cols view{{"subtotal", Value(sales)},      {"discount", Value(0.0)}, {"product_sales", Value(sales)},
              {"order_total", Value(sales)},   {"cogs", Value(cogs)},    {"returned_cost", Value(0.0)},
              {"payment_fee", Value(0.0)},     {"shipping", Value(0.0)}, {"goodwill_revenue", Value(0.0)},
              {"commission_gross", Value(0.0)}};
    for (const auto& [k, v] : more) {
      bool replaced = false;
      for (auto& [k0, v0] : view)
        if (k0 == k) v0 = v, replaced = true;
      if (!replaced) view.emplace_back(k, v);
    }
    order(view, id, Value(day));
  }
  void pay(const std::string& id, const Value& method, double amount, const Value& day = Value("2026-03-05")) {
    add("payments", {{"order_id", Value(id)}, {"date", day}, {"amount", Value(amount)}, {"method", method}});
  }
  void refund(const std::string& id, double amount, const Value& method, const std::string& day,
              const std::string& kind = "money") {
    add("refunds", {{"order_id", Value(id)},
                    {"date", Value(day)},
                    {"amount", Value(amount)},
                    {"method", method},
                    {"kind", Value(kind)},
                    {"excess", Value(0)}});
  }
  void store(int64_t id, const std::string& name, int active = 1) {
    add("woo_stores", {{"id", Value(id)}, {"name", Value(name)}, {"active", Value(active)}});
  }
  void imported(const std::string& order_id, int64_t store_id, int64_t woo_id) {
    add("woo_orders", {{"store_id", Value(store_id)},
                       {"woo_id", Value(woo_id)},
                       {"order_id", Value(order_id)},
                       {"state", Value("imported")}});
  }
  const calc::Window march{"2026-03-01", "2026-03-31"};
};

}  // namespace

TEST_F(Splits, AnOrderPaidTwoWaysSplitsEveryFigureByItsShares) {
  sale("O1", "2026-03-05", 100, 40, {{"payment_cost", Value(4.0)}});
  pay("O1", Value("Crypto"), 50);
  pay("O1", Value("Zelle"), 50);
  // Part-paid: split by what was paid, not by the total; a payment after the
  // window decides the split but is not the window's cash.
  sale("O2", "2026-03-06", 100, 10);
  pay("O2", Value("Card"), 40, Value("2026-04-02"));
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Card", "Crypto", "Zelle"}));
  EXPECT_EQ(cell(*t, "Sales", "Crypto"), 50);
  EXPECT_EQ(cell(*t, "Sales", "Zelle"), 50);
  EXPECT_EQ(cell(*t, "Cost of goods", "Zelle"), 20);
  EXPECT_EQ(cell(*t, "Gross profit", "Crypto"), 30);
  EXPECT_EQ(cell(*t, "Gross margin", "Crypto"), 0.6);
  EXPECT_EQ(cell(*t, "Share of sales", "Card"), 0.5);
  EXPECT_EQ(cell(*t, "Payment fees (estimated)", "Zelle"), 2);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Card"), 0);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Crypto"), 50);
  EXPECT_EQ(row(*t, "Sales").total, 200);
  EXPECT_EQ(row(*t, "Share of sales").total, 1.0);
  EXPECT_EQ(t->rows.size(), 7u);
}

TEST_F(Splits, UnpaidOrdersNoFeesAndEmptyWindows) {
  EXPECT_FALSE(calc::pnl_by_method(*conn, march)) << "nothing in the window";
  sale("O1", "2026-03-05", 80, 30);
  pay("O1", Value("Card"), 0);
  pay("O1", Value("Card"), -5);
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  // Card moved -5 in cash, so it has a column beside the unpaid order.
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Card", NOT_PAID}));
  EXPECT_EQ(cell(*t, "Sales", NOT_PAID), 80);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Card"), -5);
  EXPECT_FALSE(row(*t, "Gross margin").values.at("Card")) << "no sales to divide by";
  EXPECT_FALSE(has_row(*t, "Payment fees (estimated)"));
  EXPECT_TRUE(has_row(*t, "Cash received (by date paid)"));
}

TEST_F(Splits, SmallMethodsFoldIntoOtherListedOnce) {
  // Seven methods with sales: the five largest keep columns; one of them is
  // itself called "Other" and takes the folded two.
  const std::vector<std::pair<std::string, double>> methods{{"Other", 800}, {"A", 700}, {"B", 600}, {"C", 500},
                                                            {"D", 400},     {"E", 300}, {"F", 200}};
  int n = 0;
  for (const auto& [m, amount] : methods) {
    const std::string id = "O" + std::to_string(++n);
    sale(id, "2026-03-05", amount);
    pay(id, Value(m), amount);
  }
  sale("UNPAID", "2026-03-07", 10);
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Other", "A", "B", "C", "D", NOT_PAID}));
  EXPECT_EQ(cell(*t, "Sales", "Other"), 1300);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Other"), 1300);

  // With `top` + 1 methods nothing folds; without a method of that name the
  // fold gets a column of its own.
  auto six = calc::pnl_by_method(*conn, march, 6);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->cols.size(), 8u);
  conn->execute("UPDATE payments SET method = 'G' WHERE method = 'Other'");
  auto five = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->cols, (std::vector<std::string>{"G", "A", "B", "C", "D", "Other", NOT_PAID}));
  EXPECT_EQ(cell(*five, "Sales", "Other"), 500);
}

TEST_F(Splits, EqualSalesKeepTheOrderFirstMetAndTinyMethodsCountInTotalsOnly) {
  for (std::string m : {"Zed", "Alpha", "Mid"}) {
    sale("O-" + m, "2026-03-05", 100);
    pay("O-" + m, Value(m), 100);
  }
  sale("O-tiny", "2026-03-05", 0.004);
  pay("O-tiny", Value("Tiny"), 0.004, Value("2026-02-01"));
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Zed", "Alpha", "Mid"}));
  EXPECT_EQ(*row(*t, "Sales").total, 300.0);  // 300.004 to the cent
  EXPECT_NEAR(*row(*t, "Share of sales").values.at("Zed"), 100 / 300.004, 1e-12);
}

TEST_F(Splits, SpellingsApartOnlyByCaseAndSpacesAreOneColumn) {
  // Letter case is folded for ASCII letters only, as the database's LOWER
  // groups the cash: the last two stay apart.
  const std::pair<const char*, double> paid[] = {{"zelle", 10}, {" Zelle ", 20},    {"ZELLE\t", 30},
                                                 {"  ", 5},     {"Caf\xC3\x89", 7}, {"caf\xC3\xA9", 8}};
  int n = 0;
  for (const auto& [method, amount] : paid) {
    const std::string id = "O" + std::to_string(++n);
    sale(id, "2026-03-05", amount);
    pay(id, Value(method), amount);
  }
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"zelle", "caf\xC3\xA9", "Caf\xC3\x89", "Not recorded"}));
  EXPECT_EQ(cell(*t, "Sales", "zelle"), 60);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "zelle"), 60);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Not recorded"), 5);
}

TEST_F(Splits, AMoneyRefundComesOffOneColumnsCash) {
  // No method: the method that paid most; on a tie, the one read first; no
  // payment at all: not paid yet. Its own method when it has one.
  sale("MOST", "2026-02-10", 100, 40);
  pay("MOST", Value("Zelle"), 40, Value("2026-02-10"));
  pay("MOST", Value("Card"), 60, Value("2026-02-10"));
  refund("MOST", 30, Value(""), "2026-03-10");
  sale("TIE", "2026-02-10", 100);
  pay("TIE", Value("Crypto"), 50, Value("2026-02-10"));
  pay("TIE", Value("Card"), 50, Value("2026-02-10"));
  refund("TIE", 10, Value(), "2026-03-11");
  sale("NONE", "2026-02-10", 100);
  refund("NONE", 5, Value(), "2026-03-12");
  refund("MOST", 2, Value(" zelle "), "2026-03-13");
  // Kept as credit or taken off what is owed: no cash moves.
  refund("TIE", 7, Value("Card"), "2026-03-14", "credit");
  refund("TIE", 8, Value("Card"), "2026-03-14", "owed");
  auto t = calc::pnl_by_method(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Card"), -30);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Crypto"), -10);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", "Zelle"), -2);
  EXPECT_EQ(cell(*t, "Cash received (by date paid)", NOT_PAID), -5);
  // The refunds' sales come off the order's methods by their shares: MOST
  // lost 32 (60% Card, 40% Zelle), TIE 25 (10, 7 as credit and 8 owed).
  EXPECT_NEAR(cell(*t, "Sales", "Card"), -32 * 0.6 - 25 * 0.5, 1e-9);
  EXPECT_NEAR(cell(*t, "Sales", "Zelle"), -32 * 0.4, 1e-9);
}

TEST_F(Splits, CellsAndTotalsRoundHalfToEvenOnTheExactDouble) {
  struct Case {
    double amount, cents;
  };
  // 2.675 and 1.005 are stored just below their halves; the rest are exact.
  const Case cases[] = {{0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {1.005, 1.0}, {-0.125, -0.12}};
  int month = 1;
  for (const Case& c : cases) {
    const std::string ym = "2025-0" + std::to_string(month++);
    sale("R" + ym, ym + "-10", c.amount);
    pay("R" + ym, Value("Card"), 1, Value(ym + "-10"));
    auto t = calc::pnl_by_method(*conn, {ym + "-01", ym + "-28"});
    ASSERT_TRUE(t) << c.amount;
    EXPECT_EQ(cell(*t, "Sales", "Card"), c.cents) << c.amount;
    EXPECT_EQ(row(*t, "Sales").total, c.cents) << c.amount;
  }
  // A total is rounded from its unrounded sum: two cells of 0.125 each show
  // 0.12, and their total 0.25.
  sale("H1", "2025-09-10", 0.125);
  pay("H1", Value("Card"), 1, Value("2025-09-10"));
  sale("H2", "2025-09-11", 0.125);
  pay("H2", Value("Zelle"), 1, Value("2025-09-11"));
  auto t = calc::pnl_by_method(*conn, {"2025-09-01", "2025-09-30"});
  ASSERT_TRUE(t);
  EXPECT_EQ(cell(*t, "Sales", "Card"), 0.12);
  EXPECT_EQ(row(*t, "Sales").total, 0.25);
}

// Through the developer tool, on the real views: an order with no lines
// sells nothing, but its payment is cash.
using SplitTool = kr::testing::Books;

TEST_F(SplitTool, PrintsTheTableAsJson) {
  add("orders", {{"order_id", Value("ORD-0001")}, {"order_date", Value("2026-03-05")}, {"status", Value("Pending")}});
  add("payments", {{"order_id", Value("ORD-0001")},
                   {"date", Value("2026-03-05")},
                   {"amount", Value(100.0)},
                   {"method", Value("Card")}});
  conn->commit();
  const std::string tool = std::string(KR_BINARY_DIR) + "/kestrum-dev money ";
  auto r = kr::testing::run(tool + "by-method '" + conn->path().string() +
                            "' --start 2026-03-01 --end 2026-03-31 --top 3 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = kr::json::parse(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ(kr::json::dumps((*j)["cols"]), R"(["Card"])");
  EXPECT_EQ(kr::json::dumps((*j)["rows"][0]),
            R"({"label": "Sales", "values": {"Card": 0.0}, "total": 0.0, "kind": "money"})");
  EXPECT_EQ(kr::json::dumps((*j)["rows"][3]), R"({"label": "Gross margin", "values": {"Card": null}, )"
                                              R"("total": null, "kind": "pct"})");
  EXPECT_EQ(kr::json::dumps((*j)["rows"].back()["total"]), "100.0");
  r = kr::testing::run(tool + "by-store '" + conn->path().string() + "' 2>&1");
  EXPECT_EQ(r.out, "null\n");
}

// ---- By store ----

TEST_F(Splits, NoStoreSplitWithFewerThanTwoStores) {
  store(1, "Main");
  sale("O1", "2026-03-05", 10);
  imported("O1", 1, 501);
  sale("O2", "2026-03-05", 10);
  EXPECT_FALSE(calc::pnl_by_store(*conn, march));
  store(2, "Second", 0);  // not active and nothing brought in
  EXPECT_FALSE(calc::pnl_by_store(*conn, march));
  // A sales person's store counts among the stores.
  conn->execute("UPDATE orders SET sales_store_id = 2 WHERE order_id = 'O2'");
  auto t = calc::pnl_by_store(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Main", "Second"}));
  EXPECT_FALSE(calc::pnl_by_store(*conn, {"2026-05-01", "2026-05-31"})) << "nothing in the window";
}

TEST_F(Splits, StoreColumnsByIdWithNamesToldApartAndOthersByText) {
  store(1, "Shop");
  store(2, "shop");
  store(3, "Market");
  store(4, "Idle");
  sale("S1", "2026-03-05", 10, 4);
  imported("S1", 1, 1);
  sale("S2", "2026-03-05", 20, 5);
  imported("S2", 2, 2);
  sale("S3", "2026-03-05", 30);
  imported("S3", 3, 3);
  // Brought in from a store with no row of its own; made here; and an
  // order whose sales person worked for store 1 but that came from store 2.
  sale("S9", "2026-03-05", 5);
  imported("S9", 9, 4);
  sale("HERE", "2026-03-05", 7);
  sale("BOTH", "2026-03-06", 100);
  conn->execute("UPDATE orders SET sales_store_id = 1 WHERE order_id = 'BOTH'");
  imported("both", 2, 5);
  auto t = calc::pnl_by_store(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"Shop (1)", "shop (2)", "Market", "Made here", "Store 9"}));
  EXPECT_EQ(cell(*t, "Sales", "shop (2)"), 120);
  EXPECT_EQ(cell(*t, "Orders", "shop (2)"), 2);
  EXPECT_EQ(cell(*t, "Gross profit", "Shop (1)"), 6);
  EXPECT_EQ(row(*t, "Orders").total, 6);
  EXPECT_EQ(row(*t, "Orders").kind, calc::SplitRow::Kind::Count);
  EXPECT_EQ(t->rows.size(), 6u);
}

TEST_F(Splits, ARefundOnAnEarlierOrderCountsForItsStoreButNotAsAnOrder) {
  store(1, "One");
  store(2, "Two");
  sale("OLD", "2026-02-05", 100, 40);
  imported("OLD", 2, 1);
  refund("OLD", 25, Value("Card"), "2026-03-10");
  sale("NEW", "2026-03-05", 0);  // nothing to it, still an order of its store
  imported("NEW", 1, 2);
  auto t = calc::pnl_by_store(*conn, march);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(cell(*t, "Sales", "Two"), -25);
  EXPECT_EQ(cell(*t, "Orders", "Two"), 0);
  EXPECT_EQ(cell(*t, "Orders", "One"), 1);
  EXPECT_FALSE(row(*t, "Gross margin").values.at("One"));
  EXPECT_FALSE(row(*t, "Gross margin").values.at("Two"));
  // All sales negative: the shares are worked out with that sum.
  EXPECT_EQ(cell(*t, "Share of sales", "Two"), 1.0);
}

// ---- Both splits agree with the P&L ----

TEST_F(Splits, EveryTotalIsThePnlFigureOfTheSameWindow) {
  meta("profit_shipping", "include");
  store(1, "One");
  store(2, "Two");
  sale("A", "2026-03-02", 120, 50,
       {{"shipping", Value(9.5)},
        {"postage_cost", Value(6.25)},
        {"payment_fee", Value(3.0)},
        {"payment_cost", Value(2.75)},
        {"order_total", Value(132.5)}});
  pay("A", Value("Card"), 100, Value("2026-03-02"));
  pay("A", Value("Store credit"), 32.5, Value("2026-03-02"));
  imported("A", 1, 1);
  // NULL money terms: a NULL cost of goods never drops the returned cost.
  sale("B", "2026-03-03", 60, 0,
       {{"cogs", Value()}, {"returned_cost", Value(11.0)}, {"goodwill_revenue", Value(5.0)}, {"shipping", Value()}});
  pay("B", Value("zelle"), 20, Value("2026-04-01"));
  sale("C", "2026-02-20", 80, 30);
  imported("C", 2, 2);
  pay("C", Value("Card"), 80, Value("2026-02-20"));
  refund("C", 40, Value(), "2026-03-20");
  sale("X", "2026-03-04", 999, 1);
  conn->execute("UPDATE v_order SET status = 'Cancelled' WHERE order_id = 'X'");
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'X'");
  pay("X", Value("Card"), 15, Value("2026-03-04"));

  for (const calc::Window& w : {march, calc::Window{}}) {
    SCOPED_TRACE(w.start + ".." + w.end);
    const calc::Pnl p = calc::pnl(*conn, w);
    auto m = calc::pnl_by_method(*conn, w);
    auto s = calc::pnl_by_store(*conn, w);
    ASSERT_TRUE(m);
    ASSERT_TRUE(s);
    for (const calc::SplitTable* t : {&*m, &*s}) {
      EXPECT_EQ(row(*t, "Sales").total, kr::num::round(p.gross_revenue, 2));
      EXPECT_EQ(row(*t, "Cost of goods").total, kr::num::round(p.total_cogs, 2));
      EXPECT_EQ(row(*t, "Gross profit").total, kr::num::round(p.gross_profit, 2));
      EXPECT_NEAR(*row(*t, "Gross margin").total, p.gross_margin, 1e-12);
    }
    EXPECT_EQ(row(*m, "Payment fees (estimated)").total, kr::num::round(p.payment_costs, 2));
    EXPECT_EQ(row(*m, "Cash received (by date paid)").total, kr::num::round(p.cash_collected, 2));
    EXPECT_GT(p.gross_revenue, 100);
  }
}

// An older file: orders without sales_store_id (made by hand, since opening
// it the program's way would upgrade it).
TEST(SplitsOlderFile, ImportedStoresStillGetTheirColumns) {
  kr::testing::DataDir dir;
  const auto path = dir.path() / "old.db";
  auto c = kr::db::Connection::open(path);
  c->executescript(R"(
    CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);
    CREATE TABLE orders (order_id TEXT PRIMARY KEY COLLATE NOCASE, order_date TEXT, status TEXT);
    CREATE TABLE v_order (order_id TEXT COLLATE NOCASE, order_date TEXT, status TEXT, subtotal REAL, discount REAL,
      product_sales REAL, payment_fee REAL, shipping REAL, tax REAL, order_total REAL, payment_cost REAL,
      goodwill_revenue REAL, cogs REAL, returned_cost REAL, postage_cost REAL, commission_gross REAL,
      commission_rate REAL, commission_per_vial REAL, commission_vials REAL, rep_pays_discount INTEGER,
      rep_discount REAL);
    CREATE TABLE refunds (id INTEGER PRIMARY KEY, order_id TEXT, date TEXT, amount REAL, method TEXT, kind TEXT,
      excess INTEGER DEFAULT 0);
    CREATE TABLE returned_items (refund_id INTEGER, order_line_id INTEGER, quantity REAL, restock INTEGER,
      lot_id TEXT);
    CREATE TABLE v_order_line (id INTEGER, order_id TEXT, order_date TEXT, order_status TEXT, unit_cost REAL);
    CREATE TABLE v_lot_cost (lot_id TEXT, loaded_vial_cost REAL);
    CREATE TABLE woo_stores (id INTEGER PRIMARY KEY, name TEXT, active INTEGER);
    CREATE TABLE woo_orders (store_id INTEGER, woo_id INTEGER, order_id TEXT, state TEXT);
    INSERT INTO woo_stores VALUES (1, 'North', 1), (2, 'South', 1);
    INSERT INTO orders VALUES ('A', '2026-03-01', 'Delivered'), ('B', '2026-03-02', 'Delivered');
    INSERT INTO v_order (order_id, order_date, status, product_sales, cogs) VALUES
      ('A', '2026-03-01', 'Delivered', 10, 1), ('B', '2026-03-02', 'Delivered', 20, 2);
    INSERT INTO woo_orders VALUES (2, 7, 'B', 'imported');
  )");
  auto t = calc::pnl_by_store(*c);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cols, (std::vector<std::string>{"South", "Made here"}));
  EXPECT_EQ(cell(*t, "Sales", "South"), 20);
  EXPECT_EQ(cell(*t, "Orders", "Made here"), 1);
}
