// String formatting for templates: `text % args` with printf-style
// conversions, and '{}'.format(...) and format(value, pattern) with the
// field layout after the colon (fill, align, sign, width, grouping, precision,
// type: "{:>8,.2f}").
#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/num.h"
#include "core/text.h"
#include "tmpl/internal/ops.h"

namespace kr::tmpl::internal::ops {

namespace {

// printf reads the decimal point from the locale; the window toolkit sets
// the desktop's locale, so the conversions run under the "C" locale.
class CNumbers {
 public:
  // uselocale changes the locale of the calling thread only and returns the one before it, so the
  // object must be destroyed on the thread that made it. Copying is off because a second
  // destructor would restore the locale again at the wrong time.
  CNumbers() : old_(uselocale(c_locale())) {}
  ~CNumbers() { uselocale(old_); }
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  static locale_t c_locale() {
    // Made on the first use and then shared by all conversions, since creating a locale for each
    // number would cost more than the switch.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t old_;
};

// The pattern must hold exactly one conversion that takes a double. snprintf returns the length it
// needed even when it cut the text, so "%.600f" of 1.5 reports 602 and is run again into a string
// of that size.
std::string cfmt(const std::string& pattern, double x) {
  CNumbers c_numbers;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, pattern.c_str(), x);
  if (n < 0) return {};
  // Strictly less, because the terminating null also needs a byte: 511 characters fit in the
  // buffer and 512 don't.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // The extra byte is for snprintf's terminator, and the resize below drops it.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), x);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The pattern must hold exactly one conversion with the ll length, since the argument is passed as
// a long long.
std::string cfmt_int(const std::string& pattern, long long x) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, pattern.c_str(), x);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::to_string(x);
  return std::string(buf, static_cast<size_t>(n));
}

// The widest field and the longest precision a format may ask for: a
// template can't make the page allocate gigabytes with "%999999999s".
constexpr int64_t FORMAT_FIELD_MAX = 10000;

// The width is compared with text::length, not with the byte count, and the fill is encoded once
// as UTF-8 and repeated, so a multi-byte fill still counts as one per missing place. An align
// other than '<' or '^' puts the text on the right.
std::string pad(std::string s, size_t width, char align, char32_t fill = ' ') {
  size_t len = text::length(s);
  if (len >= width) return s;
  size_t total = width - len;
  std::string f;
  text::append_utf8(f, fill);
  auto rep = [&](size_t n) {
    std::string o;
    for (size_t i = 0; i < n; ++i) o += f;
    return o;
  };
  if (align == '<') return s + rep(total);
  // An odd remainder goes to the right: "abc" in width 6 gets one fill before it and two after.
  if (align == '^') return rep(total / 2) + s + rep(total - total / 2);
  return rep(total) + s;
}

bool is_int_like(const Value& v) { return v.is_int() || v.is_bool(); }

// Formats one conversion that percent_of has already split up. width and prec are decimal digits,
// capped there, or empty; atoi turns an empty width into 0, which pads nothing. `at` is used only
// in the message for an unknown type.
std::string format_one(char type, const std::string& flags, const std::string& width, const std::string& prec,
                       bool has_prec, const Value& v, bool markup, size_t at) {
  switch (type) {
    case 's':
    case 'r':
    case 'a': {
      // Under markup the text is turned into HTML first, so the precision and width below count
      // the escaped text.
      std::string s = type == 's' ? (markup ? html_of(v) : v.str()) : (markup ? text::escape_html(v.repr()) : v.repr());
      if (has_prec) s = text::cut(s, static_cast<size_t>(std::atoi(prec.c_str())));
      size_t w = static_cast<size_t>(std::atoi(width.c_str()));
      return pad(s, w, flags.find('-') != std::string::npos ? '<' : '>');
    }
    case 'd':
    case 'i':
    case 'u': {
      if (!v.is_number())
        throw Error(std::string("%") + type + " format: a real number is required, not " + type_name(v));
      // Reals lose their fraction towards zero, so -3.7 prints as -3.
      long long n = v.is_real() ? static_cast<long long>(std::trunc(v.as_real())) : v.as_int();
      // The pieces are put back together for printf: flags "0" and width "5" make "%05lld", which
      // prints 42 as "00042".
      return cfmt_int("%" + flags + width + (has_prec ? "." + prec : "") + "lld", n);
    }
    case 'x':
    case 'X':
    case 'o': {
      if (!is_int_like(v))
        throw Error(std::string("%") + type + " format: an integer is required, not " + type_name(v));
      long long n = v.as_int();
      // printf treats these conversions as unsigned and would show a negative number as its two's
      // complement, so the magnitude is printed and the sign is added afterwards.
      std::string body = cfmt_int("%" + flags + width + (has_prec ? "." + prec : "") + "ll" + type, std::llabs(n));
      if (n < 0) {
        // The sign goes after the leading spaces and takes the place of one of them: "%5x" of -255
        // starts as three spaces and "ff", and ends as two spaces and "-ff". With no leading
        // space, the text grows by one.
        size_t p = body.find_first_not_of(' ');
        body.insert(p, "-");
        if (p > 0) body.erase(0, 1);
      }
      return body;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      if (!v.is_number()) throw Error("must be real number, not " + type_name(v));
      // The common "%.2f" of money: to_chars rounds the exact binary value
      // just as printf does, without the locale switch or the parsing.
      if (type == 'f' && flags.empty() && width.empty() && std::isfinite(v.as_real())) {
        int p = has_prec ? std::atoi(prec.c_str()) : 6;
        // Large enough for the longest result: 309 digits before the point, a sign, the point and
        // 60 decimals make 371.
        char buf[400];
        if (p >= 0 && p <= 60) {
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.as_real(), std::chars_format::fixed, p);
          if (ec == std::errc()) return std::string(buf, end);
        }
      }
      // The precision is spelled out even when it is the default 6, so width "8" and precision "2"
      // give "%8.2f".
      return cfmt("%" + flags + width + "." + (has_prec ? prec : "6") + type, v.as_real());
    }
    case 'c': {
      std::string s;
      if (is_int_like(v))
        text::append_utf8(s, static_cast<char32_t>(v.as_int()));
      else if (chars(v) && text::length(*chars(v)) == 1)
        s = *chars(v);
      else
        throw Error("%c requires int or char");
      return pad(s, static_cast<size_t>(std::atoi(width.c_str())), flags.find('-') != std::string::npos ? '<' : '>');
    }
    default: {
      char buf[80];
      std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu", type,
                    static_cast<unsigned char>(type), at);
      throw Error(buf);
    }
  }
}

}  // namespace

