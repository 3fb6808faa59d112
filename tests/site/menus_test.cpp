// Menus, phone tabs, the More page, feature switches, search and Help.
#include <gtest/gtest.h>

#include <set>

#include "site/tables.h"

namespace w = kr::site;

// Keys and endpoints are gathered in table order and compared as whole lists, so moving a tab in
// PHONE_TABS fails here even when nothing is added or removed.
TEST(MenuTables, PhoneTabsAndTheTabEachPageLights) {
  std::vector<std::string> tabs, endpoints;
  for (const auto& t : w::PHONE_TABS()) {
    tabs.push_back(t.key);
    endpoints.push_back(t.endpoint);
  }
  EXPECT_EQ(tabs, (std::vector<std::string>{"home", "orders", "shipping", "stock", "more"}));
  EXPECT_EQ(endpoints, (std::vector<std::string>{"dashboard", "orders", "shipping_page", "inventory", "more_page"}));
  // Entry 3 has the key "stock", the endpoint "inventory" and the label "Inventory", so the three
  // can't stand in for one another.
  EXPECT_EQ(w::PHONE_TABS()[3].label, "Inventory");
  EXPECT_EQ(w::PHONE_TABS()[3].icon, "ic-box");

  // A page maps to a tab's key, not to its endpoint: "lot_detail" gives "stock", never
  // "inventory". An empty endpoint gives "more".
  struct {
    const char* endpoint;
    const char* tab;
  } cases[] = {{"lot_detail", "stock"},         {"help_page", "more"}, {"welcome", "home"}, {"order_pack", "shipping"},
               {"order_steps_start", "orders"}, {"more_page", "more"}, {"", "more"}};
  for (const auto& c : cases) EXPECT_EQ(w::phone_tab_of(c.endpoint), c.tab) << c.endpoint;
  EXPECT_EQ(w::lookup(w::PHONE_TAB_PAGES(), "stock")->size(), 17u);
}

TEST(MenuTables, MorePage) {
  std::vector<std::string> headings;
  size_t entries = 0;
  for (const auto& g : w::MORE_GROUPS()) {
    headings.push_back(g.heading);
    entries += g.entries.size();
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Customers & Selling", "Inventory & Purchasing", "Money & Checks",
                                                "Shipping", "Varnel"}));
  EXPECT_EQ(entries, 29u);
  // Index 3 is the Shipping group only because of the heading order checked above, so a new group
  // before it moves this index too.
  const w::MoreEntry& claims = w::MORE_GROUPS()[3].entries[0];
  EXPECT_EQ(claims.endpoint, "shipping_page");
  // The anchor is what sets this entry apart from the phone tab, which opens the same endpoint,
  // shipping_page.
  EXPECT_EQ(claims.args.get("_anchor"), kr::Value("claims"));
  EXPECT_EQ(claims.title, "Insurance claims");
  // Every other entry has no address arguments.
  size_t with_args = 0;
  // Each comparison adds 0 or 1, and the claims entry accounts for the single 1.
  for (const auto& g : w::MORE_GROUPS())
    for (const auto& e : g.entries) with_args += !e.args.empty();
  EXPECT_EQ(with_args, 1u);
  // An ASSERT, because the next line indexes the table: with fewer entries the test stops here
  // instead of reading past the end.
  ASSERT_EQ(w::MORE_VIEW_ONLY().size(), 4u);
  EXPECT_EQ(w::MORE_VIEW_ONLY()[2].note, "Test results for each lot (to view)");
}

TEST(MenuTables, MenuNeedsAndFeaturePages) {
  EXPECT_EQ(w::MENU_NEEDS().size(), 25u);
  EXPECT_EQ(*w::lookup(w::MENU_NEEDS(), "vendors"), (w::Words{"view_money", "receive", "edit_inventory"}));
  // A page with no row gives a null pointer. That differs from a row holding an empty list, as
  // "research" has in FEATURE_PAGES below.
  EXPECT_EQ(w::lookup(w::MENU_NEEDS(), "customers"), nullptr);

  // The inverse names each page's feature, and no page has two.
  size_t pages = 0;
  // A page listed under two features would add 2 to this sum but fill one key in PAGE_FEATURE,
  // giving 22 against 21, so equal sizes prove that no page is shared.
  for (const auto& [feature, set] : w::FEATURE_PAGES()) pages += set.size();
  EXPECT_EQ(w::PAGE_FEATURE().size(), pages);
  EXPECT_EQ(w::PAGE_FEATURE().size(), 21u);
  for (const char* p :
       {"pnl_page", "balance_sheet_page", "sales_by_state", "sales_tax_page", "expenses", "receipts", "what_if"})
    EXPECT_EQ(w::PAGE_FEATURE().at(p), "reports") << p;
  EXPECT_EQ(w::PAGE_FEATURE().at("code_form"), "codes");
  EXPECT_EQ(w::PAGE_FEATURE().at("price_lists_page"), "wholesale");
  EXPECT_TRUE(w::lookup(w::FEATURE_PAGES(), "research")->empty());
  // count, not at, because at throws for a key that is missing.
  EXPECT_EQ(w::PAGE_FEATURE().count("dashboard"), 0u);
}

TEST(MenuTables, TabsStepsSearchHelpAndCrawlers) {
  ASSERT_EQ(w::INVENTORY_TABS().size(), 4u);
  EXPECT_EQ(w::INVENTORY_TABS()[2].key, "supplier");
  EXPECT_EQ(w::INVENTORY_TABS()[2].endpoint, "supplier_orders");
  EXPECT_EQ(w::ORDER_STEPS().back(), (std::pair<std::string, std::string>{"review", "Review"}));

  ASSERT_EQ(w::SEARCH_GROUPS().size(), 9u);
  // The first member is optional: "Documents" has none, while "Products" carries "SKU".
  EXPECT_EQ(w::SEARCH_GROUPS()[4].first, std::nullopt);
  EXPECT_EQ(w::SEARCH_GROUPS()[4].second, "Documents");
  EXPECT_EQ(w::SEARCH_GROUPS()[3], (std::pair<std::optional<std::string>, std::string>{"SKU", "Products"}));

  ASSERT_EQ(w::HELP_FAQ().size(), 10u);
  EXPECT_EQ(w::HELP_FAQ()[6].first, "I forgot the owner password");
  // Each Mac wording replaces a question that is there.
  for (const auto& [question, mac] : w::HELP_FAQ_MAC())
    EXPECT_NE(w::lookup(w::HELP_FAQ(), question), nullptr) << question;
  // The Mac table is keyed by the standard question, "another PC" included, and the Mac wording
  // sits in the value.
  const w::MacAnswer* data = w::lookup(w::HELP_FAQ_MAC(), "Where is my data, and how do I move to another PC?");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->question, "Where is my data, and how do I move to another Mac?");
  // No question here means the entry brings only an answer of its own.
  EXPECT_EQ(w::lookup(w::HELP_FAQ_MAC(), "The app won't open a second time")->question, std::nullopt);
  const std::string& blocked = w::lookup(w::HELP_FAQ_MAC(), "Windows blocked the program")->answer;
  EXPECT_NE(blocked.find(std::string("download it again from ") + w::DOWNLOAD_PAGE + "; don't change"),
            std::string::npos);

  ASSERT_EQ(w::AI_CRAWLERS().size(), 25u);
  EXPECT_EQ(w::AI_CRAWLERS().front(), "GPTBot");
  EXPECT_EQ(w::AI_CRAWLERS().back(), "MistralAI-User");
}
