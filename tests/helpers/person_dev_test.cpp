// A person's list layout and search results from outside, through
// `kestrum-dev helpers`: what they see depends on who they are.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::helpers {
namespace {

namespace t = kr::testing;

// Runs the separate kestrum-dev program on the fixture's database folder and judges it by its
// printed text and exit status. Each test adds accounts and rows through the fixture, then asks
// the same question as different people and compares the answers. The user "-" names no account
// and is shown the money columns and vendors that a read_only account is not.
class PersonDev : public t::FreshDb {
 protected:
  // The command goes through a shell with each value in single quotes, so a value must not hold a
  // single quote itself. Error text is folded into the output by 2>&1, which the check for an
  // unknown account reads.
  t::RunResult dev(const std::string& verb, const std::string& user, const std::string& arg) {
    return t::run("'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' helpers " + verb + " '" +
                  paths::db_path().parent_path().string() + "' '" + user + "' '" + arg + "' 2>&1");
  }
};

TEST_F(PersonDev, TheLayoutLeavesOutMoneyColumnsAndFollowsSavedTicks) {
  add("users", {{"username", "viewer"}, {"role", "read_only"}});
  add("users", {{"username", "keeper"},
                {"role", "manager"},
                {"can_see_money", 1},
                {"ui_prefs", R"({"orders_cols": ["margin", "date"]})"}});
  // The program is another process with its own connection, so rows not yet committed would be
  // invisible to it.
  conn->commit();

  auto owner = dev("layout", "-", "orders");
  ASSERT_EQ(owner.status, 0) << owner.out;
  EXPECT_NE(owner.out.find("profit\tGross profit\tshown\n"), std::string::npos) << owner.out;

  auto viewer = dev("layout", "viewer", "orders");
  ASSERT_EQ(viewer.status, 0) << viewer.out;
  EXPECT_EQ(viewer.out.find("profit"), std::string::npos) << viewer.out;
  EXPECT_NE(viewer.out.find("date\tDate\tshown\n"), std::string::npos) << viewer.out;

  // Saved ticks come back in the list's own order.
  auto keeper = dev("layout", "keeper", "orders");
  ASSERT_EQ(keeper.status, 0) << keeper.out;
  // The account saved margin before date, yet date is printed first.
  EXPECT_NE(keeper.out.find("cols: [\"date\", \"margin\"]\n"), std::string::npos) << keeper.out;

  auto nobody = dev("layout", "nobody", "orders");
  // An unknown name must end with status 1 and not fall back to some default layout.
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.out.find("no account named nobody"), std::string::npos) << nobody.out;
}

TEST_F(PersonDev, TheSearchDropsWhatThePersonMayNotOpenAndCountsItsRows) {
  add("users", {{"username", "viewer"}, {"role", "read_only"}});
  add("vendors", {{"vendor_id", "V001"}, {"vendor_name", "Qx Supplies"}});
  add("customers", {{"customer_id", "C-001"}, {"name", "Qx"}});
  for (int i = 0; i < 12; ++i)
    add("products", {{"sku", "QX-" + std::to_string(i)}, {"product_name", "Qx " + std::to_string(i)}});
  conn->commit();

  auto owner = dev("search", "-", "qx");
  ASSERT_EQ(owner.status, 0) << owner.out;
  // The exact match first; each kind stops at its limit.
  EXPECT_EQ(owner.out.rfind("Customer\tQx\t", 0), 0u) << owner.out;
  EXPECT_NE(owner.out.find("Vendor\tQx Supplies"), std::string::npos) << owner.out;
  // Fourteen of the added rows match qx (twelve products, one vendor and one customer), but the
  // count stops at ten, so the limit cuts the products short.
  EXPECT_NE(owner.out.find("rows read: 10\n"), std::string::npos) << owner.out;

  auto viewer = dev("search", "viewer", "qx");
  ASSERT_EQ(viewer.status, 0) << viewer.out;
  EXPECT_EQ(viewer.out.find("Vendor"), std::string::npos) << viewer.out;
  // Finding the customer shows that the search did run for this person, so the missing vendor is a
  // matter of access and not of an empty result.
  EXPECT_NE(viewer.out.find("Customer\tQx\t"), std::string::npos) << viewer.out;
}

}  // namespace
}  // namespace kr::helpers
