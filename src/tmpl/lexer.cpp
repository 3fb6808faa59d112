// Template source to tokens, with whitespace control applied.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/num.h"
#include "core/text.h"
#include "tmpl/internal/ast.h"

namespace kr::tmpl::internal {

namespace {

// The length of the white space character at s[i] (any that str.isspace
// takes, as the tag patterns match it), or 0.
size_t space_at(std::string_view s, size_t i) {
  // A result of 0 also ends the callers' skip loops, so reaching the end of the text needs no test
  // of its own there. ASCII bytes are answered without decoding.
  if (i >= s.size()) return 0;
  if (static_cast<unsigned char>(s[i]) < 0x80) return text::is_space(static_cast<unsigned char>(s[i])) ? 1 : 0;
  size_t j = i;
  // next_cp moves j past the whole character before j - i is taken, so a no-break space (bytes C2
  // A0) gives 2.
  return text::is_space(text::next_cp(s, j)) ? j - i : 0;
}
// Works on bytes: one of 0x80 or above counts as part of a name, so raw followed by an accented
// letter is not taken for the raw tag.
bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// The length in bytes of the name starting at `at` (a letter or _ first,
// then letters, digits, marks and connectors of any script, as
// text::is_identifier_char reads them); 0 when no name starts there.
size_t name_length(std::string_view s, size_t at) {
  // The flag i == at applies the stricter first-character rule once. For "a1+" the loop stops at
  // the plus and gives 2.
  size_t i = at;
  while (i < s.size()) {
    size_t next = i;
    char32_t c = text::next_cp(s, next);
    if (!text::is_identifier_char(c, i == at)) break;
    i = next;
  }
  return i - at;
}

int count_lines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The inside of a string literal with its escapes decoded: \\ \' \" \a \b
// \f \n \r \t \v; \xXX, \uXXXX, \UXXXXXXXX and one to three octal digits
// name a character; a backslash before a line break joins the lines; any
// other backslash stays as written.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A backslash that is the last byte has nothing to escape and is copied as it is.
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    // Reads exactly n digits after the letter at s[i] and changes nothing unless all are there.
    // For \x41, cp goes 4, then 4 * 16 + 1 = 65, "A" is appended and i ends on the last digit,
    // which the loop's ++i then passes. Eight digits just fill the 32 bits of cp.
    auto hex = [&](size_t n) -> bool {
      uint32_t cp = 0;
      for (size_t k = 1; k <= n; ++k) {
        int d = i + k < s.size() ? text::hex_digit(s[i + k]) : -1;
        if (d < 0) return false;
        cp = cp * 16 + static_cast<uint32_t>(d);
      }
      text::append_utf8(out, cp);
      i += n;
      return true;
    };
    switch (e) {
      // Nothing is appended, so both the backslash and the line break vanish from the value.
      case '\n':
        break;
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case '"':
        out += '"';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
        if (!hex(2)) throw Error("truncated \\xXX escape");
        break;
      case 'u':
        if (!hex(4)) throw Error("truncated \\uXXXX escape");
        break;
      case 'U':
        if (!hex(8)) throw Error("truncated \\UXXXXXXXX escape");
        break;
      default:
        // e is the first digit and at most two more follow: \101 gives 1, then 8, then 65, which
        // is "A". A fourth digit stays ordinary text.
        if (e >= '0' && e <= '7') {
          uint32_t cp = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
            cp = cp * 8 + static_cast<uint32_t>(s[++i] - '0');
          text::append_utf8(out, cp);
        } else {
          out += '\\';
          out += e;
        }
    }
  }
  return out;
}

// run() finds each tag, hands the text before it to data_before and the tag itself to lex_raw,
// lex_comment or lex_tag. They share pos and line, which must move together: whoever passes over a
// newline adds it to line. opt and name are references and must outlive the lexer.
struct Lexer {
  std::string src;
  const Options& opt;
  const std::string& name;
  TokenStream out;
  size_t pos = 0;
  int line = 1;
  // True when pos stands at the start of a line. data_before needs it when its chunk holds no
  // newline and so can't tell by itself.
  bool line_starting = true;

