/*
 * Writes JSON values as text and reads such text back. Writing runs from dumps into dump_into,
 * which calls itself for nested arrays and objects and leaves strings and keys to string_into.
 * Both readers check the nesting depth before the library parser starts; loads also rewrites the
 * bare non-finite words and restores them by their position among the numbers. fit calls dumps
 * repeatedly on shortened copies until the text meets a limit, while truthy and id_text interpret
 * single values.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/num.h"
#include "core/text.h"

namespace kr::json {

namespace {
const char* kHex = "0123456789abcdef";

void u_escape(std::string& out, unsigned cp) {
  out += "\\u";
  for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(cp >> sh) & 15]);
}

// Printable ASCII other than the quote and the backslash is written as it
// stands.
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void string_into(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes, most of any text, go in whole.
    size_t run = i;
    while (run < s.size() && plain_byte(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    size_t from = i;
    // next_cp moves i past what it read, so i - from is the number of bytes used. The branches
    // below need that width to tell a stray byte from a real character.
    char32_t c = text::next_cp(s, i);
    // Each continue below resumes the while loop, not the switch, so a short escape skips the
    // tests that follow.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c == 0x7F && ensure_ascii)) {
      // Control characters are always escaped, and with ensure_ascii DEL
      // too: only the printable ASCII (space to "~") stays as written.
      u_escape(out, c);
    } else if (c < 0x80 || !ensure_ascii) {
      // The source bytes are copied, not encoded again, so with ensure_ascii off even bytes that
      // are not UTF-8 come out unchanged.
      out.append(s.substr(from, i - from));
    } else if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) {
      // Not UTF-8. Three bytes that encode a surrogate on their own are
      // written as that lone surrogate; any other stray byte b is written as
      // the surrogate U+DC00 + b (U+DC80..U+DCFF), so it can be told apart
      // from a real character.
      unsigned char b0 = static_cast<unsigned char>(s[from]);
      if (b0 == 0xED && from + 2 < s.size() && (static_cast<unsigned char>(s[from + 1]) & 0xE0) == 0xA0 &&
          (static_cast<unsigned char>(s[from + 2]) & 0xC0) == 0x80) {
        // The bytes ED A0 BD give 0xD000 | 0x20 << 6 | 0x3D = 0xD83D. next_cp took just the first
        // of the three, so i is moved past the other two as well; otherwise they would be escaped
        // again as stray bytes.
        u_escape(out, 0xD000u | ((static_cast<unsigned char>(s[from + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(s[from + 2]) & 0x3Fu));
        i = from + 3;
      } else {
        u_escape(out, 0xDC00u | b0);
      }
    } else if (c > 0xFFFF) {
      unsigned v = c - 0x10000;
      u_escape(out, 0xD800 | (v >> 10));
      u_escape(out, 0xDC00 | (v & 0x3FF));
    } else {
      u_escape(out, c);
    }
  }
  out.push_back('"');
}

// The separators and indents of one dump, worked out once for all its values.
struct Layout {
  // A reference, and item_sep may be a view into the same options, so these must outlive the
  // Layout. dumps holds both for the length of one call.
  const DumpOptions& opt;
  std::string_view item_sep;
  bool indented;
};

// An indent of 0 still breaks the line but adds no blanks; an indent of 2 at level 3 adds six.
void new_line(std::string& out, const Layout& l, int level) {
  if (!l.indented) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(l.opt.indent * level), ' ');
}

// level is the depth of j itself: its children go on lines at level + 1, and its closing bracket
// returns to level, under the start of the line that opened it.
void dump_into(std::string& out, const nlohmann::ordered_json& j, const Layout& l, int level) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
      out += "null";
      break;
    case T::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case T::number_integer: {
      // The longest 64-bit number takes 20 characters, sign included, so to_chars cannot run out
      // of room. It writes no terminator; r.ptr marks the end.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get<int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case T::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.get<uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case T::number_float: {
      double d = j.get<double>();
      // num::repr would spell these values nan and inf, which loads does not read, so they are
      // handled before it.
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d > 0 ? "Infinity" : "-Infinity";
      else
        out += num::repr(d);
      break;
    }
    case T::string:
      string_into(out, j.get_ref<const std::string&>(), l.opt.ensure_ascii);
      break;
    case T::array: {
      // An empty array stays "[]" even when indented, with no line break between the brackets;
      // empty objects do likewise.
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += "[";
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += l.item_sep;
        first = false;
        new_line(out, l, level + 1);
        dump_into(out, e, l, level + 1);
      }
      new_line(out, l, level);
      out += "]";
      break;
    }
    case T::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      auto member = [&](bool first, const std::string& k, const nlohmann::ordered_json& v) {
        if (!first) out += l.item_sep;
        new_line(out, l, level + 1);
        string_into(out, k, l.opt.ensure_ascii);
        out += l.opt.key_sep;
        dump_into(out, v, l, level + 1);
      };
      out += "{";
      if (l.opt.sort_keys) {
        // Sorts pointers to the members, so nothing is copied and j keeps its own order. Keys
        // compare byte by byte, which puts "B" before "a".
        std::vector<std::pair<const std::string*, const nlohmann::ordered_json*>> items;
        for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(&it.key(), &it.value());
        std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
        bool first = true;
        for (const auto& [k, v] : items) {
          member(first, *k, *v);
          first = false;
        }
      } else {
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
          member(first, it.key(), it.value());
          first = false;
        }
      }
      new_line(out, l, level);
      out += "}";
      break;
    }
    default:
      // Binary and discarded values have no JSON form and are written as null.
      out += "null";
  }
}
}  // namespace

std::string dumps(const nlohmann::ordered_json& j, const DumpOptions& opt) {
  const bool indented = opt.indent >= 0;
  // Once indented, a line break follows the separator, so the blank of the default ", " would be
  // left at the end of the line. A separator the caller chose is kept as given.
  const Layout layout{opt, indented && opt.item_sep == ", " ? std::string_view(",") : std::string_view(opt.item_sep),
                      indented};
  std::string out;
  dump_into(out, j, layout, 0);
  return out;
}

std::string dumps(const Value& v, const DumpOptions& opt) { return dumps(v.to_json(), opt); }

std::string dumps_compact(const nlohmann::ordered_json& j) {
  DumpOptions o;
  o.item_sep = ",";
  o.key_sep = ":";
  return dumps(j, o);
}

namespace {

// True when arrays and objects nest deeper than MAX_DEPTH anywhere in the
// text (brackets inside strings don't count). Text from outside can be
// built to nest without end; refusing it up front keeps every reader safe.
bool too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a string a backslash also skips the character after it, so an escaped quote does not
    // end the string and expose its brackets to the count.
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 512 open brackets are accepted and the 513th is refused.
      if (++depth > MAX_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with nothing open is passed over so that the unsigned depth cannot wrap;
      // the parser refuses such text afterwards.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse(std::string_view text) {
  if (too_deep(text)) return std::nullopt;
  // No callback and no exceptions: bad text comes back as a discarded value, which the next line
  // turns into nullopt.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<nlohmann::ordered_json> loads(std::string_view text) {
  // The bare tokens are swapped for a plain 0 here, and each number's true
  // value is put back as the parser meets the numbers, in the same order.
  enum Kind : char { PLAIN, NAN_, POS_INF, NEG_INF };
  // Holds one entry per number written to plain, in text order. [NaN, 2, -Infinity] becomes [0, 2,
  // 0] with NAN_, PLAIN, NEG_INF, and put_back relies on that match.
  std::vector<Kind> numbers;
  std::string plain;
  plain.reserve(text.size());
  auto at = [&](size_t i, std::string_view word) { return text.substr(i, word.size()) == word; };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      // Strings are copied whole, so digits or the word NaN inside one add no entry to numbers.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // On an unterminated string j can pass the end, so it is clamped; the parser then refuses
      // the text.
      j = std::min(j + 1, text.size());
      plain.append(text.substr(i, j - i));
      i = j;
    } else if (at(i, "NaN") || at(i, "Infinity") || at(i, "-Infinity")) {
      // The first character settles which word matched. This branch has to come before the number
      // branch, which would take the "-" of -Infinity as the start of a plain number.
      Kind k = c == 'N' ? NAN_ : c == '-' ? NEG_INF : POS_INF;
      numbers.push_back(k);
      plain += '0';
      i += k == NAN_ ? 3 : k == POS_INF ? 8 : 9;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      numbers.push_back(PLAIN);
      // The span is taken loosely, and the parser refuses a malformed one such as 1-2. strchr also
      // finds its own terminator, hence the separate test for '\0'.
      size_t j = i;
      while (j < text.size() && std::strchr("0123456789+-.eE", text[j]) && text[j] != '\0') ++j;
      plain.append(text.substr(i, j - i));
      i = j;
    } else {
      plain += c;
      ++i;
    }
  }
  size_t seen = 0;
  auto put_back = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    // Object keys arrive as a different event, so a key cannot move the count out of step.
    if (event == nlohmann::ordered_json::parse_event_t::value && parsed.is_number()) {
      Kind k = seen < numbers.size() ? numbers[seen] : PLAIN;
      ++seen;
      if (k == NAN_) parsed = std::numeric_limits<double>::quiet_NaN();
      if (k == POS_INF) parsed = std::numeric_limits<double>::infinity();
      if (k == NEG_INF) parsed = -std::numeric_limits<double>::infinity();
    }
    return true;
  };
  if (too_deep(plain)) return std::nullopt;
  auto j = nlohmann::ordered_json::parse(plain, put_back, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string fit(const nlohmann::ordered_json& result, size_t limit, int* encodes) {
  using J = nlohmann::ordered_json;
  int count = 0;
  auto encode = [&](const J& j) {
    ++count;
    return dumps(j);
  };
  std::string text = encode(result);
  // lists and keep run in parallel and in the object's member order. The rebuilding loop below
  // depends on that, as it compares each name with the next entry alone.
  std::vector<std::string> lists;
  std::vector<size_t> keep;
  if (text.size() > limit && result.is_object())
    for (const auto& [k, v] : result.items())
      if (v.is_array()) {
        lists.push_back(k);
        keep.push_back(v.size());
      }
  while (text.size() > limit) {
    // k equal to keep.size() means no list chosen yet. Lengths 8 and 5 shrink to 4 and 5, then 4
    // and 2, then 2 and 2, for as long as the text is too long.
    size_t k = keep.size();
    for (size_t i = 0; i < keep.size(); ++i)
      if (keep[i] > 0 && (k == keep.size() || keep[i] > keep[k])) k = i;
    if (k == keep.size()) break;
    keep[k] /= 2;
    J out = J::object();
    J more = J::object();
    size_t at = 0;
    // Each pass cuts the full result again, not the previous cut, so v.size() - n counts
    // everything lost so far.
    for (const auto& [name, v] : result.items()) {
      if (at < lists.size() && name == lists[at]) {
        const size_t n = keep[at];
        J cut = J::array();
        for (size_t i = 0; i < n; ++i) cut.push_back(v[i]);
        out[name] = std::move(cut);
        if (n < v.size()) more[name] = v.size() - n;
        ++at;
      } else {
        out[name] = v;
      }
    }
    out["more"] = std::move(more);
    text = encode(out);
  }
  if (text.size() > limit) {
    J last = J::object();
    // A missing "at" or "error" is written as null, so the short form has the same members
    // whatever the result held.
    last["at"] = result.is_object() && result.contains("at") ? result["at"] : J();
    last["error"] = result.is_object() && result.contains("error") ? result["error"] : J();
    J full = J::object();
    for (const auto& name : lists) full[name] = result[name].size();
    last["more"] = std::move(full);
    text = encode(last);
  }
  if (encodes) *encodes = count;
  return text;
}

bool truthy(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
      return false;
    case nlohmann::ordered_json::value_t::boolean:
      return j.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
      return j.get<int64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_unsigned:
      return j.get<uint64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_float:
      // NaN differs from 0.0 and so counts as given, while -0.0 does not.
      return j.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    default:
      return !j.empty();
  }
}

std::optional<std::string> id_text(const nlohmann::ordered_json& j) {
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  if (j.is_number_float()) {
    const double d = j.get<double>();
    // Whole reals within the exact range of a double only.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    // The bound above makes the cast exact: 812.0 gives "812", and -0.0 gives "0".
    return std::to_string(static_cast<int64_t>(d));
  }
  if (!j.is_string()) return std::nullopt;
  std::string t = text::strip(j.get_ref<const std::string&>());
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.erase(0, 1);
  }
  if (!text::is_ascii_digits(t)) return std::nullopt;
  // Works on the text, not on a number, so an id longer than 64 bits keeps its digits. " -0812 "
  // ends as "-812", while "-0" and "000" both end as "0".
  const size_t first = t.find_first_not_of('0');
  t = first == std::string::npos ? "0" : t.substr(first);
  return negative && t != "0" ? "-" + t : t;
}

}  // namespace kr::json