Value percent(const Value& fmt, const Value& args) {
  // Only a tuple spreads into several arguments; a plain list is one value, so "%s" prints it
  // whole.
  if (args.is_list() && args.as_list().tuple) return percent_of(fmt, args.as_list(), nullptr);
  // A map is passed both as the single positional item and as the mapping, so "%s" can print the
  // map while "%(name)s" looks inside it. The span points at args itself, which must outlive the
  // call.
  return percent_of(fmt, std::span<const Value>(&args, 1), args.is_map() ? &args.as_map() : nullptr);
}

// fmt must be text, as chars(fmt) is dereferenced unchecked. `next` is the position in items, and
// both plain conversions and '*' advance it.
Value percent_of(const Value& fmt, std::span<const Value> items, const Map* mapping) {
  const std::string& f = *chars(fmt);
  const bool markup = fmt.is_markup();
  size_t next = 0;
  std::string out;
  const size_t n = f.size();
  for (size_t i = 0; i < n; ++i) {
    if (f[i] != '%') {
      // Copies the whole run up to the next '%' at once. i is left on the last copied character so
      // that the loop's ++i lands on the '%', or on n when there is none.
      const size_t pct = std::min(f.find('%', i), n);
      out.append(f, i, pct - i);
      i = pct - 1;
      continue;
    }
    size_t at = i;
    if (++i >= n) throw Error("incomplete format");
    std::string key;
    bool has_key = false;
    if (f[i] == '(') {
      // Brackets are counted so that a key may contain them: "%(a(b))s" has the key "a(b)". The
      // scan ends just past the closing bracket, hence the extra -1 in the length.
      int depth = 1;
      size_t b = ++i;
      while (i < n && depth > 0) {
        if (f[i] == '(') ++depth;
        if (f[i] == ')') --depth;
        ++i;
      }
      if (depth) throw Error("incomplete format key");
      key = f.substr(b, i - b - 1);
      has_key = true;
    }
    std::string flags, width, prec;
    bool has_prec = false;
    while (i < n && std::strchr("-+ #0", f[i])) flags += f[i++];
    // Reads a width or a precision, either as digits or as '*', which takes the next item before
    // the value itself does: "%*d" with (5, 42) pads 42 to width 5.
    auto number = [&](std::string& into, bool is_width) {
      if (i < n && f[i] == '*') {
        if (next >= items.size() || !is_int_like(items[next])) throw Error("* wants int");
        int64_t k = items[next++].as_int();
        ++i;
        if (k < 0) {
          // A negative width justifies to the left; a negative precision is none.
          if (!is_width) return;
          flags += '-';
          // INT64_MIN has no positive counterpart, so negating it would overflow; INT64_MAX stands
          // in and is rejected by the limit below.
          k = k == INT64_MIN ? INT64_MAX : -k;
        }
        if (k > FORMAT_FIELD_MAX) throw Error("That format width or precision is too big.");
        into = std::to_string(k);
        return;
      }
      while (i < n && std::isdigit(static_cast<unsigned char>(f[i]))) into += f[i++];
      while (into.size() > 1 && into[0] == '0') into.erase(0, 1);
      // With leading zeros gone, more than five digits is already over the limit. Testing the
      // length first keeps stol from ever seeing a number it can't hold.
      if (into.size() > 5 || (!into.empty() && std::stol(into) > FORMAT_FIELD_MAX))
        throw Error("That format width or precision is too big.");
    };
    number(width, true);
    if (i < n && f[i] == '.') {
      ++i;
      has_prec = true;
      number(prec, false);
      // A '.' without digits means precision 0, and so does a negative '*' precision, which leaves
      // prec empty: "%.f" of 2.7 prints "3".
      if (prec.empty()) prec = "0";
    }
    while (i < n && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L')) ++i;
    if (i >= n) throw Error("incomplete format");
    char type = f[i];
    // Tested only after the flags and width are read, so "%5%" also prints a single '%'. It takes
    // no value.
    if (type == '%') {
      out += '%';
      continue;
    }
    const Value* v = nullptr;
    if (has_key) {
      if (!mapping) throw Error("format requires a mapping");
      v = mapping->find(key);
      if (!v) throw Error(text::repr(key));
    } else {
      if (next >= items.size()) throw Error("not enough arguments for format string");
      v = &items[next++];
    }
    out += format_one(type, flags, width, prec, has_prec, *v, markup, at);
  }
  // Not checked with a mapping, because keyed conversions don't advance `next` and the map itself
  // would count as left over.
  if (!mapping && next < items.size()) throw Error("not all arguments converted during string formatting");
  return markup ? Value::markup(std::move(out)) : Value(std::move(out));
}

namespace {

// The zeros and the -1 mean "not given", which lets format_value choose by the kind of value: text
// goes left and numbers right, and a missing precision differs from precision 0.
struct FormatFields {
  char32_t fill = ' ';
  char align = 0;
  char sign = '-';
  bool alt = false;
  size_t width = 0;
  char grouping = 0;
  int precision = -1;
  char type = 0;
};

FormatFields parse_format_fields(std::string_view s) {
  FormatFields sp;
  // Parsed by code points, so that a fill outside ASCII is still one element and the alignment
  // after it is found at index 1.
  std::u32string u = text::to_u32(s);
  size_t i = 0;
  auto is_align = [](char32_t c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // The second character is tested first, so an alignment sign can itself be the fill: "<<5" fills
  // with '<' and aligns left.
  if (u.size() >= 2 && is_align(u[1])) {
    sp.fill = u[0];
    sp.align = static_cast<char>(u[1]);
    i = 2;
  } else if (!u.empty() && is_align(u[0])) {
    sp.align = static_cast<char>(u[0]);
    i = 1;
  }
  if (i < u.size() && (u[i] == '+' || u[i] == '-' || u[i] == ' ')) sp.sign = static_cast<char>(u[i++]);
  if (i < u.size() && u[i] == '#') {
    sp.alt = true;
    ++i;
  }
  // A zero before the width asks for zeros between the sign and the digits: "05" prints -42 as
  // "-0042". An explicit alignment wins, and the zero is then just skipped.
  if (i < u.size() && u[i] == '0') {
    if (!sp.align) {
      sp.fill = '0';
      sp.align = '=';
    }
    ++i;
  }
  // Applied after each digit, so the running value stays small and multiplying by 10 can't
  // overflow however many digits follow.
  auto capped = [](int64_t v) {
    if (v > FORMAT_FIELD_MAX) throw Error("That format width or precision is too big.");
    return v;
  };
  while (i < u.size() && u[i] >= '0' && u[i] <= '9')
    sp.width = static_cast<size_t>(capped(static_cast<int64_t>(sp.width) * 10 + (u[i++] - '0')));
  if (i < u.size() && (u[i] == ',' || u[i] == '_')) sp.grouping = static_cast<char>(u[i++]);
  if (i < u.size() && u[i] == '.') {
    ++i;
    if (i >= u.size() || u[i] < '0' || u[i] > '9') throw Error("Format specifier missing precision");
    sp.precision = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9')
      sp.precision = static_cast<int>(capped(int64_t{sp.precision} * 10 + (u[i++] - '0')));
  }
  if (i < u.size()) sp.type = static_cast<char>(u[i++]);
  if (i < u.size()) throw Error("Invalid format specifier");
  return sp;
}

// A separator goes before a digit when the digits left, counting it, are a multiple of three: in
// "1234567" that is at indexes 1 and 4, giving "1,234,567". The input must have no sign or
// fraction.
std::string group_digits(const std::string& digits, char sep) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Sign, then the digits (grouped), then padding as the pattern asks.
std::string finish_number(const FormatFields& sp, bool negative, std::string body, const std::string& prefix = "") {
  if (sp.grouping) {
    // Only the leading decimal digits are grouped; the rest, such as ".891", an exponent or a '%',
    // is put back unchanged.
    size_t end = body.find_first_not_of("0123456789");
    std::string ip = body.substr(0, end == std::string::npos ? body.size() : end);
    std::string rest = end == std::string::npos ? "" : body.substr(end);
    body = group_digits(ip, sp.grouping) + rest;
  }
  std::string sign = negative ? "-" : sp.sign == '+' ? "+" : sp.sign == ' ' ? " " : "";
  char align = sp.align ? sp.align : '>';
  // The fill goes between the sign or prefix and the digits: "#010x" of 255 has the head "0x" and
  // the body "ff", so six zeros make "0x000000ff".
  if (align == '=') {
    std::string head = sign + prefix;
    size_t len = text::length(head) + text::length(body);
    std::string f;
    text::append_utf8(f, sp.fill);
    std::string fill;
    for (size_t i = len; i < sp.width; ++i) fill += f;
    return head + fill + body;
  }
  return pad(sign + prefix + body, sp.width, align, sp.fill);
}

}  // namespace

std::string format_value(const Value& v, std::string_view pattern) {
  if (pattern.empty()) return v.str();
  FormatFields sp = parse_format_fields(pattern);
  if (const std::string* s = chars(v)) {
    if (sp.type && sp.type != 's')
      throw Error(std::string("Unknown format code '") + sp.type + "' for object of type 'str'");
    std::string t = v.is_lazy() ? v.str() : *s;
    // Cut before padding, so ">5.2" of "abcd" gives three spaces and "ab".
    if (sp.precision >= 0) t = text::cut(t, static_cast<size_t>(sp.precision));
    return pad(t, sp.width, sp.align ? sp.align : '<', sp.fill);
  }
  // Integers with a real-number type skip this branch and are formatted as reals below. The 'd'
  // stands in for a missing type because strchr would match a null character at the string's end
  // and send plain integers there too.
  if (is_int_like(v) && std::strchr("eEfFgG%", sp.type ? sp.type : 'd') == nullptr) {
    int64_t n = v.as_int();
    // Negated as unsigned, since -n would overflow for INT64_MIN. finish_number adds the sign
    // back.
    uint64_t mag = n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string body, prefix;
    switch (sp.type) {
      case 0:
      case 'd':
      case 'n':
        body = std::to_string(mag);
        break;
      case 'b':
        // Runs at least once, so zero gives "0" rather than nothing.
        do {
          body.insert(body.begin(), char('0' + (mag & 1)));
          mag >>= 1;
        } while (mag);
        if (sp.alt) prefix = "0b";
        break;
      case 'o':
        body = cfmt_int("%llo", static_cast<long long>(mag));
        if (sp.alt) prefix = "0o";
        break;
      case 'x':
        body = cfmt_int("%llx", static_cast<long long>(mag));
        if (sp.alt) prefix = "0x";
        break;
      case 'X':
        body = cfmt_int("%llX", static_cast<long long>(mag));
        if (sp.alt) prefix = "0X";
        break;
      case 'c': {
        std::string c;
        text::append_utf8(c, static_cast<char32_t>(n));
        // Returns at once: a character takes no sign or grouping, and it aligns left like text.
        return pad(c, sp.width, sp.align ? sp.align : '<', sp.fill);
      }
      default:
        throw Error(std::string("Unknown format code '") + sp.type + "' for object of type 'int'");
    }
    if (sp.precision >= 0) throw Error("Precision not allowed in integer format specifier");
    return finish_number(sp, n < 0, body, prefix);
  }
  if (v.is_number()) {
    double x = v.as_real();
    // The sign is kept apart so that finish_number can place it before the fill. signbit also
    // catches negative zero, which prints as "-0.0" with ".1f"; NaN gets no minus.
    bool neg = std::signbit(x) && !std::isnan(x);
    double a = std::fabs(x);
    std::string body;
    int p = sp.precision < 0 ? 6 : sp.precision;
    std::string alt = sp.alt ? "#" : "";
    switch (sp.type) {
      case 'f':
      case 'F':
        body = cfmt("%" + alt + "." + std::to_string(p) + sp.type, a);
        break;
      case 'e':
      case 'E':
        body = cfmt("%" + alt + "." + std::to_string(p) + sp.type, a);
        break;
      case 'g':
      case 'G':
        body = cfmt("%" + alt + "." + std::to_string(p) + sp.type, a);
        break;
      case '%':
        body = cfmt("%" + alt + "." + std::to_string(p) + "f", a * 100) + "%";
        break;
      case 0:
      case 'n':
        if (sp.precision < 0) {
          body = num::repr(a);
        } else {
          // At least one significant digit is asked for, even when the precision is 0.
          body = cfmt("%." + std::to_string(std::max(p, 1)) + "g", a);
          // Keeps a real recognisable as one: ".3" of 5.0 gives "5" and becomes "5.0". Text with
          // an exponent, "inf" and "nan" contain one of these characters and stay as they are.
          if (body.find_first_of(".en") == std::string::npos) body += ".0";
        }
        break;
      default:
        throw Error(std::string("Unknown format code '") + sp.type + "' for object of type 'float'");
    }
    return finish_number(sp, neg, body);
  }
  throw Error("unsupported format string passed to " + type_name(v) + ".__format__");
}

// fmt must be text. Field numbers count from first_arg, so "{0}" reads a.pos[first_arg].
Value format(const Value& fmt, const Args& a, size_t first_arg) {
  const std::string& f = *chars(fmt);
  const bool markup = fmt.is_markup();
  std::string out;
  // Advances only for fields without a number, and numbered fields may be mixed in: "{} {1} {}"
  // reads 0, 1 and 1.
  size_t auto_index = 0;
  const size_t n = f.size();
  for (size_t i = 0; i < n; ++i) {
    char c = f[i];
    if (c == '}') {
      if (i + 1 < n && f[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw Error("Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < n && f[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // The field ends at the first '}', so neither a key nor a pattern can contain one.
    size_t end = f.find('}', i + 1);
    if (end == std::string::npos) throw Error("Single '{' encountered in format string");
    std::string field = f.substr(i + 1, end - i - 1);
    i = end;
    std::string pattern, conv;
    // The colon is split off before the '!' is looked for, so a '!' in the pattern stays there:
    // "{:!>5}" fills with '!'.
    size_t colon = field.find(':');
    if (colon != std::string::npos) {
      pattern = field.substr(colon + 1);
      field.resize(colon);
    }
    size_t bang = field.find('!');
    if (bang != std::string::npos) {
      conv = field.substr(bang + 1);
      field.resize(bang);
    }
    // The head picks the argument and the rest is a path walked below: "user.name[0]" takes the
    // argument user, then its attribute name, then item 0. An empty head, as in "{.name}", takes
    // the next automatic index.
    size_t stop = field.find_first_of(".[");
    std::string head = field.substr(0, stop);
    Value v;
    if (head.empty() || text::is_ascii_digits(head)) {
      size_t idx = head.empty() ? auto_index++ : static_cast<size_t>(std::stoul(head));
      if (first_arg + idx >= a.pos.size())
        throw Error("Replacement index " + std::to_string(idx) + " out of range for positional args tuple");
      v = a.pos[first_arg + idx];
    } else {
      const Value* p = a.kwarg(head);
      if (!p) throw Error(text::repr(head));
      v = *p;
    }
    size_t k = stop == std::string::npos ? field.size() : stop;
    while (k < field.size()) {
      if (field[k] == '.') {
        size_t e = field.find_first_of(".[", k + 1);
        if (e == std::string::npos) e = field.size();
        v = getattr(v, field.substr(k + 1, e - k - 1));
        k = e;
      } else {
        size_t e = field.find(']', k);
        if (e == std::string::npos) throw Error("Missing ']' in format string");
        std::string key = field.substr(k + 1, e - k - 1);
        // Keys are written without quotes; one made only of digits is looked up as an integer, and
        // others as text.
        v = text::is_ascii_digits(key) ? getitem(v, Value(static_cast<int64_t>(std::stoll(key))))
                                       : getitem(v, Value(key));
        k = e + 1;
      }
    }
    if (v.is_undefined() && v.undefined_name().find(' ') != std::string::npos) undefined_error(v);
    // The conversion turns the value into text, so the pattern then follows the rules for text:
    // "{!r:5}" aligns a number left.
    if (conv == "r" || conv == "a")
      v = Value(v.repr());
    else if (conv == "s")
      v = Value(v.str());
    else if (!conv.empty())
      throw Error("Unknown conversion specifier " + conv);
    if (markup) {
      // HTML goes in as it is only without a pattern. Otherwise the value is laid out first and
      // escaped afterwards, so ">5" of "<" adds four spaces, whatever the length of the escaped
      // form.
      if (is_html(v) && pattern.empty())
        out += html_of(v);
      else
        text::escape_html_into(out, format_value(v, pattern));
    } else {
      out += format_value(v, pattern);
    }
  }
  return markup ? Value::markup(std::move(out)) : Value(std::move(out));
}

}  // namespace kr::tmpl::internal::ops
