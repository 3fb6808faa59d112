/*
 * Compiles and runs regular expressions on PCRE2, with its own small differences in syntax
 * translated first. A Pattern is compiled once; its searches, splits and substitutions end in
 * run(), which matches under work limits and copies the result into a Match. Operations over many
 * matches walk the text through each_match(). The module-level helpers take their Patterns from a
 * shared cache. A Match points back to its Pattern for group names, so the Pattern must stay in
 * place as long as names are looked up.
 */
#include "core/re.h"

// Must stand before the include: it makes the generic pcre2_ names mean the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/text.h"

namespace kr::re {

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// Match data and a roomy JIT stack per thread: a pattern is shared by every
// thread, the scratch space of one match is not.
struct Scratch {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data;
  uint32_t pairs = 0;
  std::unique_ptr<pcre2_jit_stack, JitStackFree> stack;
  // Declared after the stack so that it is destroyed before it: the context refers to the stack.
  std::unique_ptr<pcre2_match_context, MatchContextFree> context;

  // The block only grows, so a thread soon stops allocating. What it holds is overwritten by the
  // thread's next match, which is why run() copies the offsets out.
  pcre2_match_data* match_data(uint32_t need) {
    if (pairs < need) {
      data.reset(pcre2_match_data_create(need, nullptr));
      pairs = need;
    }
    return data.get();
  }
  pcre2_match_context* match_context() {
    if (!context) {
      context.reset(pcre2_match_context_create(nullptr));
      // Starts at 32 KiB and may grow to 4 MiB. If it can't be made, the context still works with
      // PCRE2's default stack.
      stack.reset(pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr));
      if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }
    return context.get();
  }
};

// How hard one match may work before it counts as no match: certificate
// and upload text comes from outside, and a line built to make a pattern
// backtrack must neither hang a thread nor end the caller's work.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
// Bounds nested backtracking in the interpreter; JIT code ignores it and is held by the match
// limit and its stack size.
constexpr uint32_t DEPTH_LIMIT = 1'000'000;
std::atomic<uint32_t> match_limit{MATCH_LIMIT};
std::atomic<uint32_t> depth_limit{DEPTH_LIMIT};
std::atomic<size_t> limits_hit{0};

// These codes mean that the work ran out, not that the call was wrong; run() turns them into no
// match and throws on other errors.
bool is_limit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// A negative length means PCRE2 has no text for the code or the buffer is too small, so the bare
// number is given.
std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The pieces of this module's pattern syntax that PCRE2 spells differently:
// \Z, \uXXXX and \UXXXXXXXX, {,n}.
std::string translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  // Index of the first member of the open class, past a '^'; a ']' at this very place does not
  // close the class.
  size_t class_start = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      // PCRE2's own \Z also matches before a final line feed; \z matches at the very end only.
      if (n == 'Z' && !in_class) {
        out += "\\z";
        ++i;
        continue;
      }
      size_t digits = n == 'u' ? 4 : n == 'U' ? 8 : 0;
      if (digits && i + 2 + digits <= p.size()) {
        bool ok = true;
        for (size_t k = 0; k < digits; ++k) ok = ok && is_hex(p[i + 2 + k]);
        if (ok) {
          out += "\\x{";
          out.append(p.substr(i + 2, digits));
          out += "}";
          i += 1 + digits;
          continue;
        }
      }
      // An escaped pair is copied whole, so "\[" doesn't open a class and "\]" doesn't close one.
      out += c;
      out += n;
      ++i;
      continue;
    }
    if (in_class) {
      // A ']' right after '[' or '[^' is a literal member.
      if (c == ']' && i > class_start) in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      class_start = i + 1;
      if (class_start < p.size() && p[class_start] == '^') ++class_start;
      out += c;
      continue;
    }
    if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
      // {,n} means {0,n} here; older PCRE2 reads it as literal text.
      size_t j = i + 2;
      while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
      if (j > i + 2 && j < p.size() && p[j] == '}') {
        // Only the brace and the zero are written; the loop then copies the rest, so "a{,3}"
        // becomes "a{0,3}". A "{,}" without digits stays as it is.
        out += "{0";
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

// Owns the compiled pattern. It sits behind a pointer, so moving a Pattern leaves the atomic flag
// in place, and the const run() can still set it.
struct Pattern::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  std::atomic<bool> warned{false};  // a limit reached has been logged
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

Pattern::Pattern(std::string_view pattern, unsigned flags)
    : code_(std::make_unique<Code>()), source_(pattern), flags_(flags) {
  uint32_t options = 0;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & VERBOSE) options |= PCRE2_EXTENDED;
  // With BYTES each byte is a character. Otherwise the text is UTF-8, and ill-formed bytes in it
  // simply can't match instead of failing the call. ASCII keeps \d, \w and \s from taking in other
  // scripts.
  if (!(flags & BYTES)) {
    options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!(flags & ASCII)) options |= PCRE2_UCP;
  }
  std::string translated = translate(pattern);
  // Line feed alone ends a line: "$" and "." treat a carriage
  // return as an ordinary character whatever PCRE2 was built with.
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
  if (context) pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE at = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &err, &at,
                              context.get());
  if (!code_->code)
    throw Error("bad regular expression " + text::repr(pattern) + ": " + pcre_message(err) + " at position " +
                std::to_string(at));
  // A pattern that can't be JIT-compiled still works: pcre2_match falls back to the interpreter.
  code_->jit = pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE) == 0;
  uint32_t n = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  // Counts the capturing groups without group 0, so arrays by group number need groups_ + 1
  // places.
  groups_ = n;
}

