// Store credit, an order's refunds, similar names and product names, on a
// real database made from the shipped schema.
#include "calc/customers/customers.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/db.h"
#include "support/fixture.h"

namespace calc = kr::calc;
using kr::Value;

namespace {

struct Db : kr::testing::FreshDb {
  void run(const std::string& sql, const kr::db::Params& p = {}) { conn->execute(sql, p); }
};

TEST_F(Db, CreditBalanceSumsGrantsAndUses) {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'A'), ('C-2', 'B'), ('C-3', 'C'), ('C-4', 'D')");
  run("INSERT INTO store_credit (customer_id, amount) VALUES ('C-1', 25), ('C-1', -10), ('C-2', 25), ('C-2', -30), "
      "('C-4', 0.125)");
  EXPECT_EQ(calc::credit_balance(*conn, Value("C-1")), 15.0);
  EXPECT_EQ(calc::credit_balance(*conn, Value("c-1")), 15.0);  // ids compare without case
  EXPECT_EQ(calc::credit_balance(*conn, Value("C-2")), -5.0);
  EXPECT_EQ(calc::credit_balance(*conn, Value("C-3")), 0.0);
  EXPECT_EQ(calc::credit_balance(*conn, Value("C-4")), 0.12);  // half to the even cent
  EXPECT_EQ(calc::credit_balance(*conn, Value("")), 0.0);
  EXPECT_EQ(calc::credit_balance(*conn, Value()), 0.0);
}

TEST_F(Db, RefundsComeUndatedFirstThenByDateThenAsRecorded) {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'A')");
  run("INSERT INTO products (sku, product_name) VALUES ('P1', 'Alpha')");
  run("INSERT INTO orders (order_id, customer_id, order_date) VALUES ('O-1', 'C-1', '2026-01-01'), "
      "('O-2', 'C-1', '2026-01-01')");
  run("INSERT INTO order_lines (id, order_id, sku, quantity) VALUES (1, 'O-1', 'P1', 3), (2, 'O-1', 'GONE', 1)");
  run("INSERT INTO refunds (id, order_id, date, amount, kind) VALUES (1, 'O-1', '2026-02-05', 5, 'money'), "
      "(2, 'O-1', NULL, 1, 'credit'), (3, 'O-1', '2026-02-01', 2, 'owed'), (4, 'O-1', '2026-02-01', 3, 'money')");
  run("INSERT INTO returned_items (id, refund_id, order_line_id, quantity, restock) VALUES "
      "(10, 3, 1, 1, 1), (11, 3, 2, 1, 0), (12, 3, 99, 1, 0)");

  auto refunds = calc::refunds_for(*conn, Value("O-1"));
  std::vector<int64_t> ids;
  for (const auto& r : refunds) ids.push_back(r.get("id").as_int());
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 4, 1}));
  EXPECT_TRUE(refunds[0].contains("excess"));
  EXPECT_TRUE(refunds[0].get("items").as_list().empty());

  const auto& items = refunds[1].get("items").as_list();
  ASSERT_EQ(items.size(), 2u);  // the item whose line is gone is left out
  EXPECT_EQ(items[0].get("sku").str(), "P1");
  EXPECT_EQ(items[0].get("product_name").str(), "Alpha");
  EXPECT_EQ(items[0].get("restock").as_int(), 1);
  EXPECT_TRUE(items[0].as_map().contains("sold_lot"));
  EXPECT_EQ(items[1].get("sku").str(), "GONE");
  EXPECT_TRUE(items[1].get("product_name").is_null());

  EXPECT_TRUE(calc::refunds_for(*conn, Value("O-2")).empty());
}

double ratio(const std::string& a, const std::string& b) {
  return calc::sequence_ratio(kr::text::to_u32(a), kr::text::to_u32(b));
}

