// The batched readers: one statement whatever the number of keys, maps
// keyed by the lower-cased id; and the box contents.
#include "shipping/batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/db.h"
#include "db/kept.h"
#include "seed.h"
#include "support/statements.h"

namespace {

namespace s = kr::shipping;
using kr::Value;
using kr::testing::StatementCounter;

// Adds nothing to the shared fixture. It only gives these tests their own suite name, while conn
// and the helpers such as add, order and line are inherited.
class Batch : public kr::shipping_tests::Business {};

// The keys run from C-0 to C-1000, then come a repeat, a null and an empty text. A reader that
// split its keys into chunks would show up as more than one statement.
TEST_F(Batch, OneStatementForAnyNumberOfKeysAndNoneForNoKeys) {
  std::vector<Value> keys;
  for (int i = 0; i < 1001; ++i) {
    const std::string id = "C-" + std::to_string(i);
    add("customers", {{"customer_id", id}, {"name", "Name " + std::to_string(i)}});
    keys.emplace_back(id);
  }
  keys.emplace_back("C-7");  // a repeat is read once
  // Null and empty keys are to be dropped before the query, which the quote count below would
  // reveal if they were not.
  keys.emplace_back(Value());
  keys.emplace_back("");
  // Made after the inserts, so that only the reader's own statements are recorded.
  StatementCounter counter(*conn, true);
  auto got = s::rows_by_key(*conn, s::Source::customers, keys);
  ASSERT_EQ(counter.texts().size(), 1u);
  const std::string& sql = counter.texts()[0];
  // Each key sits in the bound array between two quote marks, so 1001 keys give 2002. A second C-7
  // or an empty text would add two more.
  EXPECT_EQ(std::count(sql.begin(), sql.end(), '"'), 2 * 1001) << "1001 keys, each once, in one bound array";
  EXPECT_EQ(got.size(), 1001u);
  // The id was stored as C-1000, but the map is keyed in lower case, so a lookup by the stored
  // spelling would not find it.
  EXPECT_EQ(got.at("c-1000")["name"].str(), "Name 1000");

  // Forgets the statement above, so that the zero below speaks for the three calls with no usable
  // key.
  counter.reset();
  EXPECT_TRUE(s::rows_by_key(*conn, s::Source::v_order, {}).empty());
  EXPECT_TRUE(s::customers_by_id(*conn, {Value(), Value("")}).empty());
  EXPECT_TRUE(s::lines_by_order(*conn, {}).empty());
  EXPECT_EQ(counter.count(), 0);
}

// Four keys go in and two rows come out: the two spellings of ORD-0001 fold into one entry, the
// integer 5 finds the order whose id is the text 5, and NOPE gets no entry.
TEST_F(Batch, BothSpellingsAreQueriedAndLandUnderOneKey) {
  order("ORD-0001");
  order("5");
  // Has to run before the counter is made, or that first read could be counted as the reader's
  // statement.
  kr::db::fast_sql(*conn);  // the views' text is read once per process
  StatementCounter counter(*conn, true);
  auto got = s::rows_by_key(*conn, s::Source::v_order,
                            {Value("ORD-0001"), Value("ord-0001"), Value(int64_t{5}), Value("NOPE")});
  ASSERT_EQ(counter.texts().size(), 1u);
  const std::string& sql = counter.texts()[0];
  EXPECT_NE(sql.find("\"ORD-0001\""), std::string::npos) << sql;
  EXPECT_NE(sql.find("\"ord-0001\""), std::string::npos) << "both spellings are asked for";
  EXPECT_NE(sql.find("\"5\""), std::string::npos) << "a number is queried as its text";
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("ord-0001")["order_id"].str(), "ORD-0001");
  EXPECT_EQ(got.at("5")["order_id"].str(), "5");
  EXPECT_FALSE(got.contains("nope"));
}

TEST_F(Batch, CustomersCarryTheirLatestAgreement) {
  for (const char* id : {"C-1", "C-2", "C-3"}) add("customers", {{"customer_id", id}, {"name", id}});
  // Ids 1 and 2 carry the same date and differ in the case of the customer id. Both must count for
  // C-1, or v2 could not win the tie.
  add("ruo_agreements", {{"id", 1}, {"customer_id", "C-1"}, {"accepted_date", "2026-03-01"}, {"version", "v1"}});
  add("ruo_agreements", {{"id", 2}, {"customer_id", "c-1"}, {"accepted_date", "2026-03-01"}, {"version", "v2"}});
  add("ruo_agreements", {{"id", 3}, {"customer_id", "C-2"}, {"accepted_date", "2026-01-01"}, {"version", "dated"}});
  // This agreement has the highest id but no date, so it loses to the dated one: the date is
  // compared before the id.
  add("ruo_agreements", {{"id", 4}, {"customer_id", "C-2"}, {"accepted_date", Value()}, {"version", "undated"}});
  auto got = s::customers_by_id(*conn, {Value("c-1"), Value("C-2"), Value("C-3")});
  EXPECT_EQ(got.at("c-1")["ruo_version"].str(), "v2") << "same date: the higher id";
  EXPECT_EQ(got.at("c-2")["ruo_version"].str(), "dated") << "an undated one sorts lowest";
  EXPECT_EQ(got.at("c-2")["ruo_date"].str(), "2026-01-01");
  // A customer without an agreement still gets a row, with the agreement fields null rather than
  // absent.
  EXPECT_TRUE(got.at("c-3")["ruo_date"].is_none());
  EXPECT_TRUE(got.at("c-3")["ruo_method"].is_none());
  EXPECT_TRUE(got.at("c-3")["ruo_version"].is_none());
}