// Defaulted here, where Code is a complete type, because destroying the unique_ptr to it needs
// that.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<size_t> Pattern::group_index(std::string_view name) const {
  // PCRE2 wants a terminated name, which a string_view doesn't promise.
  std::string n(name);
  int i = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (i < 0) return std::nullopt;
  return static_cast<size_t>(i);
}

// Offsets are in bytes. pos is handed to PCRE2 with the whole text rather than cutting the front
// off, so "^" and lookbehind still see what comes before it. A pos equal to the size is allowed
// and can give an empty match at the end.
std::optional<Match> Pattern::run(std::string_view s, size_t pos, unsigned options) const {
  if (pos > s.size()) return std::nullopt;
  Scratch& sc = scratch();
  // One pair for the whole match and one for each group; with room for them a successful match
  // never returns 0.
  pcre2_match_data* md = sc.match_data(static_cast<uint32_t>(groups_ + 1));
  pcre2_match_context* mc = sc.match_context();
  // Set anew for each match because the context outlives it and the limits can change in between.
  pcre2_set_match_limit(mc, match_limit.load(std::memory_order_relaxed));
  pcre2_set_depth_limit(mc, depth_limit.load(std::memory_order_relaxed));
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, options, md, mc);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (is_limit(rc)) {
    limits_hit.fetch_add(1, std::memory_order_relaxed);
    // exchange returns the old value, so of several threads reaching a limit on this pattern just
    // one logs it. The count above still goes up each time.
    if (!code_->warned.exchange(true))
      log::warning("a pattern gave up on a long or unusual text and counts as not found: " + text::repr(source_) +
                   " (" + pcre_message(rc) + ")");
    return std::nullopt;
  }
  if (rc < 0) throw Error("regular expression " + text::repr(source_) + " failed: " + pcre_message(rc));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.pattern_ = this;
  m.spans_.resize(groups_ + 1, {Match::npos, Match::npos});
  m.texts_.resize(groups_ + 1);
  for (size_t i = 0; i <= groups_; ++i) {
    // rc is one more than the highest group that took part. For "(a)|(b)", "a" gives rc 2 and
    // group 2 is skipped by number; "b" gives rc 3 and group 1 is skipped as unset. Skipped groups
    // keep npos and an empty text.
    if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) continue;
    m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
    // The text is copied, so a Match stays usable after s is gone.
    m.texts_[i] = std::string(s.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  }
  return m;
}

std::optional<Match> Pattern::search(std::string_view s, size_t pos) const { return run(s, pos, 0); }

std::optional<Match> Pattern::match(std::string_view s, size_t pos) const { return run(s, pos, PCRE2_ANCHORED); }