  [[noreturn]] void error(const std::string& msg, int at) { throw TemplateError(msg, name, at); }

  void push(const char* type, std::string value, int at) { out.push_back(Token{at, type, std::move(value)}); }

  // Text before a tag, with the tag's left-side whitespace control.
  void data_before(std::string_view chunk, char sign, bool is_variable) {
    // The token carries the line its text starts on, while line moves over the whole chunk,
    // including white space that is stripped below.
    int start_line = line;
    line += count_lines(chunk);
    std::string_view keep = chunk;
    if (sign == '-') {
      // A minus removes all trailing white space, newlines included, whatever the options say.
      keep = keep.substr(0, text::rstrip(keep).size());
    } else if (sign != '+' && opt.lstrip_blocks && !is_variable) {
      // Only the last line of the chunk is looked at, and it is cut only if wholly blank: "a\n  "
      // becomes "a\n", but "a\n b " stays whole.
      size_t nl = keep.rfind('\n');
      size_t l_pos = nl == std::string_view::npos ? 0 : nl + 1;
      // Without a newline in the chunk, blanks that follow an earlier tag on the same line are
      // kept.
      if (l_pos > 0 || line_starting) {
        size_t k = l_pos;
        while (size_t n = space_at(keep, k)) k += n;
        if (k == keep.size()) keep = keep.substr(0, l_pos);
      }
    }
    if (!keep.empty()) push("data", std::string(keep), start_line);
  }

  // After a block or comment end: the right-side whitespace control.
  void after_end(char sign) {
    // A minus eats white space across any number of lines. trim_blocks eats a single newline, and
    // only one directly after the tag; a plus turns that off.
    if (sign == '-') {
      while (size_t n = space_at(src, pos)) {
        line += src[pos] == '\n';
        pos += n;
      }
    } else if (sign != '+' && opt.trim_blocks && pos < src.size() && src[pos] == '\n') {
      ++pos;
      ++line;
    }
  }

  // {% raw %} at `at` (the "{%")? Sets end to the position after its "%}".
  bool raw_begin(size_t at, size_t& end, char& right) {
    // Only looks ahead: pos and line are untouched, so on false the caller can lex the same tag as
    // an ordinary block.
    size_t i = at + 2;
    if (i < src.size() && (src[i] == '-' || src[i] == '+')) ++i;
    while (size_t n = space_at(src, i)) i += n;
    if (src.compare(i, 3, "raw") != 0) return false;
    i += 3;
    // Keeps a longer name such as raw_data from being read as raw.
    if (i < src.size() && is_name_char(static_cast<unsigned char>(src[i]))) return false;
    while (size_t n = space_at(src, i)) i += n;
    // "+%}" does not open a raw section (it is then an unknown tag).
    right = 0;
    if (i < src.size() && src[i] == '-') right = src[i++];
    if (src.compare(i, 2, "%}") != 0) return false;
    end = i + 2;
    return true;
  }

  void lex_raw(size_t start, size_t after, char right, int at) {
    // line stands at the opening "{%" here, so newlines inside the tag itself are added before the
    // body is read.
    line += count_lines(std::string_view(src).substr(start, after - start));
    pos = after;
    // Only "-%}" trims here: trim_blocks keeps the newline after {% raw %}.
    if (right == '-') after_end(right);
    // Set for the body, whose text goes through data_before below and may begin with the blanks
    // before the closing tag.
    line_starting = pos > 0 && src[pos - 1] == '\n';
    // Find {% endraw %}.
    size_t search = pos;
    // Tries each "{%" in turn. One that isn't a complete endraw tag is stepped over and stays in
    // the body as text, which is how tags inside a raw section survive.
    while (true) {
      size_t t = src.find("{%", search);
      if (t == std::string::npos) error("Missing end of raw directive", at);
      size_t i = t + 2;
      char left = 0;
      if (i < src.size() && (src[i] == '-' || src[i] == '+')) left = src[i++];
      while (size_t n = space_at(src, i)) i += n;
      if (src.compare(i, 6, "endraw") == 0) {
        i += 6;
        while (size_t n = space_at(src, i)) i += n;
        char r = 0;
        if (i < src.size() && (src[i] == '-' || src[i] == '+')) r = src[i++];
        if (src.compare(i, 2, "%}") == 0) {
          // The body must be pushed before line and pos move past the closing tag, as data_before
          // takes its line number from line.
          data_before(std::string_view(src).substr(pos, t - pos), left, false);
          line += count_lines(std::string_view(src).substr(t, i + 2 - t));
          pos = i + 2;
          after_end(r);
          // run() skips its own update of this flag after a raw section, so it is set here.
          line_starting = pos > 0 && src[pos - 1] == '\n';
          return;
        }
      }
      search = t + 2;
    }
  }

