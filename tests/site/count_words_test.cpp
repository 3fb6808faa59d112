// The count word in templates: which literal text is read by people, and
// which words become calls of say().
#include <gtest/gtest.h>

#include "site/words.h"

namespace kr::site {
namespace {

// One template source as stretches of literal text (the template's own
// expressions stand between them), shown with [say:word] where a word is
// wrapped.
std::string rewrite(const std::vector<std::string>& stretches) {
  std::string out;
  bool first = true;
  for (const auto& pieces : count_words(stretches)) {
    if (!first) out += "{{x}}";
    first = false;
    for (const auto& p : pieces) out += p.say ? "[say:" + p.text + "]" : p.text;
  }
  return out;
}

TEST(CountWords, OnlyTextPeopleReadIsWrapped) {
  struct Case {
    std::vector<std::string> source;
    std::string rewritten;
  } cases[] = {
      {{"<p>12 vials</p>"}, "<p>12 [say:vials]</p>"},
      {{"<input placeholder=\"How many vials?\" name=\"vials\">"},
       "<input placeholder=\"How many [say:vials]?\" name=\"vials\">"},
      {{"<input value=\"vials\" title='vials'>"}, "<input value=\"vials\" title='[say:vials]'>"},
      {{"<a data-confirm=\"Delete vials?\" data-confirm-title=\"Vials\" data-kit-word=\"vial\" class=\"vials\">"},
       "<a data-confirm=\"Delete [say:vials]?\" data-confirm-title=\"[say:Vials]\" data-kit-word=\"[say:vial]\" "
       "class=\"vials\">"},
      {{"<a TITLE=\"vials\">"}, "<a TITLE=\"vials\">"},
      {{"<!-- vials --><p>vials</p>"}, "<!-- vials --><p>[say:vials]</p>"},
      {{"<SCRIPT>var a='vials'; </b> vials</Script >vials"}, "<SCRIPT>var a='vials'; </b> vials</Script >[say:vials]"},
      {{"<style>.vials{}</style>"}, "<style>.vials{}</style>"},
      {{"<textarea>vials</textarea><title>Vials</title>"},
       "<textarea>[say:vials]</textarea><title>[say:Vials]</title>"},
      {{"<a title=\"", " vials\">"}, "<a title=\"{{x}} [say:vials]\">"},
      {{"<p>1 vial", "</p>"}, "<p>1 [say:vial]{{x}}</p>"},
      {{"a <", " vials <b>vials</b>"}, "a <{{x}} [say:vials] <b>[say:vials]</b>"},
      {{"<a title = \"vials\">"}, "<a title = \"vials\">"},
      {{"<a title=\"it's vials\">vials"}, "<a title=\"it's [say:vials]\">[say:vials]"},
      {{"vIAL vials_received Vial Varnel VIALS"}, "vIAL vials_received Vial Varnel [say:VIALS]"},
      {{"<br/>vials<!doctype html>vials"}, "<br/>[say:vials]<!doctype html>[say:vials]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.source), c.rewritten) << c.source[0];
}

TEST(CountWords, PiecesJoinBackToTheStretch) {
  PageWalker w;
  std::string s = "<p title=\"a vial\">x</p><!--c--><script>1</script>";
  auto pieces = w.pieces(s);
  std::string joined;
  for (const auto& [text, readable] : pieces) {
    EXPECT_FALSE(text.empty());
    joined += text;
  }
  EXPECT_EQ(joined, s);
  // The quote that opens a readable value stays with the markup before it.
  EXPECT_EQ(pieces[0], (std::pair<std::string, bool>{"<p title=\"", false}));
  EXPECT_EQ(pieces[1], (std::pair<std::string, bool>{"a vial", true}));
}

}  // namespace
}  // namespace kr::site
