/*
 * Finds the word "vial" in the readable parts of a template's HTML and turns each one into a
 * say(...) call, so the word is chosen when the page is rendered. CountWords gathers the
 * template's data tokens and count_words passes them, in order, through one PageWalker. The walker
 * separates text and readable attribute values from markup, and only the readable pieces are
 * searched. Its state carries over from one stretch to the next, because a template expression can
 * split a tag or a quoted value.
 */
#include "site/words.h"

#include "core/re.h"
#include "core/text.h"

namespace kr::site {

namespace {

bool is_letter(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  static const re::Pattern letter(R"([^\W\d_])");
  return letter.fullmatch(s).has_value();
}

std::u32string lower32(const std::u32string& s) { return text::to_u32(text::lower(text::from_u32(s))); }

// Names are compared exactly and in lower case, but any name that begins with "data-confirm"
// counts.
bool readable_attr(const std::u32string& a) {
  static const char* names[] = {"title",      "placeholder",   "aria-label",    "alt",
                                "data-label", "data-kit-word", "data-unit-word"};
  std::string s = text::from_u32(a);
  for (const char* n : names)
    if (s == n) return true;
  return text::starts_with(s, "data-confirm");
}

// The count-word pattern shared with the wording of the program's texts.
const re::Pattern& word() {
  // Takes whole words only, so "trivial" is passed over, and so is a "vial" followed by "Varnel",
  // directly or after one space or hyphen.
  static const re::Pattern p(R"(\b(vial|Vial|VIAL)(s|S)?\b(?![ -]?(?:[Vv]arnel|VARNEL)))");
  return p;
}

}  // namespace

bool PageWalker::readable() const { return mode_ == Mode::Text || (mode_ == Mode::Value && readable_attr(attr_)); }

void PageWalker::open_tag() {
  mode_ = Mode::Tag;
  tag_.clear();
  attr_.clear();
  named_ = false;
  closing_ = false;
}

// Returns the stretch cut into pieces, each marked readable or not; joined together they give the
// input back.
std::vector<std::pair<std::string, bool>> PageWalker::pieces(std::string_view data) {
  std::u32string s = text::to_u32(data);
  auto starts = [&](size_t i, std::u32string_view w) { return s.compare(i, w.size(), w) == 0; };
  // Handles the character at i, may change the mode, and returns how many further characters to
  // skip.
  auto stepper = [&](size_t i) -> size_t {
    char32_t ch = s[i];
    switch (mode_) {
      case Mode::Text:
        // Must be tested before the tag case, which would also accept "<!".
        if (starts(i, U"<!--")) {
          mode_ = Mode::Comment;
        } else if (ch == U'<' && i + 1 < s.size() && (is_letter(s[i + 1]) || s[i + 1] == U'/' || s[i + 1] == U'!')) {
          open_tag();
        }
        return 0;
      case Mode::Comment:
        if (starts(i, U"-->")) {
          mode_ = Mode::Text;
          // Skips the rest of "-->", so that it stays out of the readable text.
          return 2;
        }
        return 0;
      case Mode::Raw: {
        std::u32string end = U"</" + *raw_;
        if (i + end.size() <= s.size() && lower32(s.substr(i, end.size())) == end) {
          raw_.reset();
          open_tag();
          // Set after open_tag, which clears it. Otherwise the ">" of "</script>" would start raw
          // mode again.
          closing_ = true;
        }
        return 0;
      }
      case Mode::Tag:
        if (ch == U'>') {
          mode_ = Mode::Text;
          std::u32string t = lower32(tag_);
          if ((t == U"script" || t == U"style") && !closing_) {
            mode_ = Mode::Raw;
            raw_ = t;
          }
        } else if (ch == U'"' || ch == U'\'') {
          mode_ = Mode::Value;
          // Remembered so that the apostrophe in title="it's" doesn't end the value.
          quote_ = ch;
        } else if (!named_) {
          if (text::is_space(ch))
            named_ = true;
          else if (ch == U'/' && tag_.empty())
            closing_ = true;
          else if (ch != U'<' && ch != U'!')
            tag_ += ch;
        } else {
          if (text::is_space(ch))
            attr_.clear();
          else if (ch != U'=')
            attr_ += ch;
        }
        return 0;
      case Mode::Value:
        if (quote_ && ch == *quote_) {
          mode_ = Mode::Tag;
          attr_.clear();
        }
        return 0;
    }
    return 0;
  };
  std::vector<std::pair<std::string, bool>> out;
  size_t start = 0, i = 0;
  bool was = readable();
  while (i < s.size()) {
    i += stepper(i) + 1;
    bool now = readable();
    if (now != was) {
      // The character that switches the mode belongs to the markup: "<b>vial</b>" is cut at 3,
      // after ">", and at 7, before "<".
      size_t cut = now ? i : i - 1;
      if (cut > start) out.emplace_back(text::from_u32(s.substr(start, cut - start)), was);
      start = cut;
      was = now;
    }
  }
  if (start < s.size()) out.emplace_back(text::from_u32(s.substr(start)), was);
  return out;
}

// Gives one entry per stretch, even an empty one, which filter_stream relies on. "2 vials left"
// becomes "2 ", "vials" (marked to say) and " left".
std::vector<std::vector<WordPiece>> count_words(const std::vector<std::string>& stretches) {
  PageWalker walker;
  std::vector<std::vector<WordPiece>> out;
  for (const auto& data : stretches) {
    std::vector<WordPiece> pieces;
    for (const auto& [piece, readable] : walker.pieces(data)) {
      size_t at = 0;
      if (readable) {
        for (const auto& m : word().finditer(piece)) {
          if (m.start() > at) pieces.push_back({piece.substr(at, m.start() - at), false});
          pieces.push_back({m.group(0), true});
          at = m.end();
        }
      }
      if (at < piece.size()) pieces.push_back({piece.substr(at), false});
    }
    out.push_back(std::move(pieces));
  }
  return out;
}

namespace {

class CountWords : public tmpl::Extension {
 public:
  tmpl::TokenStream filter_stream(tmpl::TokenStream stream) override {
    std::vector<std::string> stretches;
    for (const auto& t : stream)
      if (t.type == "data") stretches.push_back(t.value);
    auto rewritten = count_words(stretches);
    tmpl::TokenStream out;
    size_t k = 0;
    for (auto& t : stream) {
      if (t.type != "data") {
        out.push_back(std::move(t));
        continue;
      }
      for (const auto& p : rewritten[k]) {
        if (!p.say) {
          out.push_back({t.lineno, "data", p.text});
          continue;
        }
        out.push_back({t.lineno, "variable_begin", "{{"});
        out.push_back({t.lineno, "name", "say"});
        out.push_back({t.lineno, "lparen", "("});
        out.push_back({t.lineno, "string", p.text});
        out.push_back({t.lineno, "rparen", ")"});
        out.push_back({t.lineno, "variable_end", "}}"});
      }
      // Moves on only for data tokens, keeping k in step with the stretches gathered above.
      ++k;
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<tmpl::Extension> count_words_extension() { return std::make_shared<CountWords>(); }

}  // namespace kr::site
