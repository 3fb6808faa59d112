/*
 * Works on UTF-8 text held in byte strings: decoding, blanks, case, splitting, replacing,
 * character classes, and escaping for URLs, HTML and display. Where characters matter, next_cp
 * decodes one at a time and moves the caller's index, and append_utf8 writes characters back. A
 * byte that does not decode is stepped over singly, and callers that must keep or mark such bytes
 * recognise them by that step. Several functions ask is_ascii first and then work on plain bytes,
 * so both routes have to give the same answer. Case mappings, categories and normal forms beyond
 * ASCII come from utf8proc. Nothing is remembered between calls.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kr::text {

// Needs i < s.size(), since s[i] is read unchecked. When a sequence does not decode, the byte's
// own value is returned and i moves by one. That value alone is ambiguous: a lone byte E9 and the
// pair C3 A9 both give 0xE9. Callers therefore test for a step of one over a byte of 0x80 or more,
// which a decoded sequence never shows, being at least two bytes long.
char32_t next_cp(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c < 0xE0) ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return c;
  }
  // Keeps the payload bits of the lead byte; each following byte adds six more. For C3 A9 this is
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is given up here, so the byte that broke the sequence is read afresh by
    // the next call: C3 followed by "A" still yields the "A".
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Reject overlong forms and surrogates.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return c;
  }
  i += len;
  return cp;
}

// Does not check cp: a surrogate or a number above U+10FFFF is written out as bytes all the same,
// so the caller must pass a real character.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
// What is_space says of a character below 0x80, without decoding it.
bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// Rebuilds the text with f applied to each decoded character. The result may be longer or shorter
// than s, as f can return a character with another encoded length; the reserve is only a starting
// size.
template <class F>
std::string map_cps(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    char32_t cp = next_cp(s, i);
    // A byte that did not decode is copied as it is. Passing its value to f and append_utf8 would
    // turn it into a two-byte character.
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) {
      out.push_back(s[from]);
      continue;
    }
    append_utf8(out, f(cp));
  }
  return out;
}
}  // namespace

// An undecoded byte becomes the character with the same number, so from_u32 writes it back as two
// bytes and such a text does not survive the round trip unchanged.
std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(next_cp(s, i));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Relies on next_cp's step rather than its return value, because a lone byte returns a value that
// a proper character can also have. Empty text is valid.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    next_cp(s, i);
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) return false;
  }
  return true;
}

std::string valid_utf8_or_replaced(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows by two, so the extra 16 covers eight of them before the string has to
  // grow again.
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const size_t from = i;
    next_cp(s, i);
    // Every undecoded byte gets its own U+FFFD, so a broken sequence of two such bytes gives two
    // marks.
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80)
      out += "\xEF\xBF\xBD";
    else
      out.append(s, from, i - from);
  }
  return out;
}

// Counts characters, not bytes; an undecoded byte counts as one.
size_t length(std::string_view s) {
  if (is_ascii(s)) return s.size();
  size_t n = 0, i = 0;
  while (i < s.size()) {
    next_cp(s, i);
    ++n;
  }
  return n;
}

// Here start and n count characters. A start beyond the end gives "", and an n larger than what is
// left takes the rest.
std::string substr(std::string_view s, size_t start, size_t n) {
  // The test on start is needed because string_view::substr throws when the start lies past the
  // end.
  if (is_ascii(s)) return start >= s.size() ? std::string() : std::string(s.substr(start, n));
  size_t i = 0, k = 0;
  while (i < s.size() && k < start) {
    next_cp(s, i);
    ++k;
  }
  // From here i is a byte offset again. For "aéb" with start 1 and n 1, begin is 1 and i ends at
  // 3, which cuts out the two bytes of "é".
  size_t begin = i;
  k = 0;
  while (i < s.size() && k < n) {
    next_cp(s, i);
    ++k;
  }
  return std::string(s.substr(begin, i - begin));
}

std::string cut(std::string_view s, size_t n) { return substr(s, 0, n); }

// Only exactly 1 takes the singular: 0 and "file" give "0 files". Words whose plural is not formed
// with "s" need `many`.
std::string plural(int64_t n, std::string_view word, std::string_view many) {
  std::string out = std::to_string(n) + " ";
  if (n == 1) return out.append(word);
  if (!many.empty()) return out.append(many);
  return out.append(word).append("s");
}

// Below 0x80 this must agree with ascii_space, because strip and squeeze_spaces use one or the
// other depending on the bytes they meet.
bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the spaces of fixed widths; the zero-width U+200B just after them is
      // not a blank.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// Strips by decoded character, so a multi-byte character is kept or dropped whole. If everything
// is stripped, begin reaches the end of s and the result is "".
template <class Pred>
std::string strip_impl(std::string_view s, bool left, bool right, Pred is_strip) {
  size_t begin = 0, end = s.size();
  if (left) {
    size_t i = 0;
    while (i < s.size()) {
      size_t from = i;
      char32_t c = next_cp(s, i);
      if (!is_strip(c)) {
        begin = from;
        break;
      }
      begin = i;
    }
  }
  if (right) {
    // Walk forward remembering where the last kept character ends.
    size_t i = begin, last_end = begin;
    while (i < s.size()) {
      char32_t c = next_cp(s, i);
      // Stripped characters inside the text do no harm, since a later kept one moves last_end past
      // them: "a b " ends with last_end at 3, keeping "a b".
      if (!is_strip(c)) last_end = i;
    }
    end = last_end;
  }
  if (end < begin) end = begin;
  return std::string(s.substr(begin, end - begin));
}
}  // namespace

namespace {
// Blanks off one or both ends of a text that is ASCII throughout.
std::string strip_ascii(std::string_view s, bool left, bool right) {
  size_t begin = 0, end = s.size();
  if (left)
    while (begin < end && ascii_space(static_cast<unsigned char>(s[begin]))) ++begin;
  if (right)
    while (end > begin && ascii_space(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(begin, end - begin));
}
}  // namespace

std::string strip(std::string_view s) {
  return is_ascii(s) ? strip_ascii(s, true, true) : strip_impl(s, true, true, is_space);
}
std::string lstrip(std::string_view s) {
  return is_ascii(s) ? strip_ascii(s, true, false) : strip_impl(s, true, false, is_space);
}
std::string rstrip(std::string_view s) {
  return is_ascii(s) ? strip_ascii(s, false, true) : strip_impl(s, false, true, is_space);
}
// `chars` is a set of characters, not a prefix or suffix: stripping "xy" from "xyabcx" leaves
// "abc".
std::string strip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, true, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}
std::string lstrip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, true, false, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}
std::string rstrip(std::string_view s, std::string_view chars) {
  auto set = to_u32(chars);
  return strip_impl(s, false, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

// Maps one character to one character, so a lower-case form that needs several characters is not
// produced here.
std::string lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  return map_cps(s, [](char32_t c) { return static_cast<char32_t>(utf8proc_tolower(c)); });
}
std::string upper(std::string_view s) {
  // Upper case takes the full mapping for ß (ß -> SS), which the simple
  // one-character mapping would keep as ß.
  if (is_ascii(s)) return ascii_upper(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t from = i;
    char32_t c = next_cp(s, i);
    // Must be tested before 0xDF: a lone byte DF also comes back from next_cp as 0xDF and would
    // otherwise turn into "SS".
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) {
      out.push_back(s[from]);
    } else if (c == 0xDF) {
      out += "SS";
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_toupper(c)));
    }
  }
  return out;
}
std::string casefold(std::string_view s) {
  std::string in(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()), static_cast<utf8proc_ssize_t>(in.size()),
                        &out, UTF8PROC_CASEFOLD);
  // utf8proc refuses a text that is not valid UTF-8. lower is the fallback because it carries
  // undecoded bytes through; its result can differ from a full fold, which turns ß into "ss".
  if (n < 0) return lower(s);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // utf8proc_map allocates the result with malloc and hands it over, so it has to go back through
  // free once copied.
  std::free(out);
  return r;
}

namespace {
// Returns the text unchanged when utf8proc reports an error, so callers cannot tell a failure from
// a text already in normal form.
std::string normalize(std::string_view s, utf8proc_option_t opts) {
  std::string in(s);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()), static_cast<utf8proc_ssize_t>(in.size()),
                        &out, opts);
  if (n < 0) return in;
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return r;
}
bool is_cased_letter(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}
}  // namespace

// COMPAT also replaces compatibility characters, which loses distinctions: the ligature U+FB01
// becomes the two letters "fi". nfc leaves it alone.
std::string nfkc(std::string_view s) {
  return normalize(s, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}
std::string nfc(std::string_view s) {
  return normalize(s, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::string capitalize(std::string_view s) {
  if (is_ascii(s)) {
    std::string out = ascii_lower(s);
    // Only the very first character may be raised, even when it is no letter: "1ABC" becomes
    // "1abc". The longer route below keeps the same rule through `first`.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  std::string out;
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    size_t from = i;
    char32_t c = next_cp(s, i);
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) {
      out.push_back(s[from]);
    } else if (first) {
      // Title case differs from upper case for a few characters: U+01C6 becomes U+01C5, not
      // U+01C4.
      append_utf8(out, static_cast<char32_t>(utf8proc_totitle(c)));
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(c)));
    }
    first = false;
  }
  return out;
}

// A letter is raised when the character before it is not a cased letter, so an apostrophe starts a
// new word: "it's" becomes "It'S".
std::string title(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    bool prev_cased = false;
    for (auto& ch : out) {
      const bool up = ch >= 'A' && ch <= 'Z', low = ch >= 'a' && ch <= 'z';
      if (prev_cased && up) ch = static_cast<char>(ch - 'A' + 'a');
      if (!prev_cased && low) ch = static_cast<char>(ch - 'a' + 'A');
      // `up` and `low` were taken before ch was changed, but a letter is cased either way, so the
      // flag holds for the new form too.
      prev_cased = up || low;
    }
    return out;
  }
  std::string out;
  size_t i = 0;
  bool prev_cased = false;
  while (i < s.size()) {
    size_t from = i;
    char32_t c = next_cp(s, i);
    if (i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80) {
      out.push_back(s[from]);
      // An undecoded byte ends a word, as any uncased character does.
      prev_cased = false;
      continue;
    }
    bool cased = is_cased_letter(c);
    if (cased) {
      append_utf8(out, static_cast<char32_t>(prev_cased ? utf8proc_tolower(c) : utf8proc_totitle(c)));
    } else {
      append_utf8(out, c);
    }
    prev_cased = cased;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string r;
  ascii_lower(s, r);
  return r;
}
// Overwrites what `out` held but can reuse its memory, which helps a caller that lowers many texts
// in a row. Bytes of 0x80 and up are unchanged, so UTF-8 sequences stay intact.
void ascii_lower(std::string_view s, std::string& out) {
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    out[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
}
std::string ascii_upper(std::string_view s) {
  std::string r(s);
  for (auto& ch : r)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return r;
}

// Turns each run of blanks into one space and drops those at the ends: " a  b " becomes "a b".
std::string squeeze_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    size_t k = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // Both branches leave k just past the character: the ASCII one by ++k, the other through
    // next_cp.
    if (b < 0x80 ? (++k, ascii_space(b)) : is_space(next_cp(s, k))) {
      // A gap is only noted here and written when a kept character follows, so trailing blanks
      // never come out. With nothing written yet there is no gap, which drops leading ones.
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(s.substr(i, k - i));
    }
    i = k;
  }
  return out;
}

// Splits at runs of blanks and never gives an empty piece; a blank text gives an empty list. A
// negative maxsplit means no limit.
std::vector<std::string> split(std::string_view s, int maxsplit) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    // skip blanks
    size_t j = i;
    while (j < s.size()) {
      size_t k = j;
      // k tries the next character and j follows only if it is a blank, so j stops at the first
      // byte of the word.
      if (!is_space(next_cp(s, k))) break;
      j = k;
    }
    if (j >= s.size()) break;
    // After maxsplit pieces the rest stays whole, inner blanks included: "a b  c " with maxsplit 1
    // gives "a" and "b  c".
    if (maxsplit >= 0 && static_cast<int>(out.size()) >= maxsplit) {
      out.push_back(rstrip(s.substr(j)));
      return out;
    }
    size_t start = j;
    while (j < s.size()) {
      size_t k = j;
      if (is_space(next_cp(s, k))) break;
      j = k;
    }
    out.emplace_back(s.substr(start, j - start));
    i = j;
  }
  return out;
}

// Unlike the split at blanks, this keeps empty pieces: "a,,b" gives "a", "" and "b". The last
// piece is always added, so even an empty text gives one piece.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    if (maxsplit >= 0 && static_cast<int>(out.size()) >= maxsplit) break;
    size_t pos = s.find(sep, start);
    // An empty separator is found at `start` without moving it, so the loop would never end; the
    // text is returned whole instead.
    if (pos == std::string_view::npos || sep.empty()) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit) {
  // With no limit the cuts are taken from the left; the direction can matter only where separators
  // overlap.
  if (maxsplit < 0) return split(s, sep, -1);
  std::vector<std::string> rev;
  size_t end = s.size();
  while (static_cast<int>(rev.size()) < maxsplit && !sep.empty()) {
    // Keeps end - sep.size() from wrapping round, as both are unsigned.
    if (end < sep.size()) break;
    // rfind limits where a match may begin, so this one ends no later than `end`. For "a.b.c" and
    // one split it finds 3, takes "c" and leaves "a.b".
    size_t pos = s.rfind(sep, end - sep.size());
    if (pos == std::string_view::npos) break;
    rev.emplace_back(s.substr(pos + sep.size(), end - pos - sep.size()));
    end = pos;
  }
  rev.emplace_back(s.substr(0, end));
  // Pieces were gathered from the right, so they are turned round to text order.
  return std::vector<std::string>(rev.rbegin(), rev.rend());
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t from = i;
    char32_t c = next_cp(s, i);
    bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
               c == 0x2028 || c == 0x2029;
    if (!brk) continue;
    size_t line_end = from;
    // Treats a carriage return and line feed as one break; otherwise each such pair would add an
    // empty line. line_end was set before, so the pair is left out unless keepends is set.
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    out.emplace_back(s.substr(start, (keepends ? i : line_end) - start));
    start = i;
  }
  // A break at the very end does not open another line: "a\n" gives only "a", and an empty text
  // gives no lines.
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Leaves out empty parts, so no separator is doubled or left hanging at an end.
std::string join_filled(const std::vector<std::string>& parts, std::string_view sep) {
  std::vector<std::string> filled;
  for (const auto& p : parts)
    if (!p.empty()) filled.push_back(p);
  return join(filled, sep);
}

// A negative count replaces everything and 0 replaces nothing.
std::string replace(std::string_view s, std::string_view old, std::string_view with, int count) {
  std::string out;
  if (old.empty()) {
    // An empty `old` matches between every two characters and at both ends:
    // `with` goes in at each of those places.
    size_t i = 0;
    int n = 0;
    while (true) {
      if (count >= 0 && n >= count) {
        out += s.substr(i);
        break;
      }
      // With "ab" and "-" and no limit this builds "-a-b-"; with count 2 it stops at "-a-b".
      out += with;
      ++n;
      if (i >= s.size()) break;
      size_t from = i;
      // Moves by a whole character, so `with` is never put inside a multi-byte sequence.
      next_cp(s, i);
      out += s.substr(from, i - from);
    }
    return out;
  }
  size_t start = 0;
  int n = 0;
  while (count < 0 || n < count) {
    size_t pos = s.find(old, start);
    if (pos == std::string_view::npos) break;
    out += s.substr(start, pos - start);
    out += with;
    // The search goes on after the match in s, so text just inserted is not searched again.
    start = pos + old.size();
    ++n;
  }
  out += s.substr(start);
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test must come first, or the subtraction would wrap round for a text shorter than p.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_ascii(std::string_view s) {
  size_t i = 0;
  // Eight bytes at a time: a text is nearly always plain ASCII.
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    // memcpy reads the word without needing s.data() + i to be aligned.
    std::memcpy(&w, s.data() + i, 8);
    // The mask picks the top bit of each of the eight bytes, so byte order does not matter.
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values fill the "{}" marks from left to right. Spare values are ignored and spare marks stay in
// the text.
std::string fill(std::string pattern, const std::vector<std::string>& values) {
  size_t pos = 0;
  for (const auto& v : values) {
    pos = pattern.find("{}", pos);
    if (pos == std::string::npos) break;
    pattern.replace(pos, 2, v);
    // Skips the inserted value, so a "{}" inside it is not taken for a mark: "{} of {}" with "{}"
    // and "3" gives "{} of 3".
    pos += v.size();
  }
  return pattern;
}

// Replaces {name} by what `value` returns and leaves the whole mark in place when that is nullopt.
// Returned text is not scanned for further names.
std::string fill_names(std::string_view s, const std::function<std::optional<std::string>(std::string_view)>& value) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '{') {
      out += s[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < s.size()) {
      size_t k = j;
      char32_t c = next_cp(s, k);
      // The underscore is tested apart because is_alnum does not accept it.
      if (c != '_' && !is_alnum(c)) break;
      j = k;
    }
    if (j > i + 1 && j < s.size() && s[j] == '}') {
      if (auto v = value(s.substr(i + 1, j - i - 1)))
        out += *v;
      else
        out.append(s.substr(i, j + 1 - i));
      i = j + 1;
    } else {
      // Passes over the brace alone, so a name may still begin right after it: in "{{a}" the first
      // brace is copied and {a} is then looked up.
      out += s[i++];
    }
  }
  return out;
}

// Works on bytes, so "é" becomes %C3%A9. Characters in `safe` stay as they are; ASCII letters,
// digits and - . _ ~ do so anyway.
std::string url_quote(std::string_view s, std::string_view safe) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto unreserved = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  };
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c) || safe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string url_quote_plus(std::string_view s) {
  // Quote keeping blanks, then blanks become "+".
  std::string out = url_quote(s, " ");
  // A plus in the text has already become %2B, so every "+" made here stands for a blank.
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string url_unquote(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both hex digits must lie inside the text. A "%" without two of them is copied as it is, as
    // in "50%".
    if (c == '%' && i + 2 < s.size()) {
      int a = hex_digit(s[i + 1]), b = hex_digit(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        // With the loop's own ++i this passes all three bytes. Because of the continue, a "+"
        // decoded from %2B is not turned into a blank. The decoded bytes need not be valid UTF-8.
        i += 2;
        continue;
      }
    }
    out += (plus && c == '+') ? ' ' : c;
  }
  return out;
}

// Accepts decimal digits of any script, but not superscripts or fractions, which have another
// category. Empty text gives false.
bool is_digit(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = next_cp(s, i);
    if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_ND) return false;
  }
  return true;
}

int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  auto nd = [](char32_t x) { return utf8proc_category(static_cast<utf8proc_int32_t>(x)) == UTF8PROC_CATEGORY_ND; };
  if (!nd(c)) return -1;
  // Decimal digits come in unbroken runs of ten, zero to nine (a promise of
  // the Unicode standard), some runs directly after others: the value is
  // the distance from the start of the run, counted in tens.
  char32_t first = c;
  while (first > 0 && nd(first - 1)) --first;
  // The modulo handles adjoining runs: U+1D7D9 lies 11 past the start of its run at U+1D7CE, so
  // its value is 1.
  return static_cast<int>((c - first) % 10);
}

bool is_letter(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Wider than is_digit: letter-like and other numbers, such as Roman numerals and superscripts,
// count as well.
bool is_alnum(char32_t c) {
  if (is_letter(c)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// `first` asks whether c may begin a name rather than continue one. The listed exceptions must be
// settled before the category switch, which would answer differently for many of them.
bool is_identifier_char(char32_t c, bool first) {
  if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
  // Letters that are kept for compatibility (start or continue a name
  // although their category says otherwise), and those that never do:
  // a pattern character, and the ones whose compatibility form is not a
  // name (Python reads names by XID_Start and XID_Continue).
  switch (c) {
    case 0x1885:
    case 0x1886:
    case 0x2118:
    case 0x212E:
      return true;
    // Their categories are not accepted further down, so without this list they could not continue
    // a name.
    case 0x00B7:
    case 0x0387:
    case 0x1369:
    case 0x136A:
    case 0x136B:
    case 0x136C:
    case 0x136D:
    case 0x136E:
    case 0x136F:
    case 0x1370:
    case 0x1371:
    case 0x19DA:
      return !first;
    // These have letter categories and would be let through as a first character below.
    case 0x0E33:
    case 0x0EB3:
    case 0xFF9E:
    case 0xFF9F:
      return !first;
    case 0x037A:
    case 0x309B:
    case 0x309C:
    case 0x2E2F:
    case 0xFDFA:
    case 0xFDFB:
    case 0xFE70:
    case 0xFE72:
    case 0xFE74:
    case 0xFE76:
    case 0xFE78:
    case 0xFE7A:
    case 0xFE7C:
    case 0xFE7E:
      return false;
    default:
      if (c >= 0xFC5E && c <= 0xFC63) return false;
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    // Marks, decimal digits and connecting punctuation can only follow a first character.
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return !first;
    default:
      return false;
  }
}

namespace {

// Whether any byte of w is one that HTML escaping replaces (& < > " ').
bool has_html_special(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  // XOR with a repeated character turns a matching byte into zero; taking 1 from it then sets its
  // top bit, and ~v rules out bytes that had that bit already. A borrow may also flag the byte
  // above a real match, so the result tells whether there is a match, not where.
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (zero_byte(w ^ (kOnes * '&')) | zero_byte(w ^ (kOnes * '<')) | zero_byte(w ^ (kOnes * '>')) |
          zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\''))) != 0;
}

// Appends `s` with & < > " ' replaced; the two quotes by the given forms.
void escape_html_with(std::string& out, std::string_view s, const char* dquote, const char* squote) {
  // Most printed values have nothing to replace: runs of eight plain bytes
  // are passed over a word at a time and copied in one piece.
  size_t start = 0, i = 0;
  // Bytes from `start` up to i are plain and not yet copied. A word holding a special character is
  // walked byte by byte, with the word test tried again from each new position.
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!has_html_special(w)) {
        i += 8;
        continue;
      }
    }
    const char* rep;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = dquote;
        break;
      case '\'':
        rep = squote;
        break;
      default:
        ++i;
        continue;
    }
    // Copies the pending plain run before the replacement, then starts the next run after the
    // replaced byte.
    out.append(s.data() + start, i - start);
    out += rep;
    start = ++i;
  }
  out.append(s.data() + start, s.size() - start);
}

}  // namespace

std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  escape_html_into(out, s);
  return out;
}

// Adds to what `out` already holds. `s` must not be a view into `out`, whose memory may move as it
// grows.
void escape_html_into(std::string& out, std::string_view s) { escape_html_with(out, s, "&#34;", "&#39;"); }

// Differs from escape_html only in how the two quotes are written.
std::string escape_html_std(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  escape_html_with(out, s, "&quot;", "&#x27;");
  return out;
}

std::string repr(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: a text with ' and no ". With both kinds
  // present, single quotes are used and each ' gets a backslash.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  size_t i = 0;
  static const char* hex = "0123456789abcdef";
  while (i < s.size()) {
    size_t from = i;
    char32_t c = next_cp(s, i);
    bool raw_byte = i - from == 1 && static_cast<unsigned char>(s[from]) >= 0x80;
    if (raw_byte) {
      // A byte that is not part of valid UTF-8: show it escaped.
      unsigned char b = static_cast<unsigned char>(s[from]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
      continue;
    }
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (c >= 0x80) {
      // Characters that would be invisible or have no agreed look are escaped. Which ones are
      // unassigned depends on the Unicode tables of the utf8proc in use.
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      bool printable = !(cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CS ||
                         cat == UTF8PROC_CATEGORY_CO || cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_ZL ||
                         cat == UTF8PROC_CATEGORY_ZP || (cat == UTF8PROC_CATEGORY_ZS && c != ' '));
      if (printable) {
        append_utf8(out, c);
      } else if (c <= 0xFF) {
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      } else if (c <= 0xFFFF) {
        out += "\\u";
        for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
      } else {
        out += "\\U";
        for (int sh = 28; sh >= 0; sh -= 4) out.push_back(hex[(c >> sh) & 15]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

// Looks at bytes and decodes nothing, so "é" shows as \xc3\xa9, where repr would print the letter.
// The choice of quote follows the same rule as in repr.
std::string bytes_repr(std::string_view bytes) {
  const char q = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos ? '"' : '\'';
  std::string out = "b";
  out += q;
  static const char* const HEX = "0123456789abcdef";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == q || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  out += q;
  return out;
}

}  // namespace kr::text