  void lex_comment(size_t t, int at) {
    // The first "#}" ends the comment, so comments don't nest. Starting at t + 2 keeps the "#" of
    // the opening from also serving as the closing one in "{#}".
    size_t e = src.find("#}", t + 2);
    if (e == std::string::npos) error("Missing end of comment tag", at);
    char sign = 0;
    if (e > t + 2 && (src[e - 1] == '-' || src[e - 1] == '+')) sign = src[e - 1];
    line += count_lines(std::string_view(src).substr(t, e + 2 - t));
    pos = e + 2;
    after_end(sign);
  }

  bool digit_at(size_t k, int base = 10) const {
    if (k >= src.size()) return false;
    unsigned char ch = static_cast<unsigned char>(src[k]);
    if (base == 16) return std::isxdigit(ch);
    return ch >= '0' && ch < '0' + base;
  }
  // Digits with single underscores between them; returns false when none.
  bool digits(int base = 10) {
    // The loop below accepts an underscore only with a digit after it, so 1__0 stops after the 1.
    // Reading src[pos] at the very end is defined: std::string gives a null character there.
    if (!digit_at(pos, base)) return false;
    while (digit_at(pos, base) || (src[pos] == '_' && digit_at(pos + 1, base))) ++pos;
    return true;
  }

  // A number literal: 12, 1_000 (single underscores between digits), 0x1f,
  // 0o17, 0b101, 1.5, 1e3.
  void lex_number(int tl) {
    size_t b = pos;
    if (src[pos] == '0' && pos + 1 < src.size() && std::strchr("xXoObB", src[pos + 1])) {
      char p = static_cast<char>(std::tolower(src[pos + 1]));
      int base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      pos += 2;
      // One underscore may follow the prefix, as in 0x_1f.
      if (pos < src.size() && src[pos] == '_') ++pos;
      if (!digits(base)) error("invalid number", tl);
      std::string v;
      for (size_t k = b + 2; k < pos; ++k)
        if (src[k] != '_') v += src[k];
      // strtoll sets errno on overflow but never clears it, so an old value would look like a
      // failure.
      errno = 0;
      long long n = std::strtoll(v.c_str(), nullptr, base);
      if (errno == ERANGE)
        error("integer " + src.substr(b, pos - b) + " is too large (whole numbers stop at 64 bits)", tl);
      // The token holds the decimal form whatever the base: 0x1f is pushed as "31".
      push("integer", std::to_string(n), tl);
      return;
    }
    digits();
    bool is_float = false;
    // Right after a dot a number is an index: m.0.1 reads m[0][1].
    const bool after_dot = b > 0 && src[b - 1] == '.';
    // Returning before the fraction is looked at is what splits m.0.1: "0" is pushed here, the dot
    // becomes its own token, and "1" comes here again.
    if (after_dot) {
      std::string v;
      for (size_t k = b; k < pos; ++k)
        if (src[k] != '_') v += src[k];
      push("integer", v, tl);
      return;
    }
    // The dot belongs to the number only if a digit follows; otherwise it is left to become a dot
    // token.
    if (pos + 1 < src.size() && src[pos] == '.' && digit_at(pos + 1)) {
      ++pos;
      digits();
      is_float = true;
    }
    // Likewise an e without digits after it is not consumed: 2em gives the integer 2 and the name
    // em.
    if (pos < src.size() && (src[pos] == 'e' || src[pos] == 'E')) {
      size_t k = pos + 1;
      if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
      if (digit_at(k)) {
        pos = k;
        digits();
        is_float = true;
      }
    }
    std::string v;
    for (size_t k = b; k < pos; ++k)
      if (src[k] != '_') v += src[k];
    if (!is_float && v.size() > 1 && v[0] == '0' && v.find_first_not_of('0') != std::string::npos) {
      // A whole number may not start with 0 (007 is refused, 000 is zero):
      // read "0" and let the parser complain.
      pos = b + 1;
      v = "0";
    }
    // Decimal literals go on as their digits without underscores; no conversion to a number
    // happens here.
    push(is_float ? "float" : "integer", v, tl);
  }