// The end condition is part of the match, not checked afterwards: "a|ab" on "ab" rejects the first
// choice and goes on to the second.
std::optional<Match> Pattern::fullmatch(std::string_view s) const {
  return run(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Calls emit(match) for each match, left to right, at most `count` (0 = all).
// After an empty match the next one may not be empty at the same place.
template <class Emit>
size_t Pattern::each_match(std::string_view s, size_t count, Emit&& emit) const {
  size_t pos = 0, n = 0;
  uint32_t options = 0;
  while (pos <= s.size() && (count == 0 || n < count)) {
    auto m = run(s, pos, options);
    // A match that hits a limit also ends the walk here: the matches found so far stand, and a
    // substitution copies the rest unchanged.
    if (!m) break;
    ++n;
    auto [b, e] = m->span();
    emit(*m);
    pos = e;
    // Without this an empty match would repeat at the same place for ever. "x*" on "axb" matches
    // empty at 0, "x" at 1, then empty at 2 and at 3; the next try at 3 finds nothing and ends the
    // walk.
    options = b == e ? PCRE2_NOTEMPTY_ATSTART : 0;
  }
  return n;
}

std::vector<Match> Pattern::finditer(std::string_view s) const {
  std::vector<Match> out;
  each_match(s, 0, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::vector<std::string> Pattern::findall(std::string_view s) const {
  std::vector<std::string> out;
  // With groups the first one is returned, without them the whole match. A first group that took
  // no part gives an empty text.
  size_t g = groups_ >= 1 ? 1 : 0;
  each_match(s, 0, [&](const Match& m) { out.push_back(m.group(g)); });
  return out;
}

// One row for each match, starting at group 1; a pattern without groups gives empty rows.
std::vector<std::vector<std::string>> Pattern::findall_groups(std::string_view s) const {
  std::vector<std::vector<std::string>> out;
  each_match(s, 0, [&](const Match& m) {
    std::vector<std::string> row;
    for (size_t i = 1; i <= groups_; ++i) row.push_back(m.group(i));
    out.push_back(std::move(row));
  });
  return out;
}

// last is the end of the previous match: the text between matches is copied as it stands, then
// fn's answer, and the tail after the loop. The second result is the number of replacements.
std::pair<std::string, size_t> Pattern::subn(const Replacer& fn, std::string_view s, size_t count) const {
  std::string out;
  size_t last = 0;
  size_t n = each_match(s, count, [&](const Match& m) {
    out.append(s.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
  });
  out.append(s.substr(last));
  return {std::move(out), n};
}

std::pair<std::string, size_t> Pattern::subn(std::string_view repl, std::string_view s, size_t count) const {
  // Without a backslash there is nothing to expand, so the replacement is used as it stands.
  if (repl.find('\\') == std::string_view::npos) {
    std::string fixed(repl);
    return subn([&](const Match&) { return fixed; }, s, count);
  }
  std::string templ(repl);
  return subn([&](const Match& m) { return m.expand(templ); }, s, count);
}

std::string Pattern::sub(std::string_view repl, std::string_view s, size_t count) const {
  return subn(repl, s, count).first;
}

std::string Pattern::sub(const Replacer& fn, std::string_view s, size_t count) const {
  return subn(fn, s, count).first;
}

// The groups go between the pieces: "(\d)" on "a1b" gives "a", "1", "b". A group that took no part
// is nullopt, and text without a match comes back as one piece.
std::vector<std::optional<std::string>> Pattern::split(std::string_view s, size_t maxsplit) const {
  std::vector<std::optional<std::string>> out;
  size_t last = 0;
  each_match(s, maxsplit, [&](const Match& m) {
    out.emplace_back(std::string(s.substr(last, m.start() - last)));
    for (size_t i = 1; i <= groups_; ++i) out.push_back(m.group_opt(i));
    last = m.end();
  });
  out.emplace_back(std::string(s.substr(last)));
  return out;
}

// ---- Match ----

std::string Match::group(size_t i) const {
  if (i >= texts_.size()) throw Error("no such group: " + std::to_string(i));
  return texts_[i];
}

// Tells a group that took no part (nullopt) from one that matched empty text; group() returns ""
// for both.
std::optional<std::string> Match::group_opt(size_t i) const {
  if (i >= texts_.size()) throw Error("no such group: " + std::to_string(i));
  if (!matched(i)) return std::nullopt;
  return texts_[i];
}

std::string Match::group(std::string_view name) const {
  // A Match without a pattern knows no names, so it throws just as for an unknown name.
  auto i = pattern_ ? pattern_->group_index(name) : std::nullopt;
  if (!i) throw Error("no such group: " + std::string(name));
  return texts_[*i];
}

std::optional<std::string> Match::group_opt(std::string_view name) const {
  auto i = pattern_ ? pattern_->group_index(name) : std::nullopt;
  if (!i) throw Error("no such group: " + std::string(name));
  return group_opt(*i);
}

std::vector<std::optional<std::string>> Match::groups() const {
  std::vector<std::optional<std::string>> out;
  // Group 1 lands at index 0 of the result.
  for (size_t i = 1; i < texts_.size(); ++i) out.push_back(group_opt(i));
  return out;
}

std::string Match::expand(std::string_view t) const {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '\\' || i + 1 == t.size()) {
      if (c == '\\') throw Error("bad escape (end of pattern)");
      out += c;
      continue;
    }
    char n = t[++i];
    // The continue statements belong to the for loop; only the default case reaches the code below
    // the switch.
    switch (n) {
      case 'n':
        out += '\n';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'v':
        out += '\v';
        continue;
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case '\\':
        out += '\\';
        continue;
      default:
        break;
    }
    if (n == 'g') {
      size_t close = t.find('>', i);
      if (i + 1 >= t.size() || t[i + 1] != '<' || close == std::string_view::npos)
        throw Error("missing group name in replacement");
      // i stands on the 'g', so the name starts two further on: in "\g<12>" i is 1, close is 5,
      // and the two characters from 3 are "12".
      std::string_view name = t.substr(i + 2, close - i - 2);
      size_t idx = 0;
      if (!name.empty() && text::is_ascii_digits(name)) {
        idx = std::stoul(std::string(name));
      } else {
        auto found = pattern_ ? pattern_->group_index(name) : std::nullopt;
        if (!found) throw Error("unknown group name " + text::repr(name));
        idx = *found;
      }
      if (idx >= texts_.size()) throw Error("invalid group reference " + std::to_string(idx));
      out += texts_[idx];
      i = close;
      continue;
    }
    if (n >= '0' && n <= '9') {
      auto octal = [](char d) { return d >= '0' && d <= '7'; };
      size_t v = 0;
      if (n == '0') {
        // \0 and up to two more octal digits: a character.
        size_t k = 0;
        while (k < 2 && i + 1 < t.size() && octal(t[i + 1])) v = v * 8 + static_cast<size_t>(t[++i] - '0'), ++k;
        text::append_utf8(out, static_cast<char32_t>(v));
        continue;
      }
      // Tested before the group form, so "\101" is character 65, "A", and not group 10 followed by
      // "1".
      if (i + 2 < t.size() && octal(n) && octal(t[i + 1]) && octal(t[i + 2])) {
        // Three octal digits: a character.
        v = static_cast<size_t>((n - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0'));
        text::append_utf8(out, static_cast<char32_t>(v));
        i += 2;
        continue;
      }
      size_t idx = static_cast<size_t>(n - '0');
      // Takes a second digit whenever there is one: "\12" is group 12. Group 1 followed by a "2"
      // has to be written "\g<1>2".
      if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') idx = idx * 10 + static_cast<size_t>(t[++i] - '0');
      if (idx >= texts_.size()) throw Error("invalid group reference " + std::to_string(idx));
      out += texts_[idx];
      continue;
    }
    if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) throw Error(std::string("bad escape \\") + n);
    // Other characters keep their backslash, so "\." writes both; unknown letters were refused
    // just above.
    out += '\\';
    out += n;
  }
  return out;
}

// ---- limits ----

size_t limits_reached() { return limits_hit.load(std::memory_order_relaxed); }

namespace testing {
// Applies to the whole process, including patterns already compiled, from their next match on.
void set_limits(uint32_t match, uint32_t depth) {
  match_limit.store(match);
  depth_limit.store(depth);
}
void reset_limits() { set_limits(MATCH_LIMIT, DEPTH_LIMIT); }
}  // namespace testing

// ---- module-level helpers ----

std::string escape(std::string_view s) {
  // Blanks and "#" are in the list so that escaped text stays literal under VERBOSE. Bytes of
  // non-ASCII characters are not, so UTF-8 sequences stay whole.
  static const std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Entries are never removed, so the reference, and the pointer a Match keeps, stay good while the
// program runs; each new pair of text and flags adds one for good. The lock covers lookup and
// compiling, not the matching done afterwards. A pattern that fails to compile throws before
// anything is stored.
const Pattern& compiled(std::string_view pattern, unsigned flags) {
  static std::mutex mu;
  static std::map<std::pair<std::string, unsigned>, std::unique_ptr<Pattern>, std::less<>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(std::string(pattern), flags);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, std::make_unique<Pattern>(pattern, flags)).first;
  return *it->second;
}

std::optional<Match> search(std::string_view pattern, std::string_view s, unsigned flags) {
  return compiled(pattern, flags).search(s);
}
std::optional<Match> match(std::string_view pattern, std::string_view s, unsigned flags) {
  return compiled(pattern, flags).match(s);
}
std::optional<Match> fullmatch(std::string_view pattern, std::string_view s, unsigned flags) {
  return compiled(pattern, flags).fullmatch(s);
}
std::string sub(std::string_view pattern, std::string_view repl, std::string_view s, size_t count, unsigned flags) {
  return compiled(pattern, flags).sub(repl, s, count);
}
std::vector<std::optional<std::string>> split(std::string_view pattern, std::string_view s, size_t maxsplit,
                                              unsigned flags) {
  return compiled(pattern, flags).split(s, maxsplit);
}
std::vector<std::string> findall(std::string_view pattern, std::string_view s, unsigned flags) {
  return compiled(pattern, flags).findall(s);
}

}  // namespace kr::re
