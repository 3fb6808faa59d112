/*
 * Turns loosely typed values into days, numbers, text and agreement ticks. File-local helpers
 * settle what counts as blank and which numbers are usable, and the public number readers wrap
 * them, differing in what they give when there is no number. Answers are found by walking the
 * label record and looking the same key up in the field record. Ticks go the other way, from each
 * answer to its label, and are fingerprinted from that label's squeezed text.
 */
#include "exchange/ezforms/readers.h"

#include <date/tz.h>

#include <cmath>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/ezforms/document.h"

namespace kr::ezforms {

namespace {

// Zero and false are not blank, so a price of 0 reads as 0 and not as absent.
bool blank(const Value& v) { return v.is_none() || (v.is_string() && v.str().empty()); }

// Whether the text has the decimal number's shape (so a value that fails to
// read is one too large, not one that isn't a number at all).
bool number_shape(std::string_view s) {
  const std::string t = text::strip(s);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" don't.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == t.size();
}

std::string label_text(const Value& v) { return v.truthy() ? v.str() : std::string(); }

std::optional<double> real_of(std::string_view s) {
  auto x = num::parse_number(s);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<int64_t> whole_of(const Value& v) {
  if (blank(v)) return std::nullopt;
  auto x = real_of(v.str());
  if (!x) return std::nullopt;
  const double t = std::trunc(*x);
  // The upper test is >= because 2^63 is the first double past the range; -2^63 itself fits.
  // Casting a double outside these bounds is undefined behaviour.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<double> money_of(const Value& v) {
  if (blank(v)) return std::nullopt;
  std::string s = v.str();
  // "$1,234.50" is read as 1234.50.
  std::string kept;
  kept.reserve(s.size());
  for (char c : s)
    if (c != '$' && c != ',') kept.push_back(c);
  return real_of(kept);
}

}  // namespace

std::string date_of(const Value& v, const date::time_zone* tz) {
  if (blank(v)) return "";
  std::optional<double> x;
  if (v.is_number())
    x = v.as_real();
  else if (v.is_string()) {
    x = num::parse_number(v.str());
    // Without this return the cut below would pass off the number's first ten characters as a day.
    if (!x && number_shape(v.str())) return "";  // a number too large
  }
  // "2024-03-05T23:30:00Z" gives "2024-03-05" with no shift into `tz`.
  if (!x) return text::cut(v.str(), 10);
  double t = *x;
  if (!std::isfinite(t)) return "";
  // 1700000000000 becomes 1700000000, which is 14 November 2023 in UTC.
  if (t > 1e12) t /= 1000.0;
  // Rounding down, not toward zero, keeps times before 1970 on the right day: -0.5 becomes -1,
  // still 31 December 1969 in UTC.
  const double fl = std::floor(t);
  // Outside these no zone puts the day within the years 1 to 9999.
  if (fl < -62135596800.0 - 86400 || fl > 253402300799.0 + 86400) return "";
  const auto secs = static_cast<int64_t>(fl);
  if (!tz) {
    auto d = clock::local_day_of(secs);
    return d ? clock::iso(*d) : std::string();
  }
  try {
    const auto local = tz->to_local(date::sys_seconds{std::chrono::seconds{secs}});
    const date::year_month_day ymd{date::floor<date::days>(local)};
    const int y = static_cast<int>(ymd.year());
    // The extra day allowed above lets through times whose local year is 0 or 10000, so the year
    // is tested again after the zone shift.
    if (y < 1 || y > 9999) return "";
    return clock::iso(clock::Day{y, static_cast<int>(static_cast<unsigned>(ymd.month())),
                                 static_cast<int>(static_cast<unsigned>(ymd.day()))});
  } catch (...) {
    return "";
  }
}

Value _json(const Value& v, const Value& dflt) {
  if (v.is_map() || v.is_list()) return v;
  if (!v.truthy() || !v.is_string()) return dflt;
  // Only text that fails to parse gives `dflt`; a JSON number or string comes back as it is, so
  // callers must check the kind they get.
  auto parsed = read_json(v.str());
  return parsed ? *parsed : dflt;
}

namespace {

// Walks the labels in order; `test` says whether a label qualifies.
template <class Test>
std::string first_answer(const Value& fields, const Value& labels, Test test) {
  if (!labels.is_map()) return "";
  for (const auto& [key, label] : labels.as_map()) {
    // The label is lower-cased before the test, so the words a test looks for must be lower case
    // too.
    if (!test(text::lower(label_text(label)))) continue;
    const Value answer = fields.get(key);
    if (blank(answer)) continue;
    return text::strip(answer.str());
  }
  return "";
}

}  // namespace

std::string _field(const Value& fields, const Value& labels, std::initializer_list<std::string_view> words,
                   std::initializer_list<std::string_view> avoid) {
  return first_answer(fields, labels, [&](const std::string& l) {
    // Avoided words are tested first and win: with "name" wanted and "product" avoided, "Product
    // name" is passed over.
    for (auto a : avoid)
      if (text::contains(l, a)) return false;
    for (auto w : words)
      if (text::contains(l, w)) return true;
    return false;
  });
}

std::string _pay(const Value& fields, const Value& labels) {
  return first_answer(fields, labels, [](const std::string& l) {
    return text::contains(l, "payment") && (text::contains(l, "method") || text::contains(l, "type"));
  });
}

// Changing the folding, the hash or the length changes the fingerprints, and the ones listed in
// vocab.h would no longer match their wordings.
std::string wording_version(const Value& label) {
  return crypto::hex(crypto::sha1(text::lower(text::squeeze_spaces(label.str())))).substr(0, 10);
}

std::string squeezed(const Value& v) { return text::squeeze_spaces(label_text(v)); }

bool no_id(const Value& id) { return id.is_none() || (id.is_string() && id.str().empty()); }

std::vector<forms::Tick> _ticked(const Value& fields, const Value& labels) {
  std::vector<forms::Tick> out;
  if (!fields.is_map()) return out;
  for (const auto& [key, answer] : fields.as_map()) {
    const std::string label = text::squeeze_spaces(labels.is_map() ? label_text(labels.get(key)) : std::string());
    // An answer without a label is skipped, since there is no wording to record as agreed to.
    if (label.empty()) continue;
    const std::string a = text::lower(text::strip(answer.str()));
    if (a == "yes" || a == "true" || a == "on" || a == "1" || a == "checked")
      out.push_back(forms::Tick{label, "ezformz:" + wording_version(label)});
  }
  return out;
}

std::vector<forms::Tick> ticked_in_order(const Value& o) {
  if (!o.is_map() || o.as_map().empty()) return {};
  Value items = o.get("order_items");
  // Text that isn't JSON becomes an absent value, which the record test below turns into no ticks.
  if (items.is_string()) items = read_json(items.str()).value_or(Value());
  if (!items.is_map()) return {};
  return _ticked(items.get("custom_fields"), items.get("custom_field_labels"));
}

std::optional<std::pair<std::string, std::string>> _socials(std::string_view social) {
  if (social.empty()) return std::nullopt;
  const size_t open = social.find('(');
  // The tag runs to the end of the text, closing bracket included: "@sam (Discord)" gives
  // "discord)". That is why the tests below look for a part or a start, not an equal word.
  const std::string tag = open == std::string_view::npos ? std::string() : text::lower(social.substr(open + 1));
  // Without a bracket `open` is npos, and the whole text is the handle. A leading "@" is kept, and
  // "(discord)" alone gives an empty handle.
  const std::string handle = text::strip(social.substr(0, open));
  if (tag.empty() || text::contains(tag, "telegram") || text::starts_with(tag, "tg")) return {{"telegram", handle}};
  if (text::contains(tag, "discord")) return {{"discord", handle}};
  if (text::contains(tag, "whatsapp") || text::starts_with(tag, "wa")) return {{"whatsapp", handle}};
  return std::nullopt;
}

// A 0 here may be a real zero or an unreadable value; _count and _amount keep the two apart.
int64_t _qty(const Value& v) { return whole_of(v).value_or(0); }
std::optional<int64_t> _count(const Value& v) { return whole_of(v); }
double _num(const Value& v) { return money_of(v).value_or(0.0); }
std::optional<double> _amount(const Value& v) { return money_of(v); }

std::string item_name(const Value& it) {
  const std::string name = squeezed(it.get("productName"));
  const std::string option = squeezed(it.get("optionLabel"));
  const std::string low = text::lower(option);
  // Option "Standard" leaves "Widget" as it is, while "Large" gives "Widget (Large)".
  if (option.empty() || low == "standard" || low == "default") return name;
  return name + " (" + option + ")";
}

}  // namespace kr::ezforms