  // Tokens inside {{ }} or {% %} up to the matching end.
  void lex_tag(bool variable) {
    const char* end_type = variable ? "variable_end" : "block_end";
    const char* end = variable ? "}}" : "%}";
    // The closers still owed, innermost last. The tag can end only when this is empty, so in {{
    // {'a': {}} }} the first "}}" closes the two maps and the second ends the tag.
    std::vector<char> balance;
    while (true) {
      while (size_t n = space_at(src, pos)) {
        line += src[pos] == '\n';
        pos += n;
      }
      if (pos >= src.size())
        error(std::string("unexpected end of template, expected 'end of ") +
                  (variable ? "print statement" : "statement block") + "'",
              line);
      if (balance.empty()) {
        char sign = 0;
        size_t e = pos;
        // The sign counts only if the end mark follows. Otherwise pos has not moved and the
        // character is lexed below as an operator.
        if (src[e] == '-' || (src[e] == '+' && !variable)) sign = src[e++];
        if (src.compare(e, 2, end) == 0) {
          push(end_type, end, line);
          pos = e + 2;
          // trim_blocks has no effect after a print statement; only an explicit minus trims there.
          if (variable) {
            if (sign == '-') after_end('-');
          } else {
            after_end(sign);
          }
          return;
        }
      }
      unsigned char c = static_cast<unsigned char>(src[pos]);
      int tl = line;
      if (std::isdigit(c)) {
        lex_number(tl);
        continue;
      }
      if (size_t n = name_length(src, pos)) {
        push("name", src.substr(pos, n), tl);
        pos += n;
        continue;
      }
      if (c == '"' || c == '\'') {
        size_t i = pos + 1;
        while (i < src.size() && src[i] != static_cast<char>(c)) {
          // Skips the escaped character, so \" does not close the literal. A backslash at the very
          // end can carry i past the size, hence the >= below.
          if (src[i] == '\\') ++i;
          ++i;
        }
        if (i >= src.size())
          error("unexpected char " + text::repr(std::string(1, static_cast<char>(c))) + " at " + std::to_string(pos),
                tl);
        std::string inner = src.substr(pos + 1, i - pos - 1);
        try {
          push("string", unescape(inner), tl);
        } catch (const TemplateError&) {
          throw;
        } catch (const Error& e) {
          // unescape knows neither template nor line, so its plain Error is raised again with
          // both.
          error(e.what(), tl);
        }
        // Counted after the push, so the token keeps the line its opening quote is on. The raw
        // text is counted, as a joined line break is gone from the decoded value.
        line += count_lines(inner);
        pos = i + 1;
        continue;
      }
      // The first match wins, so two-character operators must stand before their one-character
      // beginnings: with "/" first, "//" would never become floordiv.
      static const struct {
        const char* op;
        const char* type;
      } ops[] = {{"//", "floordiv"}, {"**", "pow"},   {"==", "eq"},      {"!=", "ne"},      {">=", "gteq"},
                 {"<=", "lteq"},     {"+", "add"},    {"-", "sub"},      {"/", "div"},      {"*", "mul"},
                 {"%", "mod"},       {"~", "tilde"},  {"[", "lbracket"}, {"]", "rbracket"}, {"(", "lparen"},
                 {")", "rparen"},    {"{", "lbrace"}, {"}", "rbrace"},   {">", "gt"},       {"<", "lt"},
                 {"=", "assign"},    {".", "dot"},    {":", "colon"},    {"|", "pipe"},     {",", "comma"},
                 {";", "semicolon"}};
      bool matched = false;
      for (const auto& o : ops) {
        size_t n = std::strlen(o.op);
        if (src.compare(pos, n, o.op) == 0) {
          char ch = o.op[0];
          if (n == 1 && (ch == '(' || ch == '[' || ch == '{')) {
            // Stores the closer rather than the opener, so the check below is a plain comparison
            // and the message can name what was expected.
            balance.push_back(ch == '(' ? ')' : ch == '[' ? ']' : '}');
          } else if (n == 1 && (ch == ')' || ch == ']' || ch == '}')) {
            if (balance.empty()) error(std::string("unexpected '") + ch + "'", tl);
            if (balance.back() != ch)
              error(std::string("unexpected '") + ch + "', expected '" + balance.back() + "'", tl);
            balance.pop_back();
          }
          push(o.type, o.op, tl);
          pos += n;
          matched = true;
          break;
        }
      }
      if (!matched) {
        // Steps over a whole character, so the message never shows part of a UTF-8 sequence.
        size_t next = pos;
        text::next_cp(src, next);
        error("unexpected char " + text::repr(src.substr(pos, next - pos)) + " at " + std::to_string(pos), tl);
      }
    }
  }

