// Help's task cards and quick answers, in Windows and in Mac words.
#include "helpers/help.h"

#include <gtest/gtest.h>

#include "site/tables.h"

namespace kr::helpers {
namespace {

// Checks the help cards and the quick answers, both as stored tables and as the lists pages
// receive, where the flag false asks for Windows wording and true for Mac wording. Cards are tied
// together by position, so adding or moving one shifts the indexes used further down. Card texts
// get words swapped in a copy of the card, while a quick answer is replaced as a whole from a
// separate Mac table.
TEST(HelpTasks, TheTwentySixCardsInOrderWithTheirStepCounts) {
  const std::vector<std::pair<const char*, size_t>> expected{
      {"taxes", 5},        {"order", 4},   {"paid", 3},        {"invoice", 3},  {"ship", 4},    {"receive", 3},
      {"recall", 3},       {"coa", 3},     {"reorder", 3},     {"price", 3},    {"code", 5},    {"sales_person", 9},
      {"writeoff", 3},     {"expense", 2}, {"refund", 5},      {"results", 3},  {"import", 4},  {"kits", 4},
      {"storeprices", 4},  {"woo", 18},    {"secondstore", 6}, {"ezformz", 20}, {"jotform", 6}, {"backup", 4},
      {"restore_file", 5}, {"staff", 3}};
  const auto& cards = HELP_TASKS();
  // A length mismatch stops the test here, because the loop indexes the expected list by the
  // card's position.
  ASSERT_EQ(cards.size(), expected.size());
  for (size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i].key, expected[i].first);
    EXPECT_EQ(cards[i].steps.size(), expected[i].second) << cards[i].key;
  }
  // Counting from zero, card 20 is secondstore, which opens the woo tab and not one named after
  // its own key, and card 25 is staff, which opens users.
  EXPECT_EQ(cards[20].go_args.get("tab").str(), "woo");
  EXPECT_EQ(cards[25].go_args.get("tab").str(), "users");
}

TEST(HelpTasks, WindowsWordsStayAndMacWordsSwapOnlyTheCardsTexts) {
  const List windows = help_tasks(false), mac = help_tasks(true);
  ASSERT_EQ(windows.size(), 26u);
  ASSERT_EQ(mac.size(), 26u);
  const Value& restore = windows[24];
  EXPECT_EQ(restore.get("title").str(), "Restore a backup file (new PC)");
  const Value& mac_restore = mac[24];
  EXPECT_EQ(mac_restore.get("key").str(), "restore_file");
  EXPECT_EQ(mac_restore.get("title").str(), "Restore a backup file (new computer)");
  const std::string first = mac_restore.get("steps").as_list()[0].str();
  EXPECT_TRUE(first.ends_with("the welcome screen's Moving From Another Computer?).")) << first;
  // The link target must match in both wordings, since only the texts people read are swapped.
  EXPECT_EQ(mac_restore.get("go"), restore.get("go"));
  EXPECT_EQ(mac[1], windows[1]) << "a card without Windows words comes back equal";
  EXPECT_EQ(windows[1].get("steps").as_list()[0].str(),
            "Orders \u2192 New order (or New order on the customer's page).");
  // This comes after the Mac list was built, so a swap made in place on the table would show here.
  EXPECT_EQ(HELP_TASKS()[24].title, "Restore a backup file (new PC)") << "the stored table is never changed";
}

TEST(HelpFaq, TheMacWordingReplacesWholeTextsWhereItHasThem) {
  const List windows = help_faq(false), mac = help_faq(true);
  ASSERT_EQ(windows.size(), 10u);
  ASSERT_EQ(mac.size(), 10u);
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i].as_list()[0].str(), site::HELP_FAQ()[i].first);
    EXPECT_EQ(windows[i].as_list()[1].str(), site::HELP_FAQ()[i].second);
  }
  // A question that isn't in the list gives a none value, which lets the checks below tell an
  // absent question from one with an answer.
  auto find = [](const List& faq, const std::string& q) -> Value {
    for (const auto& pair : faq)
      if (pair.as_list()[0].str() == q) return pair.as_list()[1];
    return Value();
  };
  EXPECT_EQ(find(mac, "The app won't open a second time").str(),
            site::lookup(site::HELP_FAQ_MAC(), "The app won't open a second time")->answer);
  EXPECT_FALSE(find(mac, "Where is my data, and how do I move to another Mac?").is_none());
  // Both lists hold ten pairs, so the Windows-only question is not simply dropped on a Mac:
  // another one takes its place.
  EXPECT_TRUE(find(mac, "Windows blocked the program").is_none());
  EXPECT_FALSE(find(windows, "Windows blocked the program").is_none());
  EXPECT_EQ(mac[0], windows[0]) << "a question with no Mac entry keeps both texts";
}

}  // namespace
}  // namespace kr::helpers
