// The Settings page's tables and the role tables.
#include <gtest/gtest.h>

#include "access/access.h"
#include "core/text.h"
#include "site/tables.h"

namespace w = kr::site;

namespace {

// The entries whose label or search words hold the word, as the Settings
// search would list them.
std::vector<std::string> found(const std::string& word) {
  std::vector<std::string> out;
  for (const auto& [key, words] : w::SETTINGS_KEYWORDS()) {
    auto list = kr::text::split(words);
    if (std::find(list.begin(), list.end(), word) != list.end()) out.push_back(key);
  }
  return out;
}

}  // namespace

TEST(SettingsTables, TabsAndSections) {
  ASSERT_EQ(w::SETTINGS_TABS().size(), 17u);
  EXPECT_EQ(w::SETTINGS_TABS()[9], (std::pair<std::string, std::string>{"payments", "Payment Methods"}));
  EXPECT_EQ(w::SETTINGS_TABS()[14].first, "activity");
  EXPECT_EQ(w::SETTINGS_TABS()[15].first, w::VERSION_TAB);
  // The version tab's key is "license"; "updates" names no tab.
  EXPECT_STREQ(w::VERSION_TAB, "license");
  EXPECT_EQ(w::lookup(w::SETTINGS_TABS(), "updates"), nullptr);
  EXPECT_EQ(*w::lookup(w::SETTINGS_ICONS(), w::VERSION_TAB), "ic-check");
  EXPECT_EQ(w::SETTINGS_TABS()[16].first, "erase");

  std::vector<std::string> groups;
  for (const auto& g : w::SETTINGS_GROUPS()) {
    groups.push_back(g.key);
    // Every entry is a tab or a page of its own, with an icon and a note.
    for (const auto& e : g.entries) {
      EXPECT_TRUE(w::lookup(w::SETTINGS_TABS(), e) || w::lookup(w::SETTINGS_LINKS(), e)) << e;
      EXPECT_NE(w::lookup(w::SETTINGS_ICONS(), e), nullptr) << e;
      EXPECT_NE(w::lookup(w::SETTINGS_TAB_NOTES(), e), nullptr) << e;
      EXPECT_NE(w::lookup(w::SETTINGS_KEYWORDS(), e), nullptr) << e;
    }
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"business", "selling", "documents", "people", "maintenance"}));
  EXPECT_EQ(w::SETTINGS_GROUPS()[3].entries, (w::Words{"users", "two_step", "network", "activity"}));
  EXPECT_EQ(*w::lookup(w::SETTINGS_LINKS(), "two_step"), "account_two_step");
  EXPECT_EQ(w::SETTINGS_GROUPS()[4].entries, (w::Words{w::VERSION_TAB, "backups"}));
  // Erase is reached only through the tab list.
  for (const auto& g : w::SETTINGS_GROUPS())
    EXPECT_EQ(std::count(g.entries.begin(), g.entries.end(), "erase"), 0) << g.key;
  EXPECT_EQ(w::lookup(w::SETTINGS_ICONS(), "erase"), nullptr);
}

TEST(SettingsTables, SearchWords) {
  EXPECT_EQ(found("venmo"), (std::vector<std::string>{"payments"}));
  EXPECT_EQ(found("2fa"), (std::vector<std::string>{"two_step"}));
  EXPECT_EQ(found("bundle"), (std::vector<std::string>{w::VERSION_TAB}));
  for (const char* word : {"version", "support", "update"})
    EXPECT_EQ(found(word), (std::vector<std::string>{w::VERSION_TAB})) << word;
}

TEST(SettingsTables, RolesAndLogoPlaces) {
  // One line for every role, in the roles' order.
  ASSERT_EQ(w::ROLE_SHORT().size(), kr::access::ROLES.size());
  for (size_t i = 0; i < w::ROLE_SHORT().size(); ++i) EXPECT_EQ(w::ROLE_SHORT()[i].first, kr::access::ROLES[i].key);
  EXPECT_EQ(*w::lookup(w::ROLE_SHORT(), "read_only"), "Looks, changes nothing.");

  std::vector<std::string> headings;
  for (const auto& [cap, heading] : w::ROLE_COLUMNS()) {
    EXPECT_GE(kr::access::cap_index(cap), 0) << cap;
    headings.push_back(heading);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Orders & payments", "Shipping", "Receiving", "Inventory & COAs",
                                                "Prices & codes", "Delete", "Sales amounts", "Costs & profit", "Export",
                                                "Users & settings"}));
  ASSERT_EQ(w::LOGO_PLACES().size(), 4u);
  EXPECT_EQ(w::LOGO_PLACES()[0].first, "slips");
  EXPECT_EQ(w::LOGO_PLACES()[1].second, "Invoices and receipts");
}
