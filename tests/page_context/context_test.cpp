// Rules of the common template context, on a real database file.
#include "page_context/context.h"

#include <gtest/gtest.h>

#include "access/access.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace h = kr::page_context;
using kr::Value;

TEST(Context, Initials) {
  struct {
    Value name;
    std::string out;
  } cases[] = {{"Acme", "ACM"},
               {"north-west labs", "NWL"},
               {"Smith & Sons Trading Co", "S&S"},
               {"3M Company", "3C"},
               {"Al", "AL"},
               {"", "KR"},
               {"   ", "KR"},
               {Value(), "KR"}};
  for (auto& c : cases) EXPECT_EQ(h::_initials(c.name), c.out) << c.name.repr();
}

TEST(Context, ResearchUseLineAndWorkbookTools) {
  kr::testing::DataDir data;
  kr::testing::EnvVar wb("KR_WORKBOOK_IMPORT", std::nullopt);
  auto c = kr::upgrade::init_db();
  // The defaults: on, the default text, no terms address.
  EXPECT_EQ(h::_ruo_line(*c), "For Research Use Only \u2014 Not for human consumption.");
  kr::db::set_meta(*c, "packing_slip", R"({"ruo_text": "  Lab use only.  "})");
  kr::db::set_meta(*c, "ruo_terms_url", " https://x.example/terms ");
  EXPECT_EQ(h::_ruo_line(*c), "Lab use only. Terms: https://x.example/terms");
  kr::db::set_meta(*c, "packing_slip", R"({"ruo_text": "   "})");
  EXPECT_EQ(h::_ruo_line(*c), std::nullopt);
  kr::db::set_meta(*c, "packing_slip", R"({"show_ruo": false, "ruo_text": "Lab use only."})");
  EXPECT_EQ(h::_ruo_line(*c), std::nullopt);
  // A switch stored as a number is no switch: the line stays on.
  kr::db::set_meta(*c, "packing_slip", R"({"show_ruo": 0, "ruo_text": "Lab use only."})");
  EXPECT_EQ(h::_ruo_line(*c), "Lab use only. Terms: https://x.example/terms");
  kr::db::set_meta(*c, "packing_slip", "not json");
  kr::db::set_meta(*c, "ruo_terms_url", "");
  EXPECT_EQ(h::_ruo_line(*c), "For Research Use Only \u2014 Not for human consumption.");

  EXPECT_FALSE(h::_workbook_tools(*c));
  for (const char* no : {"true", "yes", "01"}) {
    kr::testing::EnvVar v("KR_WORKBOOK_IMPORT", no);
    EXPECT_FALSE(h::_workbook_tools(*c)) << no;
  }
  {
    kr::testing::EnvVar v("KR_WORKBOOK_IMPORT", "1");
    EXPECT_TRUE(h::_workbook_tools(*c));
  }
  kr::db::set_meta(*c, "imported_from", "Books 2025.xlsx");
  EXPECT_TRUE(h::_workbook_tools(*c));
}

TEST(Context, MenusFollowCapabilitiesThenNeeds) {
  // Someone who receives stock but sees no money and edits no inventory: the
  // stock room's pages, but not QC, which they may open yet not use; the
  // vendors list needs view_money to open at all.
  kr::access::User receiver(7, std::string("rita"), "Rita", "read_only");
  receiver.caps = kr::access::CapSet::parse("view receive");
  struct {
    const char* endpoint;
    bool in_menu;
  } cases[] = {{"low_stock", true},     {"supplier_orders", true}, {"receiving", true},
               {"vendors", false},      {"movements", true},       {"qc", false},
               {"expenses", false},     {"receipts", false},       {"customers", true},
               {"settings_page", false}};
  const kr::access::Viewer looking{&receiver};
  for (const auto& c : cases) EXPECT_EQ(h::_menu_ok(looking, nullptr, c.endpoint), c.in_menu) << c.endpoint;

  // Nobody signed in: only the pages open to all.
  const kr::access::Viewer nobody{};
  EXPECT_TRUE(h::_may(nobody, "coa_public"));
  EXPECT_FALSE(h::_may(nobody, "customers"));
  EXPECT_FALSE(h::_menu_ok(nobody, nullptr, "customers"));
}