  void run() {
    while (pos < src.size()) {
      size_t t = pos;
      char kind = 0;
      while (true) {
        t = src.find('{', t);
        // A brace that is the last byte can't open a tag, so the rest is plain text.
        if (t == std::string::npos || t + 1 >= src.size()) {
          t = std::string::npos;
          break;
        }
        char n = src[t + 1];
        if (n == '{' || n == '%' || n == '#') {
          kind = n;
          break;
        }
        ++t;
      }
      if (t == std::string::npos) {
        std::string rest = src.substr(pos);
        // No tag follows, so no whitespace control applies and the text is pushed whole, before
        // line moves past it.
        push("data", rest, line);
        line += count_lines(rest);
        pos = src.size();
        break;
      }
      char sign = 0;
      if (t + 2 < src.size() && (src[t + 2] == '-' || src[t + 2] == '+')) sign = src[t + 2];
      std::string_view text = std::string_view(src).substr(pos, t - pos);
      size_t raw_end;
      char raw_right;
      // Raw must be tested before lex_tag gets the block, since its body is not to be split into
      // tokens.
      if (kind == '%' && raw_begin(t, raw_end, raw_right)) {
        data_before(text, sign, false);
        // data_before has moved line to the tag, so this is the line an unclosed raw section is
        // reported on.
        int at = line;
        lex_raw(t, raw_end, raw_right, at);
        continue;
      }
      data_before(text, sign, kind == '{');
      int at = line;
      if (kind == '#') {
        lex_comment(t, at);
      } else {
        push(kind == '{' ? "variable_begin" : "block_begin", kind == '{' ? "{{" : "{%", at);
        pos = t + 2 + (sign ? 1 : 0);
        lex_tag(kind == '{');
      }
      // Read after any trimming, so a newline eaten by trim_blocks still marks the next text as
      // starting a line.
      line_starting = pos > 0 && src[pos - 1] == '\n';
    }
  }
};

}  // namespace

TokenStream lex(std::string_view source, const Options& opt, const std::string& name) {
  // \r\n and \r become \n (other line separators, such as form feed or
  // U+2028, are text like any other), and one trailing newline is dropped
  // unless it is to be kept.
  std::string src;
  src.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    // With every line break now a "\n", the line counting and trimming elsewhere need to know only
    // that one. Positions in error messages refer to this converted text.
    if (c == '\r') {
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
      c = '\n';
    }
    src += c;
  }
  // Removes one newline at most: "a\n\n" keeps its first.
  if (!opt.keep_trailing_newline && !src.empty() && src.back() == '\n') src.pop_back();
  // The values are matched to the members by order, so reordering the first fields of Lexer would
  // break this.
  Lexer lx{std::move(src), opt, name, {}};
  lx.run();
  // out is a member, not a local variable, so without std::move the tokens would be copied.
  return std::move(lx.out);
}

}  // namespace kr::tmpl::internal
