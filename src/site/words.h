// The count word in page templates: templates are written with "vials";
// when a template is compiled, every whole count word in text a person
// reads becomes a call of say(), so the page shows the business's word at
// each render. Only literal template text is looked at, and only where it
// is read by people: page text and the values of a few attributes (title,
// placeholder, aria-label, alt, data-label, data-kit-word, data-unit-word
// and every data-confirm...). Tag and attribute names, other values,
// comments, scripts, styles and whatever the template fills in stay as
// they are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/tmpl.h"

namespace kr::site {

// Walks one template's literal text, carrying its place (page text, tag,
// attribute value, comment, script or style) from one stretch of text to
// the next across the template's own expressions.
class PageWalker {
 public:
  // Splits one stretch into (text, readable) pieces, in order; joined they
  // give the stretch back. No piece is empty.
  std::vector<std::pair<std::string, bool>> pieces(std::string_view data);
  bool readable() const;

 private:
  enum class Mode { Text, Comment, Raw, Tag, Value };
  void open_tag();
  Mode mode_ = Mode::Text;
  std::optional<char32_t> quote_;
  std::u32string attr_, tag_;
  std::optional<std::u32string> raw_;
  bool named_ = false, closing_ = false;
};

// One piece of rewritten template text: literal text, or a count word to
// be said at render time.
struct WordPiece {
  std::string text;
  bool say = false;  // text is a count word, exactly as written
};
// The literal stretches of one template source, in order, rewritten: the
// walker lasts across them.
std::vector<std::vector<WordPiece>> count_words(const std::vector<std::string>& stretches);

// The template extension: each wrapped word becomes {{ say("word") }}.
std::shared_ptr<tmpl::Extension> count_words_extension();

}  // namespace kr::site