TEST(SequenceRatio, MatchesTheLongestRunMethod) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  } cases[] = {
      {"jon smith", "john smith", 18.0 / 19},
      {"john  smith", "john smith", 20.0 / 21},
      {"smith", "john smith", 10.0 / 15},
      {"john smith", "jane smith", 0.8},
      {"peter", "petra", 0.8},
      {"j. smith", "john smith", 14.0 / 18},
      {"ann lee", "anne leigh", 12.0 / 17},
      {"acme labs", "acme laboratories", 18.0 / 26},
      {"smith john", "john smith", 0.5},
      {"jon", "john smith", 6.0 / 13},
      // The earliest of equal runs in the first text decides what is left on each side.
      {"abxcd", "cdxab", 0.4},
      {"", "", 1.0},
      {"é", "e", 0.0},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ratio(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// The bound that lets the similar-name check skip a comparison never falls
// below the ratio itself, so nothing that could reach the threshold is skipped.
TEST(SequenceRatio, TheQuickBoundIsNeverBelowTheRatio) {
  const std::string words[] = {"jon smith", "john smith", "smith",   "jane smith", "peter",
                               "petra",     "j. smith",   "ann lee", "anne leigh", "acme labs",
                               "é",         "e",          "",        "aaa",        "y" + std::string(250, 'a')};
  for (const auto& a : words)
    for (const auto& b : words) {
      const double bound = calc::_ratio_bound(kr::text::to_u32(a), kr::text::to_u32(b));
      EXPECT_GE(bound + 1e-12, ratio(a, b)) << a << " / " << b;
    }
  EXPECT_DOUBLE_EQ(calc::_ratio_bound(U"smith john", U"john smith"), 1.0);
  EXPECT_DOUBLE_EQ(calc::_ratio_bound(U"abc", U"xyz"), 0.0);
}

TEST(SequenceRatio, PopularCharactersOfALongTextStartNoRun) {
  // 250 "a"s: "a" is too common in the long text to start a run, so only
  // a run that starts at the very edges or at a rare character is found.
  std::string longb(250, 'a');
  EXPECT_DOUBLE_EQ(ratio("xaaa", "y" + longb), 0.0);
  EXPECT_DOUBLE_EQ(ratio("xaaa", "y" + std::string(150, 'a')), 6.0 / 155);  // short texts are searched fully
  EXPECT_DOUBLE_EQ(ratio("xa", "x" + longb), 4.0 / 253);                    // widened over the "a" from the rare "x"
  EXPECT_DOUBLE_EQ(ratio("aaa", longb), 6.0 / 253);                         // widened from the start of both
}

TEST_F(Db, SimilarCustomersScoreSortAndThreshold) {
  run("INSERT INTO customers (customer_id, name, status) VALUES ('C-1', 'John Smith', 'Blocked'), "
      "('C-2', 'Jane Smith', 'Inactive'), ('C-3', 'Smith', 'Active'), ('C-4', 'Bob', 'Active'), "
      "('C-5', '   ', 'Active'), ('C-6', 'Smith John', 'Active')");
  auto hits = calc::similar_customers(*conn, Value("  JOHN SMITH "));
  std::vector<std::pair<std::string, double>> got;
  for (const auto& h : hits) got.emplace_back(h.customer["customer_id"].str(), h.score);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"C-1", 1.0}, {"C-3", 0.9}, {"C-2", 0.8}}));
  EXPECT_TRUE(hits[0].customer.has("customer_id"));

  auto b = calc::similar_customers(*conn, Value("b"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].customer["customer_id"].str(), "C-4");
  EXPECT_EQ(b[0].score, 0.9);

  EXPECT_EQ(calc::similar_customers(*conn, Value("john smith"), 0.8).size(), 3u);  // equal to the threshold counts
  EXPECT_TRUE(calc::similar_customers(*conn, Value("   ")).empty());
  EXPECT_TRUE(calc::similar_customers(*conn, Value()).empty());
  EXPECT_TRUE(calc::similar_customers(*conn, Value("jon")).empty());
}

TEST(AutoProductName, CompoundAndStrength) {
  struct Case {
    Value compound, strength;
    std::optional<std::string> want;
  } cases[] = {
      {" BPC-157  10\t", 10, "BPC-157 10 10 mg"},
      {"X", 2.5, "X 2.5 mg"},
      {"X", "10.50", "X 10.5 mg"},
      {"X", " 0.25 ", "X 0.25 mg"},
      {"X", 100000, "X 100000 mg"},
      {"X", 1234567, "X 1.23457e+06 mg"},
      {"X", 1000000, "X 1e+06 mg"},
      {"X", "0.00001", "X 1e-05 mg"},
      {"X", -5, "X -5 mg"},
      {"X", 0, "X"},
      {"X", "0", "X"},
      {"X", Value(), "X"},
      {"X", "", "X"},
      {"X", "   ", "X"},
      {"X", "10 mg", "X"},
      {Value(), 10, std::nullopt},
      {"", 10, std::nullopt},
      {" \n ", 10, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calc::auto_product_name(c.compound, c.strength), c.want) << c.compound.repr() << " " << c.strength.repr();
}

}  // namespace
