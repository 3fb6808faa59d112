// kr::re: regular expressions on PCRE2, with one pattern syntax and one set
// of matching rules for the whole program.
//
// A Pattern is compiled once (with JIT where the machine allows) and may then
// be used from any number of threads at once. A named group is written
// (?P<name>...) and matched again by (?P=name); \Z is the very end of the
// text; \uXXXX names a character; {,n} means {0,n}.
//
// Text mode (the default) matches UTF-8 text by code point, and \w, \d, \s and
// \b are Unicode-aware (the letters and digits of every script count), with
// one known gap: \s does not take the separators U+001C to U+001F, which
// text::is_space counts as blanks (a caller whose text may hold them cleans
// them out first). Bytes that are not valid UTF-8 never match anything but
// do not fail the call. BYTES mode matches raw bytes with ASCII classes and
// no UTF validation at all (for rewriting HTML whose bytes we don't vouch
// for).
//
// A line ends at a line feed only (a carriage return is an ordinary
// character). Each match may do a bounded amount of work: a match that
// reaches the limit counts as no match (as if the pattern were not found),
// is counted, and is logged as a warning once per pattern.
//
// Positions (start/end/span, pos arguments) are byte offsets into the UTF-8
// text. Iteration (sub, findall, finditer, split) goes left to right over
// matches that do not overlap; an empty match is allowed right after a
// non-empty one but never twice at the same place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kr::re {

// A pattern that doesn't compile, a bad replacement template, or a match
// that PCRE2 could not run (other than reaching its limits).
class Error : public kr::Error {
 public:
  using kr::Error::Error;
};

enum Flag : unsigned {
  NONE = 0,
  IGNORECASE = 1u << 0,
  MULTILINE = 1u << 1,
  DOTALL = 1u << 2,
  VERBOSE = 1u << 3,
  ASCII = 1u << 4,  // UTF-8 text, but \w \d \s \b and case folding are ASCII only
  BYTES = 1u << 5,  // raw bytes, ASCII classes, no UTF-8 at all
};

class Pattern;

// One successful match. It keeps its own copies of the groups' texts, so it
// stays valid after the subject text is gone.
class Match {
 public:
  // Group `i` (0 = the whole match); "" when the group took no part.
  std::string group(size_t i = 0) const;
  // Named groups look the name up in the pattern, which must still exist.
  std::string group(std::string_view name) const;
  // Group `i`, or nullopt when it took no part.
  std::optional<std::string> group_opt(size_t i) const;
  std::optional<std::string> group_opt(std::string_view name) const;
  bool matched(size_t i) const { return i < spans_.size() && spans_[i].first != npos; }
  // Groups 1..n; nullopt where a group took no part.
  std::vector<std::optional<std::string>> groups() const;
  // Byte offsets of group `i` in the subject; npos for a group that took no part.
  size_t start(size_t i = 0) const { return spans_.at(i).first; }
  size_t end(size_t i = 0) const { return spans_.at(i).second; }
  std::pair<size_t, size_t> span(size_t i = 0) const { return spans_.at(i); }
  // The replacement template filled in from this match (\1, \g<name>, \n...).
  std::string expand(std::string_view templ) const;
  size_t group_count() const { return spans_.size() - 1; }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  friend class Pattern;
  const Pattern* pattern_ = nullptr;
  std::vector<std::pair<size_t, size_t>> spans_;
  std::vector<std::string> texts_;
};

using Replacer = std::function<std::string(const Match&)>;

class Pattern {
 public:
  // Throws re::Error with PCRE2's message and offset when the pattern is bad.
  explicit Pattern(std::string_view pattern, unsigned flags = NONE);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  // First match at or after `pos`.
  std::optional<Match> search(std::string_view s, size_t pos = 0) const;
  // A match that begins exactly at `pos`.
  std::optional<Match> match(std::string_view s, size_t pos = 0) const;
  // A match that covers all of `s`.
  std::optional<Match> fullmatch(std::string_view s) const;
  bool contains(std::string_view s) const { return search(s).has_value(); }

  std::vector<Match> finditer(std::string_view s) const;
  // Each match's text: the whole match when the pattern has no groups, the
  // one group when it has one ("" where it took no part).
  std::vector<std::string> findall(std::string_view s) const;
  // findall for patterns with several groups: one row of group texts per match.
  std::vector<std::vector<std::string>> findall_groups(std::string_view s) const;

  // Replaces matches (at most `count`, 0 = all) by the template `repl`
  // (\1, \g<1>, \g<name>, \n, \t, \\ ...). A group that took no part gives "".
  std::string sub(std::string_view repl, std::string_view s, size_t count = 0) const;
  std::string sub(const Replacer& fn, std::string_view s, size_t count = 0) const;
  // As sub, also giving the number of replacements made.
  std::pair<std::string, size_t> subn(std::string_view repl, std::string_view s, size_t count = 0) const;
  std::pair<std::string, size_t> subn(const Replacer& fn, std::string_view s, size_t count = 0) const;

  // The pieces between matches, with the texts of any groups
  // between them (nullopt for a group that took no part). At most `maxsplit`
  // splits when it is not 0.
  std::vector<std::optional<std::string>> split(std::string_view s, size_t maxsplit = 0) const;

  size_t group_count() const { return groups_; }
  // The number of a named group, or nullopt.
  std::optional<size_t> group_index(std::string_view name) const;
  const std::string& pattern() const { return source_; }
  unsigned flags() const { return flags_; }

 private:
  struct Code;
  std::optional<Match> run(std::string_view s, size_t pos, unsigned options) const;
  template <class Emit>
  size_t each_match(std::string_view s, size_t count, Emit&& emit) const;

  std::unique_ptr<Code> code_;
  std::string source_;
  unsigned flags_ = NONE;
  size_t groups_ = 0;
};

// How many matches, in this process, reached the match or depth limit and
// were counted as no match.
size_t limits_reached();

namespace testing {
// Lowers (or restores) the work one match may do, for every thread, so a
// test can make an ordinary pattern reach its limit.
void set_limits(uint32_t match, uint32_t depth);
void reset_limits();
}  // namespace testing

// The text with a backslash before every character that has a meaning in a
// pattern (and before blanks), so that it matches itself.
std::string escape(std::string_view s);

// One-off helpers in the style of the module-level functions; the pattern is
// compiled once per (pattern, flags) and kept for the life of the process.
const Pattern& compiled(std::string_view pattern, unsigned flags = NONE);
std::optional<Match> search(std::string_view pattern, std::string_view s, unsigned flags = NONE);
std::optional<Match> match(std::string_view pattern, std::string_view s, unsigned flags = NONE);
std::optional<Match> fullmatch(std::string_view pattern, std::string_view s, unsigned flags = NONE);
std::string sub(std::string_view pattern, std::string_view repl, std::string_view s, size_t count = 0,
                unsigned flags = NONE);
std::vector<std::optional<std::string>> split(std::string_view pattern, std::string_view s, size_t maxsplit = 0,
                                              unsigned flags = NONE);
std::vector<std::string> findall(std::string_view pattern, std::string_view s, unsigned flags = NONE);

}  // namespace kr::re
