// The window's decisions that need no display.
#include "desktop/window_rules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kr::desktop;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The "-" in a word list plays a separator. trim_context_menu answers with the indexes of the
// entries to keep, so the kept words are looked up by position in the input.
std::vector<std::string> trimmed_menu(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::vector<MenuEntry> entries;
  for (const auto& w : words) entries.push_back(menu_entry(w));
  for (std::size_t i : trim_context_menu(entries)) out.push_back(words[i]);
  return out;
}

}  // namespace

// Header names and the word itself match in any letter case, and blanks or a tab before the word
// are skipped. An "inline" header followed by an "attachment" one is no download.
TEST(WindowRules, AttachmentIsTheFirstContentDispositionSayingSo) {
  struct Case {
    std::optional<Headers> headers;
    bool download;
  } cases[] = {
      {Headers{{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=\"a.pdf\""}}, true},
      {Headers{{"CONTENT-DISPOSITION", "  Attachment;filename=x.csv"}}, true},
      {Headers{{"content-disposition", "\tATTACHMENT"}}, true},
      {Headers{{"Content-Disposition", "inline; filename=a.pdf"}}, false},
      {Headers{{"Content-Disposition", "inline"}, {"Content-Disposition", "attachment"}}, false},  // the first counts
      {Headers{{"Content-Type", "text/html"}}, false},
      {Headers{}, false},
      {std::nullopt, false},  // not an HTTP answer
  };
  for (const auto& c : cases) EXPECT_EQ(is_attachment(c.headers), c.download);
}

TEST(WindowRules, PartNameIsHiddenBesideTheChosenFile) {
  // The trailing slash in the next call must not double: both spellings of the folder give the
  // same path.
  EXPECT_EQ(part_name("/home/a/Downloads", "invoice.pdf", 812), "/home/a/Downloads/.invoice.pdf.812.download");
  EXPECT_EQ(part_name("/home/a/Downloads/", "invoice.pdf", 812), "/home/a/Downloads/.invoice.pdf.812.download");
  // A fourth argument joins the number with a dash, 5 and 2 giving "5-2". Values 0 and 1 must
  // differ too, or two downloads of one name would share a part file.
  EXPECT_EQ(part_name("/tmp", "x", 5, 2), "/tmp/.x.5-2.download");
  EXPECT_NE(part_name("/tmp", "x", 5, 0), part_name("/tmp", "x", 5, 1));
}

TEST(WindowRules, OnlyFourSchemesGoToTheDesktop) {
  for (const char* url : {"mailto:a@b.example", "MAILTO:A@B.EXAMPLE", "Tel:+15551234", "sms:+15551234", "facetime:x"})
    EXPECT_TRUE(hand_to_os(url)) << url;
  // The scheme must be the whole text before the first colon. "mailtox:y" only begins like one,
  // "orders?x=mailto:a" has it too late, and "tel" has no colon at all.
  for (const char* url : {"https://example.com/", "http://127.0.0.1:5000/orders", "file:///etc/passwd", "/orders",
                          "orders?x=mailto:a", "", ":mailto", "javascript:alert(1)", "mail to:x", "mailtox:y", "tel"})
    EXPECT_FALSE(hand_to_os(url)) << url;
}

// Separators are judged after the drops. In the third case losing OpenLink leaves a leading "-",
// losing InspectElement leaves a trailing one, and the pair before Paste shrinks to one.
TEST(WindowRules, ContextMenuLosesTheBrowsersItemsAndStraySeparators) {
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"A", "-", "OpenLink", "-", "B"}, {"A", "-", "B"}},
      {{"-", "A", "-"}, {"A"}},
      {{"OpenLink", "-", "Copy", "-", "-", "Paste", "-", "InspectElement"}, {"Copy", "-", "Paste"}},
      {{"WKMenuItemIdentifierOpenLinkInNewWindow", "WKMenuItemIdentifierCopyLink", "DownloadLinkedFile"}, {}},
      {{"reload:", "goBack:", "goForward:", "stopLoading:", "-"}, {}},
      {{"Cut", "Copy", "Paste", "-", "SelectAll"}, {"Cut", "Copy", "Paste", "-", "SelectAll"}},
      {{"", "-", "OpenImageInNewWindow", "CopyImageURL"}, {""}},  // no identifier and no action stays
      {{"CopyText", "Copy"}, {"CopyText", "Copy"}},               // "CopyLink" is a prefix, "Copy" is not
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed_menu(c.in), c.out);
  // The sizes are pinned so that a change to either list has to be made here as well.
  EXPECT_EQ(CONTEXT_DROP.size(), 14u);
  EXPECT_EQ(CONTEXT_DROP_ACTIONS.size(), 4u);
}

TEST(WindowRules, ZoomStaysBetweenHalfAndThreeTimes) {
  double z = 1.0;
  // Eleven steps of 1.1 give about 2.853. A twelfth would be 3.138, so it stops at 3.0.
  for (int i = 0; i < 11; ++i) z = next_zoom(z, ZOOM_IN);
  EXPECT_NEAR(z, 2.853, 0.001);
  EXPECT_EQ(next_zoom(z, ZOOM_IN), 3.0);
  EXPECT_EQ(next_zoom(3.0, ZOOM_IN), 3.0);
  EXPECT_EQ(next_zoom(2.8, ZOOM_IN), 3.0);
  z = 1.0;
  // Each step out divides by 1.1: seven give about 0.513, and the eighth, 0.467, is held at 0.5.
  for (int i = 0; i < 7; ++i) z = next_zoom(z, ZOOM_OUT);
  EXPECT_NEAR(z, 0.513, 0.001);
  EXPECT_EQ(next_zoom(z, ZOOM_OUT), 0.5);
  // Stepping out has to undo stepping in exactly. Multiplying by 0.9 instead would leave 0.99.
  EXPECT_EQ(next_zoom(next_zoom(1.0, ZOOM_IN), ZOOM_OUT), 1.0);
  // No factor means back to actual size, from either limit or from between.
  for (double from : {0.5, 1.7, 3.0}) EXPECT_EQ(next_zoom(from, std::nullopt), 1.0);
  // Nothing is rounded: one step in from actual size is the product itself.
  EXPECT_EQ(next_zoom(1.0, ZOOM_IN), 1.0 * 1.1);
}

TEST(WindowRules, FindWordsAreTrimmedAndNeverEmpty) {
  EXPECT_EQ(find_words("  abc \t"), "abc");
  EXPECT_EQ(find_words("two words"), "two words");
  // Blanks alone count as no words, so the caller gets nullopt and not an empty search. Blanks
  // inside the words stay.
  EXPECT_EQ(find_words("   "), std::nullopt);
  EXPECT_EQ(find_words(""), std::nullopt);
}

TEST(WindowRules, ACancelIsSilentAndAFailureNamesTheFile) {
  // Either flag alone is enough to keep quiet.
  EXPECT_TRUE(download_failure_is_silent(true, false));
  EXPECT_TRUE(download_failure_is_silent(false, true));
  EXPECT_FALSE(download_failure_is_silent(false, false));
  EXPECT_EQ(download_failed_text("invoice.pdf"),
            "invoice.pdf couldn't be saved. Any file you had under that name is unchanged. Try again.");
  // With no name to show, "The download" takes its place in the sentence.
  EXPECT_EQ(download_failed_text(""),
            "The download couldn't be saved. Any file you had under that name is unchanged. Try again.");
}
