// Research-use agreements and the feature switches: the agreement state of
// a customer record, and the modes, warnings and switches stored in meta.
#include "calc/customers/ruo.h"

#include <gtest/gtest.h>

#include "calc/rules_fixture.h"
#include "support/testing.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;
using kr::rulestest::Fixture;

namespace {

Value row(std::initializer_list<Map::Item> items) { return Value(Map(items)); }

}  // namespace

// An agreement row in which date, method and version are all empty counts the same as no row at
// all.
TEST(ResearchUse, AgreementState) {
  EXPECT_EQ(calc::ruo_state(Value(), ""), "missing");
  EXPECT_EQ(calc::ruo_state(row({{"ruo_date", Value()}, {"ruo_method", ""}, {"ruo_version", Value()}}), ""), "missing");
  // A method alone is enough to make an agreement. With an empty current version there is nothing
  // to compare, so the row's absent version does no harm.
  EXPECT_EQ(calc::ruo_state(row({{"ruo_method", "email"}}), ""), "ok");
  // Versions are compared as stored text against "2": the leading space in " 2" already makes it
  // outdated, and so does a row with a date but no version.
  struct {
    Value version;
    const char* want;
  } cases[] = {{"1", "outdated"}, {Value(), "outdated"}, {" 2", "outdated"}, {"2", "ok"}};
  for (const auto& c : cases)
    EXPECT_EQ(calc::ruo_state(row({{"ruo_date", "2025-01-01"}, {"ruo_version", c.version}}), "2"), c.want);
}

using ResearchUseDb = Fixture;

TEST_F(ResearchUseDb, ModesWarningsAndOpenOrders) {
  // A null pointer means the key isn't stored. A stored "records" or "website" decides the mode by
  // itself. With no mode, or an unknown one such as "other", ruo_warn decides: "0" gives website,
  // and its absence gives records.
  struct {
    const char *mode, *warn, *want;
  } modes[] = {{"records", "0", "records"},   {nullptr, "0", "website"}, {nullptr, nullptr, "records"},
               {"other", nullptr, "records"}, {"other", "0", "website"}, {"website", nullptr, "website"}};
  for (const auto& m : modes) {
    // Rows left from the case before would stand in for the keys this case means to leave out, so
    // meta is emptied first.
    run("DELETE FROM meta");
    if (m.mode) meta("ruo_mode", m.mode);
    if (m.warn) meta("ruo_warn", m.warn);
    EXPECT_EQ(calc::ruo_mode(c()), m.want) << (m.mode ? m.mode : "-") << (m.warn ? m.warn : "-");
  }
  run("DELETE FROM meta");
  meta("ruo_mode", "records");
  EXPECT_TRUE(calc::ruo_warnings_on(c()));
  // The research switch overrides the mode: ruo_mode is still "records" here, yet the warnings go
  // off.
  meta("features", R"({"research": 0})");
  EXPECT_FALSE(calc::ruo_warnings_on(c()));
  EXPECT_TRUE(calc::ruo_open_orders(c()).empty());
  meta("features", "{}");
  // The version comes back exactly as stored, spaces included, while the terms address is trimmed
  // at both ends. Line by line the test keeps that difference fixed, since the state check
  // compares versions as text.
  meta("ruo_version", " 2 ");
  meta("ruo_terms_url", "  https://example.test/terms\n");
  EXPECT_EQ(calc::ruo_current_version(c()), " 2 ");
  EXPECT_EQ(calc::ruo_terms_url(c()), "https://example.test/terms");
  // The plain "2" must replace " 2 " before the orders are read, or C3's agreement to version "2"
  // would count as outdated.
  meta("ruo_version", "2");

  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'No agreement'), ('C2', 'Old'), ('C3', 'Current'), "
      "('C4', 'Empty row')");
  // C2 has two agreements on one day, C3 has a dated one and a later row with an empty date, and
  // C4 has a row with nothing in it. C1 has none.
  run("INSERT INTO ruo_agreements (id, customer_id, accepted_date, method, version) VALUES "
      "(1, 'C2', '2024-01-01', 'email', '1'), (2, 'C3', '2024-05-01', 'email', '2'), (3, 'C3', '', 'form', '1'), "
      "(4, 'C4', NULL, NULL, NULL), (5, 'C2', '2024-01-01', 'call', '1b')");
  // O2 is listed for C2's old version, O1 because C1 has no agreement, and O6 because C4's row is
  // empty. O3 drops out as C3 is current, O4 as it is delivered, and O5 as C9 is not in customers.
  // O2 has no order date and still comes first.
  run("INSERT INTO orders (order_id, customer_id, status, order_date, ship_date) VALUES "
      "('O1', 'C1', 'Pending', '2024-02-01', NULL), ('O2', 'C2', 'Pending', NULL, '2024-01-01'), "
      "('O3', 'C3', 'Pending', '2024-01-01', NULL), ('O4', 'C1', 'Delivered', '2024-01-01', NULL), "
      "('O5', 'C9', 'Pending', '2024-01-01', NULL), ('O6', 'C4', 'Pending', '2024-03-01', NULL)");
  std::vector<std::string> ids;
  for (const auto& r : calc::ruo_open_orders(c())) ids.push_back(r["order_id"].str());
  EXPECT_EQ(ids, (std::vector<std::string>{"O2", "O1", "O6"}));

  auto c3 = calc::customer_ruo(c(), Value("C3"));
  ASSERT_TRUE(c3);
  EXPECT_EQ(c3->get("ruo_method"), Value("email"));                                   // the dated one is the latest
  EXPECT_EQ(calc::customer_ruo(c(), Value("C2"))->get("ruo_method"), Value("call"));  // same day: greater id
  EXPECT_EQ(calc::ruo_state(*c3, "2"), "ok");
  EXPECT_EQ(calc::ruo_state(*calc::customer_ruo(c(), Value("C4")), "2"), "missing");
  // A customer with no agreement gives an empty optional, so callers must test the result before
  // they dereference it.
  EXPECT_FALSE(calc::customer_ruo(c(), Value("nobody")));
}

TEST_F(ResearchUseDb, FeatureSwitches) {
  auto f = calc::features(c());
  // With no features stored, each known switch reads as on.
  for (auto k : calc::FEATURE_KEYS) EXPECT_EQ(f.get(k), Value(true)) << k;
  // A stored null turns a switch off, while leaving the key out keeps it on, as "research" shows.
  // The text "yes" counts as on, and a key outside FEATURE_KEYS is dropped from the result.
  meta("features", R"({"codes": false, "wholesale": null, "reports": "yes", "extra": false})");
  f = calc::features(c());
  EXPECT_EQ(f.get("codes"), Value(false));
  EXPECT_EQ(f.get("wholesale"), Value(false));
  EXPECT_EQ(f.get("reports"), Value(true));
  EXPECT_EQ(f.get("research"), Value(true));
  EXPECT_FALSE(f.contains("extra"));
  EXPECT_TRUE(calc::feature_on(c(), "unknown"));
  // Broken JSON, plain text and a JSON array all fall back to the defaults, so a damaged setting
  // can't switch a feature off.
  for (const char* bad : {R"({"codes": fal)", "plain text", "[1, 2]"}) {
    meta("features", bad);
    EXPECT_TRUE(calc::feature_on(c(), "codes")) << bad;
  }
}
