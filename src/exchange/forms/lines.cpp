#include "exchange/forms/lines.h"

#include <limits>

#include "calc/base/values.h"
#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"

namespace kr::forms {

namespace {

// The pattern library's \s leaves out the separators U+001C to U+001F that
// the program's other white-space rules count as blanks; a copy with them
// made spaces matches as those rules expect. Nothing else changes, so
// positions in the copy are positions in the original.
std::string spaces_as_blanks(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= '\x1c' && c <= '\x1f') c = ' ';
  return out;
}

// Digits of any script to a whole number; none when it can't be held.
std::optional<int64_t> whole(std::string_view digits) {
  int64_t n = 0;
  size_t i = 0;
  while (i < digits.size()) {
    const int d = text::digit_value(text::next_cp(digits, i));
    if (d < 0) return std::nullopt;
    if (n > (std::numeric_limits<int64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

[[noreturn]] void too_large(std::string_view name) {
  throw LineError("The quantity of " + text::cut(name, 60) + " on the form is too large to be a quantity.");
}

}  // namespace

const re::Pattern& _CHARGE() {
  static const re::Pattern p(
      R"(ship|insurance|admin|handling|upgrade|\bups\b|\busps\b|\bfedex\b|\bdhl\b|\bfee\b|postage|delivery|add-?on)",
      re::IGNORECASE);
  return p;
}
const re::Pattern& _ITEM() {
  static const re::Pattern p(R"(\(Amount: ([\d.,]+)[^,()]*, Quantity: (\d+)[^()]*\))");
  return p;
}
const re::Pattern& _KITS() {
  static const re::Pattern p(R"(\(\s*(\d+)\s*kits?\s*\))", re::IGNORECASE);
  return p;
}
const re::Pattern& _KIT_NOTE() {
  static const re::Pattern p(R"(\([^()]*\bkits?\b[^()]*\))", re::IGNORECASE);
  return p;
}

std::string name_key(std::string_view name) {
  std::string s = _KIT_NOTE().sub(" ", name);
  s = text::lower(text::squeeze_spaces(s));
  if (auto m = re::compiled(R"(^nft\s+(of\s+)?)").match(s)) s.erase(0, m->end());
  return text::strip(s, " -:");
}

std::optional<double> _money(std::string_view text) { return calc::parse_money(text); }

std::optional<double> _received(std::string_view text) {
  const std::string t = text::strip(text);
  if (t.empty() || !re::compiled(R"((?i)(?:USD\s*)?\$?\s*\d{1,3}(?:,?\d{3})*(?:\.\d{1,2})?\s*(?:USD)?)")
                        .fullmatch(spaces_as_blanks(t)))
    return std::nullopt;
  return _money(t);
}

Items parse_items(std::string_view text) {
  Items out;
  size_t pos = 0;
  size_t search_at = 0;
  while (auto m = _ITEM().search(text, search_at)) {
    const std::string name = text::squeeze_spaces(text.substr(pos, m->start() - pos));
    pos = m->end();
    // An empty match is impossible here (the group has fixed words), so the
    // next search always moves on.
    search_at = m->end();
    std::optional<int64_t> qty = whole(m->group(2));
    if (!qty) too_large(name);
    double price = _money(m->group(1)).value_or(0);
    if (auto k = _KITS().search(spaces_as_blanks(name))) {
      std::optional<int64_t> kits = whole(k->group(1));
      if (!kits) too_large(name);
      if (*kits > 1) {
        if (*qty > std::numeric_limits<int64_t>::max() / *kits) too_large(name);
        *qty *= *kits;
        price = num::round(price / static_cast<double>(*kits), 6);
      }
    }
    if (!name.empty() && *qty > 0) out.lines.push_back(Line{name, *qty, price});
  }
  if (auto t = re::compiled(R"(Total:\s*([\d.,]+))").search(text, pos)) out.total = _money(t->group(1));
  return out;
}

bool is_charge(std::string_view name) { return _CHARGE().contains(name) && !stores::looks_like_testing(name); }

std::string item_key(const Submission& s, size_t i, std::string_view name) {
  if (s.item_keys && i < s.item_keys->size() && !(*s.item_keys)[i].empty()) return (*s.item_keys)[i];
  return name_key(name);
}

bool is_charge_line(const Submission& s, size_t i, std::string_view name) {
  if (!is_charge(name)) return false;
  return !text::starts_with(item_key(s, i, name), EZ_OPTION);
}

std::string _norm_tg(std::string_view v) { return text::lower(text::lstrip(text::strip(v), "@")); }

}  // namespace kr::forms
