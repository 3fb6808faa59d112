// What the order page asks of form imports: whether a customer's EZFormz
// order ticked a research-use wording that isn't approved yet. Imported
// submissions don't record the wording ticked yet, so no order can have
// ticked one: the answer is no for every customer, whatever their orders.
#include "exchange/jotform/jotform.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

class Jotform : public t::FreshDb {};

TEST_F(Jotform, NoCustomerHasAnUnapprovedTickWhileSubmissionsRecordNoWording) {
  add("customers", {{"customer_id", "C-001"}, {"name", "Ann"}});
  add("customers", {{"customer_id", "C-002"}, {"name", "Bo"}});
  add("orders", {{"order_id", "O-1"}, {"order_date", "2026-01-05"}, {"customer_id", "C-001"}});
  add("ezformz_orders", {{"ez_id", "991"},
                         {"form_id", "F-1"},
                         {"order_id", "O-1"},
                         {"state", "imported"},
                         {"data", R"({"answers": {"ruo": "I agree to the research-use terms"}})"}});
  add("orders", {{"order_id", "O-2"}, {"order_date", "2026-01-06"}, {"customer_id", "C-002"}});
  conn->commit();

  EXPECT_FALSE(unapproved_tick(*conn, Value("C-001"))) << "an EZFormz order with a research-use answer";
  EXPECT_FALSE(unapproved_tick(*conn, Value("C-002"))) << "orders entered here only";
  EXPECT_FALSE(unapproved_tick(*conn, Value("C-404"))) << "no such customer";
  EXPECT_FALSE(unapproved_tick(*conn, Value())) << "no customer on the order";
  EXPECT_EQ(one("SELECT COUNT(*) FROM ezformz_orders").as_int(), 1) << "asking reads only";
}

}  // namespace
}  // namespace kr::jotform