TEST_F(Batch, LinesInLineOrderAndAnEntryForEveryOrder) {
  order("O1");
  order("O2");
  // The last argument is the line number. The lines are added as 3, 1, 2, so insertion order
  // cannot pass for line order.
  line("O1", "X", Value("A"), Value(1), 3);
  line("O1", "Y", Value("Y1"), Value(1), 1);
  line("O1", "LAB", Value(), Value(1), 2);
  auto got = s::lines_by_order(*conn, {Value("o1"), Value("O2")});
  ASSERT_EQ(got.at("o1").size(), 3u);
  std::vector<std::string> skus;
  for (const auto& r : got.at("o1")) skus.push_back(r["sku"].str() + "#" + r["line_number"].str());
  EXPECT_EQ(skus, (std::vector<std::string>{"Y#1", "LAB#2", "X#3"}));
  // An order that has no lines still has an entry, so callers can use at() for each order they
  // asked for. In rows_by_key an unknown key has none.
  EXPECT_TRUE(got.at("o2").empty());
}

// While the kept figures are current the lines come from them by their
// order's index; inside a transaction from the view. Both give the same rows.
TEST_F(Batch, KeptLinesEqualTheViewsLines) {
  order("O1");
  order("O2");
  line("O1", "X", Value("A"), Value(2), 2);
  line("O1", "LAB", Value(), Value(1), 1);
  line("O2", "Y", Value("Y1"), Value(1.5), 1);
  // The kept figures are current only once nothing is pending, so the rows are committed before
  // the first read.
  conn->commit();
  ASSERT_TRUE(kr::db::kept_current(*conn));
  const std::vector<Value> ids{Value("O1"), Value("o2")};
  StatementCounter counter(*conn, true);
  const auto kept = s::lines_by_order(*conn, ids);
  ASSERT_EQ(counter.texts().size(), 1u);
  // The statement text is the only sign of which source was used, as the rows are meant to be the
  // same.
  EXPECT_NE(counter.texts()[0].find("kept_order_line"), std::string::npos) << counter.texts()[0];

  // The row itself does not matter. Leaving it uncommitted keeps a transaction open, which turns
  // kept_current false and sends the same call to the view.
  add("customers", {{"customer_id", "C-1"}, {"name", "Opens a transaction"}});
  ASSERT_FALSE(kr::db::kept_current(*conn));
  const auto viewed = s::lines_by_order(*conn, ids);
  // With equal sizes checked first, walking the view's map alone also proves that the kept map
  // holds no extra order.
  ASSERT_EQ(kept.size(), viewed.size());
  for (const auto& [order, lines] : viewed) {
    ASSERT_EQ(kept.at(order).size(), lines.size()) << order;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(kept.at(order)[i].to_value(), lines[i].to_value()) << order << " line " << i;
  }
  // Shows that the comparison had rows to compare, since two empty results would match as well.
  EXPECT_EQ(viewed.at("o1").size(), 2u);
}

// Quantities are summed by product across lots and lines: X is 1 + 1 = 2, and Y is 0 + 1.5 + 1 =
// 2.5, shown as 2.50. The LAB line is left out.
TEST_F(Batch, ItemsText) {
  order("O1");
  line("O1", "X", Value("A"), Value(1), 1);
  line("O1", "LAB", Value(), Value(1), 2);
  line("O1", "Y", Value("Y1"), Value(0), 3);
  line("O1", "X", Value("B"), Value(1), 4);
  line("O1", "Y", Value("Y1"), Value(1.5), 5);
  line("O1", "Y", Value("Y1"), Value(1), 6);
  // A product with an empty name is shown by its sku, hence "2 × NN" in the result.
  conn->execute("INSERT INTO products (sku, product_name) VALUES ('NN', '')");
  line("O1", "NN", Value(), Value(2), 7);
  auto lines = s::lines_by_order(*conn, {Value("O1")}).at("o1");
  EXPECT_EQ(s::items_text(lines), "2 \u00d7 Product X, 2.50 \u00d7 Product Y, 2 \u00d7 NN");

  // An order with nothing but a LAB line gives an empty text, which callers such as the shipped
  // email have to replace with words of their own.
  order("O2");
  line("O2", "LAB", Value(), Value(1), 1);
  EXPECT_EQ(s::items_text(s::lines_by_order(*conn, {Value("O2")}).at("o2")), "");
}

// A whole quantity loses its decimals, even when held as 2.0, and others are given two, so 1/3
// becomes 0.33. Null and empty text count as 0, and numeric text is converted, but a word throws
// instead of passing for 0.
TEST(CalcQty, AsTheQuantityFilter) {
  struct Case {
    Value in;
    const char* out;
  } cases[] = {{Value(int64_t{2}), "2"}, {Value(2.0), "2"}, {Value(0.5), "0.50"},  {Value(1.0 / 3), "0.33"},
               {Value(), "0"},           {Value(""), "0"},  {Value("2.5"), "2.50"}};
  for (const auto& c : cases) EXPECT_EQ(s::calc_qty(c.in), c.out) << c.in.repr();
  EXPECT_THROW(s::calc_qty(Value("two")), kr::Error);
}

}  // namespace
