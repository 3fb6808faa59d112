// The built-in filters.
#include <algorithm>
#include <cmath>
#include <random>

#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "tmpl/internal/ops.h"

namespace kr::tmpl {

std::string htmlsafe_json(const Value& v, int indent) {
  json::DumpOptions opt;
  opt.sort_keys = true;
  opt.indent = indent;
  // With an indent the comma ends its line, so it takes no blank after it.
  if (indent >= 0) opt.item_sep = ",";
  std::string s = json::dumps(v, opt);
  std::string out;
  // A lower bound only: each escaped character grows from one byte to six.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\'':
        out += "\\u0027";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kr::tmpl

namespace kr::tmpl::internal {

namespace {

// For filters that can't do without the environment; call_named needs it to look up other filters
// and tests by name.
const Context& ctx_of(const Args& a) {
  const Context* c = context_of(a);
  if (!c) throw Error("this filter needs a template context");
  return *c;
}

// False without a context as well, so join, replace and xmlattr then return plain text rather than
// Markup.
bool autoescaping(const Args& a) {
  const Context* c = context_of(a);
  return c && c->autoescape();
}

// The argument where it lives in the call (no copy), or a null when absent.
const Value& arg(const Args& a, size_t i, std::string_view name) {
  // Static because a reference to it is returned and must outlive this call.
  static const Value none;
  // A lent value stands for argument 0 and goes before whatever pos[0] holds. After it come the
  // positional arguments, then the keyword.
  if (i == 0 && a.lent) return *a.lent;
  if (i < a.pos.size()) return a.pos[i];
  if (const Value* v = a.kwarg(name)) return *v;
  return none;
}
// Returns by value, since the fallback is a temporary that a reference could not outlive. The
// overload above can only fall back to a null.
Value arg(const Args& a, size_t i, std::string_view name, Value dflt) { return a.get(i, name, std::move(dflt)); }

// The items of v: the list itself when it is one (no copy), else made into
// `held`.
const List& items_of(const Value& v, List& held) {
  // The result refers into v or into `held`, so both must stay alive and unchanged while it is
  // used.
  if (v.is_list()) return v.as_list();
  held = ops::iterate(v);
  return held;
}

// Appends str(v), a text's characters without a copy of them first.
void append_str(std::string& out, const Value& v) {
  if (v.is_text())
    out += v.text();
  else if (v.is_markup())
    out += v.markup_html();
  else
    out += v.str();
}

bool flag(const Args& a, size_t i, std::string_view name, bool dflt = false) {
  if (!a.has(i, name)) return dflt;
  return arg(a, i, name).truthy();
}

// An absent argument and an explicit None both give `dflt`. Booleans pass as whole numbers, while
// reals and texts are refused rather than converted.
int64_t int_arg(const Args& a, size_t i, std::string_view name, int64_t dflt) {
  const Value& v = arg(a, i, name);
  if (v.is_none()) return dflt;
  if (!(v.is_int() || v.is_bool()))
    throw Error("'" + ops::type_name(v) + "' object cannot be interpreted as an integer");
  return v.as_int();
}

// The text s, as Markup when `like` is Markup and as plain text otherwise.
Value same(const Value& like, std::string s) {
  // Nothing is escaped here, so for Markup `s` must have been made from HTML, as str_of hands it
  // out.
  if (like.is_markup()) return Value::markup(std::move(s));
  return Value(std::move(s));
}

// The text a string filter works on: a text's or Markup's characters where
// they are, anything else's str() made into `held`. Whether the result
// stays Markup is same()'s to say.
const std::string& str_of(const Value& v, std::string& held) {
  if (v.is_text()) return v.text();
  if (v.is_markup()) return v.markup_html();
  held = v.str();
  return held;
}

// soft_str(v) without a copy when v is text or Markup already.
const Value& soft_of(const Value& v, Value& held) {
  if (v.is_text() || v.is_markup()) return v;
  held = ops::soft_str(v);
  return held;
}

// Reads item.attr.sub or item[0] as the attribute arguments of filters say.
struct AttrGetter {
  // The one key of a plain attribute, or every part of a dotted one.
  Value first;
  // The parts after `first`, empty for a plain attribute, so that the common case needs no vector
  // storage.
  std::vector<Value> rest;
  // 0 means no attribute was given and the item itself is the value.
  size_t count = 0;
  // Lower-cases text results, for comparing without regard to case. Other values are left as they
  // are.
  bool lower = false;
  // Stands in for an undefined result; a null here means there is no replacement.
  Value dflt;
  // None leaves count at 0. The text "a.0.b" gives first "a", rest 0 and "b", and count 3. A key
  // that isn't text, such as the number 0, is used whole.
  AttrGetter(const Value& attribute, bool ignore_case, Value d = {}) : lower(ignore_case), dflt(std::move(d)) {
    if (attribute.is_none()) return;
    const std::string* s = chars(attribute);
    // A part made only of digits becomes a whole number, so that "0" can index a list instead of
    // being looked up as a name.
    auto part = [](const std::string& p) {
      return text::is_ascii_digits(p) ? Value(static_cast<int64_t>(std::stoll(p))) : Value(p);
    };
    if (!s) {
      first = attribute;
      count = 1;
    } else if (s->find('.') == std::string::npos) {
      first = part(*s);
      count = 1;
    } else {
      auto parts = text::split(*s, ".");
      first = part(parts[0]);
      for (size_t i = 1; i < parts.size(); ++i) rest.push_back(part(parts[i]));
      count = parts.size();
    }
  }
  // Each step reads from the result of the one before. The default is applied to the final result
  // only, in finish(), not to a step on the way.
  Value operator()(const Value& item) const {
    if (count == 0) return finish(item);
    Value v = ops::getitem(item, first);
    for (const auto& p : rest) v = ops::getitem(v, p);
    return finish(std::move(v));
  }

 private:
  Value finish(Value v) const {
    // The default goes in before the lower-casing, so a default of "Zed" sorts and groups as "zed"
    // when case is ignored.
    if (!dflt.is_null() && v.is_undefined()) v = dflt;
    if (lower && chars(v)) v = Value(text::lower(v.str()));
    return v;
  }
};

// Undefined keys are reported before the comparison, so sorting, min and max over items lacking
// the attribute don't quietly put them somewhere.
bool less_key(const Value& a, const Value& b) {
  if (a.is_undefined()) ops::undefined_error(a);
  if (b.is_undefined()) ops::undefined_error(b);
  return ops::compare(Cmp::Lt, a, b);
}

// Stable sort by key, reverse keeping equal items in their order.
List sorted_by(List items, const std::vector<Value>& keys, bool reverse) {
  // Indexes are sorted instead of items because keys[i] belongs to items[i]; the two must have the
  // same length, and moving items during the sort would break the pairing.
  std::vector<size_t> idx(items.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
    // Reverse swaps the operands instead of turning the result round. Keys 1, 2, 1 give the order
    // 1, 0, 2, whereas reversing the ascending order 0, 2, 1 would give 1, 2, 0 and swap the two
    // equal items.
    return reverse ? less_key(keys[y], keys[x]) : less_key(keys[x], keys[y]);
  });
  List out;
  out.reserve(items.size());
  // Each index occurs once, so every item is moved from exactly once.
  for (size_t i : idx) out.push_back(std::move(items[i]));
  return out;
}

Value f_abs(Args& a) {
  const Value& v = arg(a, 0, "x");
  if (v.is_int() || v.is_bool()) {
    // The smallest 64-bit number has no positive counterpart, and llabs on it is undefined
    // behaviour.
    if (v.as_int() == INT64_MIN) throw Error("integer result of abs() is too large (whole numbers stop at 64 bits)");
    return Value(std::llabs(v.as_int()));
  }
  if (v.is_real()) return Value(std::fabs(v.as_real()));
  throw Error("bad operand type for abs(): '" + ops::type_name(v) + "'");
}

// For a mapping only a callable result is handed on. Whatever else getattr finds, an entry's value
// included, comes back as undefined, so this filter doesn't serve as a key lookup.
Value f_attr(Args& a) {
  const Value& obj = arg(a, 0, "obj");
  const Value& name = arg(a, 1, "name");
  std::string n = name.str();
  if (obj.is_map()) {
    Value r = ops::getattr(obj, n);
    if (r.is_callable()) return r;
    return Value::undefined("'dict object' has no attribute '" + n + "'");
  }
  return ops::getattr(obj, n);
}

// Cuts the items into rows of `linecount`: seven items by 3 give rows of 3, 3 and 1, and with a
// fill the last row is padded to 3.
Value f_batch(Args& a) {
  List items = ops::iterate(arg(a, 0, "value"));
  // The default of 0 makes a missing line count fail the check below.
  int64_t n = int_arg(a, 1, "linecount", 0);
  if (n <= 0) throw Error("batch size must be positive");
  const Value& fill = arg(a, 2, "fill_with");
  // The last row is padded to the full size: no bigger than a list may be.
  if (!fill.is_null() && static_cast<int64_t>(items.size()) % n != 0) ops::check_items(static_cast<uint64_t>(n));
  List out, tmp;
  for (auto& it : items) {
    // A full row is closed only when another item arrives, so six items by 3 leave no empty third
    // row; the last row is added after the loop.
    if (static_cast<int64_t>(tmp.size()) == n) {
      out.push_back(Value(std::move(tmp)));
      // tmp was moved from, so it is made afresh before it is used again.
      tmp = List();
    }
    tmp.push_back(std::move(it));
  }
  if (!tmp.empty()) {
    if (!fill.is_null())
      while (static_cast<int64_t>(tmp.size()) < n) tmp.push_back(fill);
    out.push_back(Value(std::move(tmp)));
  }
  return Value(std::move(out));
}

Value f_capitalize(Args& a) {
  const Value& v = arg(a, 0, "s");
  std::string held;
  return same(v, text::capitalize(str_of(v, held)));
}

Value f_center(Args& a) {
  const Value& v = arg(a, 0, "value");
  std::string held;
  const std::string& s = str_of(v, held);
  int64_t width = int_arg(a, 1, "width", 80);
  // Width is measured in text::length, not in bytes, so that letters of several bytes don't shift
  // the centring.
  int64_t len = static_cast<int64_t>(text::length(s));
  if (width <= len) return same(v, s);
  ops::check_text(static_cast<uint64_t>(width));
  int64_t marg = width - len;
  // An odd margin has one blank left over, which goes to the left only when the width is odd too.
  // "ab" in 5 has margin 3 and gets 2 left, 1 right; "abc" in 6 also has margin 3 but gets 1 left,
  // 2 right.
  int64_t left = marg / 2 + (marg & width & 1);
  return same(v, std::string(static_cast<size_t>(left), ' ') + s + std::string(static_cast<size_t>(marg - left), ' '));
}

Value f_length(Args& a) { return Value(static_cast<int64_t>(ops::length(arg(a, 0, "obj")))); }

Value f_default(Args& a) {
  const Value& v = arg(a, 0, "value");
  Value d = arg(a, 1, "default_value", Value(""));
  // Without this flag only an undefined value is replaced, and 0, an empty text or None is kept.
  // With it any false value gives way to the default.
  bool boolean = flag(a, 2, "boolean");
  if (v.is_undefined() || (boolean && !v.truthy())) return d;
  return v;
}

Value f_dictsort(Args& a) {
  const Value& v = arg(a, 0, "value");
  bool cs = flag(a, 1, "case_sensitive");
  std::string by = arg(a, 2, "by", Value("key")).str();
  bool reverse = flag(a, 3, "reverse");
  if (by != "key" && by != "value") throw Error("You can only sort by either \"key\" or \"value\"");
  if (!v.is_map()) throw Error("dictsort needs a mapping");
  List items;
  std::vector<Value> keys;
  for (const auto& [k, x] : v.as_map()) {
    items.push_back(Value(List({ops::key_of(k), x}, true)));
    Value key = by == "key" ? ops::key_of(k) : x;
    // Only the sort key is lower-cased; the pairs in the result keep their own spelling. Pairs
    // with equal keys stay in the map's order.
    if (!cs && chars(key)) key = Value(text::lower(key.str()));
    keys.push_back(key);
  }
  return Value(sorted_by(std::move(items), keys, reverse));
}

Value f_escape(Args& a) { return ops::escape(arg(a, 0, "s")); }

// Escapes even Markup: its HTML is treated as plain text once more.
Value f_forceescape(Args& a) {
  const Value& v = arg(a, 0, "value");
  return Value::markup(text::escape_html(ops::is_html(v) ? ops::html_of(v) : v.str()));
}

Value f_filesizeformat(Args& a) {
  const Value& v = arg(a, 0, "value");
  // The conversion must succeed before any comparison; a value that isn't a number is an error
  // here, not a size of 0.
  auto f = ops::to_float(v);
  if (!f) throw Error("could not convert " + ops::type_name(v) + " to float: " + v.repr());
  double bytes = *f;
  bool binary = flag(a, 1, "binary");
  double base = binary ? 1024 : 1000;
  static const char* bin[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  static const char* dec[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  if (bytes == 1) return Value("1 Byte");
  // Below one unit the fraction is cut off, so 999.9 gives "999 Bytes". Negative numbers of any
  // size end here as well.
  if (bytes < base) return Value(std::to_string(static_cast<int64_t>(bytes)) + " Bytes");
  double unit = base;
  const char* prefix = "";
  for (int i = 0; i < 8; ++i) {
    // The unit is one power ahead of its prefix, which the extra factor `base` in the result makes
    // up for. 1500 stops at i = 0 with unit 1000000, and 1000 * 1500 / 1000000 gives "1.5 kB".
    // Past the last prefix the loop runs out and the number simply grows.
    unit = std::pow(base, i + 2);
    prefix = binary ? bin[i] : dec[i];
    if (bytes < unit) break;
  }
  return Value(ops::format_value(Value(base * bytes / unit), ".1f") + " " + prefix);
}

Value f_first(Args& a) {
  List held;
  const List& items = items_of(arg(a, 0, "seq"), held);
  if (items.empty()) return Value::undefined("No first item, sequence was empty.");
  return items.front();
}

Value f_last(Args& a) {
  const Value& v = arg(a, 0, "seq");
  List held;
  const List& items = items_of(v, held);
  if (items.empty()) return Value::undefined("No last item, sequence was empty.");
  return items.back();
}

Value f_float(Args& a) {
  const Value& v = arg(a, 0, "value");
  // An undefined value is an error and doesn't fall back to the default, which covers only values
  // that can't be converted.
  if (v.is_undefined()) ops::undefined_error(v);
  if (auto f = ops::to_float(v)) return Value(*f);
  return arg(a, 1, "default", Value(0.0));
}

Value f_int(Args& a) {
  const Value& v = arg(a, 0, "value");
  if (v.is_undefined()) ops::undefined_error(v);
  Value d = arg(a, 1, "default", Value(0));
  int64_t base = int_arg(a, 2, "base", 10);
  // Only texts in another base are parsed by hand. Base 10 and values that aren't text go on to
  // ops::to_int below, where the base has no effect.
  if (base != 10 && chars(v)) {
    std::string s = text::lower(text::strip(*chars(v)));
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    // The prefix is dropped only if it fits the base and something follows it. "0x1F" in base 16
    // is lower-cased, becomes "1f" and gives 1 * 16 + 15 = 31. A bare "0x" keeps its x, which is
    // no digit in base 16, and so yields the default.
    if (s.size() > 2 && s[0] == '0' &&
        ((base == 16 && s[1] == 'x') || (base == 8 && s[1] == 'o') || (base == 2 && s[1] == 'b')))
      s.erase(0, 2);
    if (s.empty()) return d;
    if (base < 2 || base > 36) return d;
    // Past the 64-bit range the template is refused, as the arithmetic is.
    unsigned __int128 n = 0;
    // n is below 2^64 before each step and the base is at most 36, so the product always fits in
    // 128 bits and the overflow is seen rather than wrapped.
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 64;
    bool past = false;
    for (char c : s) {
      // 99 is above every permitted base, so any other character counts as a bad digit.
      int dgt = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10 : 99;
      // Underscores are skipped wherever they stand, and this must come before the digit check,
      // which would reject them.
      if (c == '_') continue;
      if (dgt >= base) return d;
      // The scan goes on after the limit is passed, because a bad digit further on still means
      // "not a number" and gives the default instead of the error.
      if (past) continue;
      n = n * static_cast<unsigned>(base) + static_cast<unsigned>(dgt);
      if (n >= limit) past = true;
    }
    // The negative side reaches one further: a magnitude of 2^63 is accepted with a minus sign and
    // refused without one.
    const unsigned __int128 top = static_cast<unsigned __int128>(INT64_MAX);
    if (past || !(n <= top || (neg && n == top + 1)))
      throw Error("integer " + *chars(v) + " is too large (whole numbers stop at 64 bits)");
    // Negated in 128 bits, since 2^63 itself doesn't fit in 64 signed bits although its negative
    // does.
    return Value(neg ? static_cast<int64_t>(-static_cast<__int128>(n)) : static_cast<int64_t>(n));
  }
  if (auto i = ops::to_int(v)) return Value(*i);
  // A number past the 64-bit range: a whole real, since whole numbers stop
  // at 64 bits.
  if (v.is_real() || chars(v)) {
    // 9.2e18 lies just under 2^63, about 9.223e18. So 1e19 comes back as a real with its fraction
    // cut off, while infinities, NaN and smaller values that to_int refused fall through to the
    // default.
    if (auto f = ops::to_float(v); f && std::isfinite(*f) && std::fabs(*f) >= 9.2e18) return Value(std::trunc(*f));
  }
  return d;
}

Value f_format(Args& a) {
  Value held;
  const Value& v = soft_of(arg(a, 0, "value"), held);
  // Slot 0 of `pos` belongs to the format text itself, so positional values for the placeholders
  // start at 1.
  if (a.pos.size() > 1 && !a.kw.empty()) throw Error("can't handle positional and keyword arguments at the same time");
  if (!a.kw.empty()) {
    Map m;
    for (const auto& [k, x] : a.kw) m.set(k, x);
    return ops::percent(v, Value(std::move(m)));
  }
  return ops::percent_of(v, std::span<const Value>(a.pos).subspan(1), nullptr);
}

Value f_groupby(Args& a) {
  List items = ops::iterate(arg(a, 0, "value"));
  const Value& attribute = arg(a, 1, "attribute");
  const Value& dflt = arg(a, 2, "default");
  bool cs = flag(a, 3, "case_sensitive");
  // Two readers of the same attribute: `key` sorts and compares, ignoring case unless told
  // otherwise, and `real` supplies the label in its own spelling. With "Rome" before "rome" there
  // is one group, labelled "Rome".
  AttrGetter key(attribute, !cs, dflt);
  AttrGetter real(attribute, false, dflt);
  std::vector<Value> keys;
  for (const auto& it : items) keys.push_back(key(it));
  List sorted = sorted_by(items, keys, false);
  List out;
  Value cur_key;
  List group;
  bool have = false;
  for (const auto& it : sorted) {
    // Worked out again, because `keys` is still in the order before sorting and no longer matches
    // `sorted`.
    Value k = key(it);
    // Sorting has put equal keys side by side, so a changed key ends the group.
    if (have && !(k == cur_key)) {
      Value grouper = real(group.front());
      out.push_back(Value(List({grouper, Value(std::move(group))}, true)));
      group = List();
    }
    cur_key = k;
    have = true;
    group.push_back(it);
  }
  // No later key closes the last group, so it is added here. With no items at all the result is an
  // empty list.
  if (have) {
    Value grouper = real(group.front());
    out.push_back(Value(List({grouper, Value(std::move(group))}, true)));
  }
  return Value(std::move(out));
}

Value f_indent(Args& a) {
  const Value& s = arg(a, 0, "s");
  if (s.is_undefined()) ops::undefined_error(s);
  if (!chars(s)) throw Error("unsupported operand type(s) for +=: '" + ops::type_name(s) + "' and 'str'");
  Value w = arg(a, 1, "width", Value(4));
  bool first = flag(a, 2, "first");
  bool blank = flag(a, 3, "blank");
  // A text width is itself the indent. A number is a count of blanks, with negative ones taken as
  // 0.
  const int64_t spaces = chars(w) ? 0 : std::max<int64_t>(0, w.as_int());
  ops::check_text(static_cast<uint64_t>(spaces));
  std::string ind = chars(w) ? *chars(w) : std::string(static_cast<size_t>(spaces), ' ');
  std::string held;
  // The added newline preserves one that ends the text: "a\n" becomes "a\n\n", splits into "a" and
  // an empty line, and is put together as "a\n" again. A text without a final newline gets none.
  std::string body = str_of(s, held) + "\n";
  // The lines are counted before they are split: every byte that may begin
  // a line break (Unicode's too) may end one. As many as a list may hold,
  // and each but the first may get the indent, and the first as well.
  uint64_t breaks = 1;
  for (char c : body) {
    const auto b = static_cast<unsigned char>(c);
    breaks += (b >= 0x0A && b <= 0x0D) || (b >= 0x1C && b <= 0x1E) || b == 0x85 || b == 0xC2 || b == 0xE2;
  }
  ops::check_items(breaks);
  uint64_t grown;
  // On overflow the size is set to the maximum, so the check sees a huge number and not a small
  // wrapped one.
  if (__builtin_mul_overflow(breaks, uint64_t{ind.size()}, &grown)) grown = UINT64_MAX;
  ops::check_text(grown > UINT64_MAX - body.size() ? UINT64_MAX : grown + body.size());
  std::vector<std::string> lines = text::splitlines(body);
  std::string rv;
  if (blank) {
    // With `blank` empty lines get the indent too; otherwise they stay empty, without trailing
    // blanks. Either way the first line is left for `first` to decide.
    rv = text::join(lines, "\n" + ind);
  } else {
    rv = lines.empty() ? "" : lines[0];
    for (size_t i = 1; i < lines.size(); ++i) rv += "\n" + (lines[i].empty() ? "" : ind + lines[i]);
  }
  if (first) rv = ind + rv;
  return same(s, rv);
}

Value f_items(Args& a) {
  const Value& v = arg(a, 0, "value");
  // An undefined value counts as an empty mapping, so a loop over it runs zero times; any other
  // value that is no mapping is an error.
  if (v.is_undefined()) return Value(List());
  if (!v.is_map()) throw Error("Can only get item pairs from a mapping.");
  List out;
  for (const auto& [k, x] : v.as_map()) out.push_back(Value(List({ops::key_of(k), x}, true)));
  return Value(std::move(out));
}

Value f_join(Args& a) {
  List held;
  const List& given = items_of(arg(a, 0, "value"), held);
  Value d = arg(a, 1, "d", Value(""));
  const Value& attribute = arg(a, 2, "attribute");
  if (!attribute.is_null()) {
    AttrGetter g(attribute, false);
    List picked;
    picked.reserve(given.size());
    for (const auto& it : given) picked.push_back(g(it));
    // `given` may itself refer to `held`, so the picked values are gathered apart and put there
    // only once the loop has finished reading. From here on `given` must not be used when an
    // attribute was named.
    held = std::move(picked);
  }
  const List& items = attribute.is_null() ? given : held;
  // The separators alone may pass the bound: refused before they are made.
  if (const std::string* sep = chars(d); sep && !items.empty()) {
    uint64_t seps;
    // n items have n - 1 separators; the emptiness check above keeps that subtraction from
    // wrapping.
    if (__builtin_mul_overflow(uint64_t{items.size() - 1}, uint64_t{sep->size()}, &seps)) seps = UINT64_MAX;
    ops::check_text(seps);
  }
  std::string out;
  if (!autoescaping(a)) {
    std::string sep = d.str();
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += sep;
      append_str(out, items[i]);
      // Checked after every item, so an oversized result stops at the first item that passes the
      // bound.
      ops::check_text(out.size());
    }
    return Value(std::move(out));
  }
  // Under autoescaping a single HTML item or separator turns the whole result into Markup, and
  // then every part goes through html_of. With none, the result stays plain text.
  bool html = ops::is_html(d);
  for (const auto& it : items) html = html || ops::is_html(it);
  if (!html) {
    std::string sep = d.str();
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += sep;
      append_str(out, items[i]);
      ops::check_text(out.size());
    }
    return Value(std::move(out));
  }
  std::string sep = ops::html_of(d);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += ops::html_of(items[i]);
    ops::check_text(out.size());
  }
  return Value::markup(std::move(out));
}

Value f_list(Args& a) { return Value(ops::iterate(arg(a, 0, "value"))); }

Value f_lower(Args& a) {
  const Value& v = arg(a, 0, "s");
  std::string held;
  return same(v, text::lower(str_of(v, held)));
}

Value f_upper(Args& a) {
  const Value& v = arg(a, 0, "s");
  std::string held;
  return same(v, text::upper(str_of(v, held)));
}

// Calls another filter or test as if it had been written on `item`, which becomes argument 0. The
// context is passed on so that the called one sees the same autoescaping. The name is looked up on
// each call, so over an empty sequence a wrong name raises nothing.
Value call_named(const Args& a, bool filter, const std::string& name, Value item, const std::vector<Value>& extra,
                 const std::vector<std::pair<std::string, Value>>& kw) {
  const Environment& env = ctx_of(a).environment();
  const Function* fn = filter ? env.filter(name) : env.test(name);
  if (!fn) throw Error(std::string("No ") + (filter ? "filter" : "test") + " named '" + name + "'.");
  Args b;
  b.context = a.context;
  b.pos.push_back(std::move(item));
  b.pos.insert(b.pos.end(), extra.begin(), extra.end());
  b.kw = kw;
  return (*fn)(b);
}

Value f_map(Args& a) {
  // None, an empty text or any other false value maps to nothing.
  const Value& seq = arg(a, 0, "value");
  List held;
  const List& items = seq.truthy() ? items_of(seq, held) : held;
  List out;
  out.reserve(items.size());
  // The attribute form applies only when no filter is named positionally. `default` is read in
  // this form alone; in the other form all keywords go to the named filter.
  if (a.pos.size() < 2 && a.kwarg("attribute")) {
    Value dflt;
    if (const Value* d = a.kwarg("default")) dflt = *d;
    AttrGetter g(*a.kwarg("attribute"), false, dflt);
    for (const auto& it : items) out.push_back(g(it));
    return Value(std::move(out));
  }
  if (a.pos.size() < 2) throw Error("map requires a filter argument");
  std::string name = a.pos[1].str();
  // Position 0 is the sequence and 1 the filter's name, so the filter's own arguments start at 2.
  std::vector<Value> extra(a.pos.begin() + 2, a.pos.end());
  for (const auto& it : items) out.push_back(call_named(a, true, name, it, extra, a.kw));
  return Value(std::move(out));
}

Value min_max(Args& a, bool want_max) {
  List items = ops::iterate(arg(a, 0, "value"));
  bool cs = flag(a, 1, "case_sensitive");
  AttrGetter key(arg(a, 2, "attribute"), !cs);
  // Must come before items[0] is read below.
  if (items.empty()) return Value::undefined("No aggregated item, sequence was empty.");
  size_t best = 0;
  Value bk = key(items[0]);
  for (size_t i = 1; i < items.size(); ++i) {
    Value k = key(items[i]);
    // The comparison is strict in both directions, so of equal items the first wins: max over "a",
    // "A" gives "a" when case is ignored.
    if (want_max ? less_key(bk, k) : less_key(k, bk)) {
      best = i;
      bk = k;
    }
  }
  // The item itself is returned, not the attribute or lower-cased text it was judged by.
  return items[best];
}

Value f_max(Args& a) { return min_max(a, true); }
Value f_min(Args& a) { return min_max(a, false); }

Value f_replace(Args& a) {
  const Value& s = arg(a, 0, "s");
  const Value& old = arg(a, 1, "old");
  const Value& rep = arg(a, 2, "new");
  int64_t count = int_arg(a, 3, "count", -1);
  auto replaced = [&](const std::string& in, const std::string& o, const std::string& with) {
    // The size of the result is checked from the inputs before the text is built.
    ops::check_replace(in, o, with, count);
    return text::replace(in, o, with, static_cast<int>(count));
  };
  if (!autoescaping(a)) return Value(replaced(s.str(), old.str(), rep.str()));
  // One Markup among the three makes the result Markup, and the search then runs over the HTML
  // forms of all three. Without autoescaping this is never reached and Markup is treated as its
  // plain characters.
  bool markup = s.is_markup() || ((old.is_markup() || rep.is_markup()));
  if (!markup) return Value(replaced(s.str(), old.str(), rep.str()));
  return Value::markup(replaced(ops::html_of(s), ops::html_of(old), ops::html_of(rep)));
}

Value select_reject(Args& a, bool select, bool by_attr) {
  // As with map, a false value (None too) selects nothing.
  const Value& seq = arg(a, 0, "value");
  List held;
  const List& items = seq.truthy() ? items_of(seq, held) : held;
  // The position of the test's name: 1 for select and reject, 2 for the attribute forms. In
  // selectattr("qty", "gt", 3) position 1 is the attribute, 2 the test and 3 the test's own
  // argument.
  size_t off = 1;
  std::optional<AttrGetter> getter;
  if (by_attr) {
    if (a.pos.size() < 2) throw Error("Missing parameter for attribute name");
    getter.emplace(a.pos[1], false);
    off = 2;
  }
  std::string test;
  std::vector<Value> extra;
  if (a.pos.size() > off) {
    test = a.pos[off].str();
    extra.assign(a.pos.begin() + static_cast<long>(off) + 1, a.pos.end());
  }
  List out;
  for (const auto& it : items) {
    Value v = getter ? (*getter)(it) : it;
    // Without a test the value's own truth decides. The test sees the attribute's value, but the
    // whole item goes into the result.
    bool ok = test.empty() ? v.truthy() : call_named(a, false, test, v, extra, a.kw).truthy();
    if (ok == select) out.push_back(it);
  }
  return Value(std::move(out));
}

Value f_select(Args& a) { return select_reject(a, true, false); }
Value f_reject(Args& a) { return select_reject(a, false, false); }
Value f_selectattr(Args& a) { return select_reject(a, true, true); }
Value f_rejectattr(Args& a) { return select_reject(a, false, true); }

// One item picked at random; undefined for an empty sequence.
Value f_random(Args& a) {
  const Value& v = arg(a, 0, "seq");
  size_t n = ops::length(v);
  // Also guards the range below, where n - 1 would wrap for 0.
  if (n == 0) return Value::undefined("No random item, sequence was empty.");
  // Each thread seeds its own generator once, so no lock is needed.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  size_t i = std::uniform_int_distribution<size_t>(0, n - 1)(gen);
  // A mapping can't be read by position, so a non-empty one is refused with the number drawn.
  if (v.is_map()) throw Error("KeyError: " + std::to_string(i));
  return ops::getitem(v, Value(static_cast<int64_t>(i)));
}

Value f_reverse(Args& a) {
  const Value& v = arg(a, 0, "value");
  if (chars(v)) {
    std::string held;
    // Reversed by code point, since turning the bytes round would break every character longer
    // than one byte.
    std::u32string u = text::to_u32(str_of(v, held));
    std::reverse(u.begin(), u.end());
    return same(v, text::from_u32(u));
  }
  List items = ops::iterate(v);
  std::reverse(items.begin(), items.end());
  return Value(std::move(items));
}

Value f_round(Args& a) {
  const Value& v = arg(a, 0, "value");
  int64_t prec = int_arg(a, 1, "precision", 0);
  std::string method = arg(a, 2, "method", Value("common")).str();
  if (method != "common" && method != "ceil" && method != "floor") throw Error("method must be common, ceil or floor");
  if (!v.is_number()) throw Error("type " + ops::type_name(v) + " doesn't define __round__ method");
  if (method == "common") {
    if (v.is_real()) return Value(num::round(v.as_real(), static_cast<int>(prec)));
    // A whole number has no decimals to round. Only a negative precision changes it, as 1234 with
    // -2 gives 1200.
    if (prec >= 0) return Value(v.as_int());
    const double r = num::round(static_cast<double>(v.as_int()), static_cast<int>(prec));
    // Rounded up past the largest whole number: refused, as arithmetic is.
    if (!(r >= -0x1p63 && r < 0x1p63))
      throw Error("integer result of round is too large (whole numbers stop at 64 bits)");
    // Converted only after the range check, since casting a real outside the 64-bit range is
    // undefined.
    return Value(static_cast<int64_t>(r));
  }
  // Ceil and floor scale up, cut and scale back: 2.341 with precision 2 and ceil goes to 234.1,
  // 235 and 2.35. The result is a real even for a whole number.
  double scale = std::pow(10.0, static_cast<double>(prec));
  double x = v.as_real() * scale;
  x = method == "ceil" ? std::ceil(x) : std::floor(x);
  return Value(x / scale);
}

Value f_safe(Args& a) {
  const Value& v = arg(a, 0, "value");
  if (v.is_markup()) return v;
  // The text is marked as HTML without any escaping, so the template that uses this filter vouches
  // for its content.
  return Value::markup(v.str());
}

Value f_slice(Args& a) {
  List seq = ops::iterate(arg(a, 0, "value"));
  int64_t slices = int_arg(a, 1, "slices", 0);
  if (slices <= 0) throw Error("slice count must be positive");
  // Past the items every slice is empty; a page never wants thousands of those.
  if (slices > std::max<int64_t>(static_cast<int64_t>(seq.size()), 10000)) throw Error(ops::TOO_BIG);
  const Value& fill = arg(a, 2, "fill_with");
  int64_t length = static_cast<int64_t>(seq.size());
  int64_t per = length / slices;
  // The first `extra` slices get one item more. Seven items in 3 slices have per 2 and extra 1,
  // which gives the ranges 0 to 3, 3 to 5 and 5 to 7.
  int64_t extra = length % slices;
  int64_t offset = 0;
  List out;
  for (int64_t n = 0; n < slices; ++n) {
    int64_t start = offset + n * per;
    // `offset` must grow between start and end: that is what makes this slice one longer and moves
    // the later ones along.
    if (n < extra) ++offset;
    int64_t end = offset + (n + 1) * per;
    List tmp(std::vector<Value>(seq.begin() + start, seq.begin() + end));
    // The slices from `extra` on are the shorter ones and get the fill: with seven items in 3
    // slices, the second and third.
    if (!fill.is_null() && n >= extra) tmp.push_back(fill);
    out.push_back(Value(std::move(tmp)));
  }
  return Value(std::move(out));
}

Value f_sort(Args& a) {
  List items = ops::iterate(arg(a, 0, "value"));
  bool reverse = flag(a, 1, "reverse");
  bool cs = flag(a, 2, "case_sensitive");
  const Value& attribute = arg(a, 3, "attribute");
  std::vector<AttrGetter> getters;
  if (const std::string* s = chars(attribute)) {
    // "city,name" gives two readers, so items are ordered by city and, where that is equal, by
    // name.
    for (const auto& part : text::split(*s, ",")) getters.emplace_back(Value(part), !cs);
  } else {
    getters.emplace_back(attribute, !cs);
  }
  std::vector<Value> keys;
  for (const auto& it : items) {
    // A single key is kept bare, so less_key can see an undefined one; several are packed into a
    // list in the order named.
    if (getters.size() == 1) {
      keys.push_back(getters[0](it));
    } else {
      List k;
      for (const auto& g : getters) k.push_back(g(it));
      keys.push_back(Value(std::move(k)));
    }
  }
  return Value(sorted_by(std::move(items), keys, reverse));
}

Value f_string(Args& a) { return ops::soft_str(arg(a, 0, "value")); }

// Decodes in one pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". Names are matched exactly, letter case included, and whatever isn't recognised stays as
// written.
std::string unescape_entities(const std::string& s) {
  static const std::pair<const char*, const char*> named[] = {{"amp", "&"},
                                                              {"lt", "<"},
                                                              {"gt", ">"},
                                                              {"quot", "\""},
                                                              {"apos", "'"},
                                                              {"nbsp", "\xc2\xa0"},
                                                              {"copy", "\xc2\xa9"},
                                                              {"reg", "\xc2\xae"},
                                                              {"mdash", "\xe2\x80\x94"},
                                                              {"ndash", "\xe2\x80\x93"},
                                                              {"hellip", "\xe2\x80\xa6"},
                                                              {"middot", "\xc2\xb7"},
                                                              {"times", "\xc3\x97"},
                                                              {"deg", "\xc2\xb0"}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      // The plain run up to the next entity in one piece.
      const size_t amp = std::min(s.find('&', i), s.size());
      out.append(s, i, amp - i);
      // The loop's ++i then lands on the ampersand. amp is greater than i here, so this can't go
      // below zero.
      i = amp - 1;
      continue;
    }
    size_t semi = s.find(';', i);
    // At most nine characters may stand between the ampersand and the semicolon, so a stray
    // ampersand doesn't pair with a semicolon far away.
    if (semi != std::string::npos && semi - i <= 10) {
      std::string ent = s.substr(i + 1, semi - i - 1);
      if (!ent.empty() && ent[0] == '#') {
        bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        std::string digits = ent.substr(hex ? 2 : 1);
        char* end = nullptr;
        // Empty digits give -1, and `end` shows whether all of them were read. A number too long
        // for strtol comes back as the largest long and fails the 0x10FFFF bound, the last Unicode
        // code point.
        long cp = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
        if (cp >= 0 && end && *end == 0 && cp <= 0x10FFFF) {
          text::append_utf8(out, static_cast<char32_t>(cp));
          i = semi;
          continue;
        }
      }
      bool done = false;
      for (const auto& [n, r] : named)
        if (ent == n) {
          out += r;
          i = semi;
          done = true;
          break;
        }
      if (done) continue;
    }
    // Only the ampersand is copied; the characters after it go out as a plain run in the next
    // round.
    out += '&';
  }
  return out;
}

Value f_striptags(Args& a) {
  const Value& v = arg(a, 0, "value");
  std::string held;
  std::string s = str_of(v, held);
  // Comments first, then tags; an opening without its close stays.
  auto drop_all = [&s](std::string_view open, std::string_view close) {
    // Each search starts from the beginning, because a removal can join the text around it into a
    // new opening: "<!<!--x-->--y-->" first becomes "<!--y-->", which then goes too.
    for (size_t b; (b = s.find(open)) != std::string::npos;) {
      size_t e = s.find(close, b);
      if (e == std::string::npos) break;
      s.erase(b, e + close.size() - b);
    }
  };
  // Comments must go first. As a tag, "<!-- a > b -->" would end at the inner > and leave " b -->"
  // behind.
  drop_all("<!--", "-->");
  drop_all("<", ">");
  // Entities are decoded after the tags are gone, so "&lt;b&gt;" survives as the text "<b>". The
  // result can therefore hold angle brackets and is returned as plain text, not Markup.
  return Value(unescape_entities(text::squeeze_spaces(s)));
}

Value f_sum(Args& a) {
  List held;
  const List& items = items_of(arg(a, 0, "iterable"), held);
  const Value& attribute = arg(a, 1, "attribute");
  // Also the result for an empty sequence.
  Value total = arg(a, 2, "start", Value(0));
  AttrGetter g(attribute, false);
  for (const auto& it : items) total = ops::binary(Op::Add, total, attribute.is_null() ? it : g(it));
  return total;
}

// Gives plain text even for Markup, unlike capitalize, lower and upper. ASCII text is changed in
// place byte by byte; anything else is cut into code point runs that follow the same separators.
Value f_title(Args& a) {
  std::string held;
  const std::string& s = str_of(arg(a, 0, "s"), held);
  if (text::is_ascii(s)) {
    // Each word's first letter up and the rest down, a word starting after
    // a blank or one of - ( { [ <.
    std::string out(s);
    bool start = true;
    for (auto& ch : out) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || text::is_space(c)) {
        start = true;
        continue;
      }
      if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!start && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      // Any character that is no separator ends the start of a word, letter or not: "3RD o'neil"
      // becomes "3rd O'neil".
      start = false;
    }
    return Value(std::move(out));
  }
  std::u32string u = text::to_u32(s);
  auto is_sep = [](char32_t c) {
    return c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || text::is_space(c);
  };
  std::string out;
  size_t i = 0;
  while (i < u.size()) {
    size_t j = i;
    // The text splits into alternating runs of separators and of word characters. Separator runs
    // are copied unchanged.
    bool sep = is_sep(u[i]);
    while (j < u.size() && is_sep(u[j]) == sep) ++j;
    std::string seg = text::from_u32(u.substr(i, j - i));
    if (sep) {
      out += seg;
    } else {
      std::string head = text::from_u32(u.substr(i, 1));
      out += text::upper(head) + text::lower(text::from_u32(u.substr(i + 1, j - i - 1)));
    }
    i = j;
  }
  return Value(std::move(out));
}

// The lines an indented dump of `v` takes, and the deepest level one is
// indented to.
void json_shape(const Value& v, uint64_t depth, uint64_t& lines, uint64_t& deepest) {
  deepest = std::max(deepest, depth);
  if (v.is_list()) {
    // One line for each item and one for the closing bracket; the opening one shares a line
    // already counted. [1, [2, 3]] starts from 1, adds 3 twice and comes to 7 lines, with the
    // deepest level 2.
    lines += v.as_list().size() + 1;
    for (const auto& item : v.as_list()) json_shape(item, depth + 1, lines, deepest);
  } else if (v.is_map()) {
    lines += v.as_map().size() + 1;
    for (const auto& [k, item] : v.as_map()) json_shape(item, depth + 1, lines, deepest);
  }
}

Value f_tojson(Args& a) {
  const Value& v = arg(a, 0, "value");
  if (v.is_undefined()) throw Error("Object of type Undefined is not JSON serializable");
  const Value& ind = arg(a, 1, "indent");
  // -1 asks for the compact form. 0 still goes to the dump as an indent, but needs no size check
  // as it adds no blanks.
  const int indent = ind.is_none() ? -1 : static_cast<int>(ind.as_int());
  if (indent > 0) {
    // Each line's indent is made of the indent repeated: bounded before.
    uint64_t lines = 1, deepest = 0, made;
    json_shape(v, 0, lines, deepest);
    // An upper bound, as if every line were indented to the deepest level and one more: 7 lines,
    // deepest level 2 and indent 2 give 7 * 3 * 2 = 42.
    if (__builtin_mul_overflow(lines * (deepest + 1), static_cast<uint64_t>(indent), &made)) made = UINT64_MAX;
    ops::check_text(made);
  }
  return Value::markup(htmlsafe_json(v, indent));
}

Value f_trim(Args& a) {
  const Value& v = arg(a, 0, "value");
  const Value& c = arg(a, 1, "chars");
  std::string held;
  const std::string& s = str_of(v, held);
  return same(v, c.is_none() ? text::strip(s) : text::strip(s, c.str()));
}

Value f_truncate(Args& a) {
  const Value& v = arg(a, 0, "s");
  // Only texts are cut; anything else passes when its length allows.
  if (!chars(v) && !v.is_undefined()) {
    size_t n = ops::length(v);
    if (static_cast<int64_t>(n) <= int_arg(a, 1, "length", 255) + int_arg(a, 4, "leeway", 5)) return v;
    throw Error("truncate needs text, not " + ops::type_name(v));
  }
  std::string held;
  const std::string& s = str_of(v, held);
  int64_t length = int_arg(a, 1, "length", 255);
  bool killwords = flag(a, 2, "killwords");
  Value endv = arg(a, 3, "end", Value("..."));
  std::string end = endv.str();
  int64_t leeway = int_arg(a, 4, "leeway", 5);
  int64_t endlen = static_cast<int64_t>(text::length(end));
  // Keeps length - endlen from going below zero before it is cast to an unsigned size for the cut.
  if (length < endlen) throw Error("expected length >= " + std::to_string(endlen) + ", got " + std::to_string(length));
  if (leeway < 0) throw Error("expected leeway >= 0, got " + std::to_string(leeway));
  // The leeway spares texts barely over the limit. By default 260 characters pass whole, while 261
  // are cut to at most 255, the end mark included.
  if (static_cast<int64_t>(text::length(s)) <= length + leeway) return v.is_markup() ? v : Value(s);
  std::string head = text::cut(s, static_cast<size_t>(length - endlen));
  if (!killwords) {
    // Goes back to the last blank so no word is cut in two. "foo bar baz qux" at length 9 is first
    // cut to "foo ba" and ends as "foo...". A head without a blank is kept as it is.
    size_t sp = head.rfind(' ');
    if (sp != std::string::npos) head.resize(sp);
  }
  if (v.is_markup()) return Value::markup(head + ops::html_of(endv));
  return Value(head + end);
}

Value f_unique(Args& a) {
  List items = ops::iterate(arg(a, 0, "value"));
  bool cs = flag(a, 1, "case_sensitive");
  AttrGetter key(arg(a, 2, "attribute"), !cs);
  List out;
  std::vector<Value> seen;
  for (const auto& it : items) {
    Value k = key(it);
    // The first item with a key is kept, in its own spelling. Values are only compared for
    // equality, one by one, so the time grows with the square of the number of different keys.
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
    seen.push_back(k);
    out.push_back(it);
  }
  return Value(std::move(out));
}

Value f_urlencode(Args& a) {
  const Value& v = arg(a, 0, "value");
  // A text or single value is quoted as a path, with slashes kept. A mapping or a list of pairs
  // becomes a query string: a = "x y" and b = 1 give "a=x+y&b=1".
  if (chars(v) || !(v.is_list() || v.is_map())) return Value(text::url_quote(v.str(), "/"));
  std::string out;
  auto add = [&](const Value& k, const Value& x) {
    // Every pair adds at least "=", so an empty `out` means that this is the first.
    if (!out.empty()) out += '&';
    out += text::url_quote_plus(k.str()) + "=" + text::url_quote_plus(x.str());
  };
  if (v.is_map()) {
    for (const auto& [k, x] : v.as_map()) add(ops::key_of(k), x);
  } else {
    for (const auto& pair : v.as_list()) {
      List kv = ops::iterate(pair);
      if (kv.size() != 2) throw Error("urlencode needs pairs");
      add(kv[0], kv[1]);
    }
  }
  return Value(std::move(out));
}

// Counts the starts of runs of letters, digits and underscores. An apostrophe ends a run, so
// "it's" counts as two. next_cp moves i on by a whole character.
Value f_wordcount(Args& a) {
  std::string held;
  const std::string& s = str_of(arg(a, 0, "s"), held);
  int64_t n = 0;
  bool in = false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = text::next_cp(s, i);
    bool w = c == '_' || text::is_alnum(c);
    if (w && !in) ++n;
    in = w;
  }
  return Value(n);
}

Value f_xmlattr(Args& a) {
  const Value& d = arg(a, 0, "d");
  bool autospace = flag(a, 1, "autospace", true);
  if (!d.is_map()) throw Error("xmlattr needs a mapping");
  std::string rv;
  for (const auto& [name, v] : d.as_map()) {
    // None leaves the attribute out altogether, while an empty text still writes name="".
    if (v.is_none()) continue;
    const std::string k = ops::key_of(name).str();
    // These characters would end the name and let the rest be read as another attribute or as the
    // end of the tag. Escaping doesn't help against blanks, slashes or equals signs, so the whole
    // call is refused.
    for (char c : k)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '/' || c == '>' || c == '=')
        throw Error("Invalid character in attribute name: " + text::repr(k));
    if (!rv.empty()) rv += ' ';
    rv += text::escape_html(k) + "=\"" + ops::html_of(v) + "\"";
  }
  // The leading blank lets the result follow a tag name directly. With nothing to write there is
  // no blank either.
  if (autospace && !rv.empty()) rv = " " + rv;
  if (autoescaping(a)) return Value::markup(std::move(rv));
  return Value(std::move(rv));
}

}  // namespace

// Some names share one function: count and length, d and default, e and escape. A change to one of
// those functions therefore changes both names.
void install_filters(Environment& env) {
  const std::pair<const char*, Value (*)(Args&)> table[] = {
      {"abs", f_abs},
      {"attr", f_attr},
      {"batch", f_batch},
      {"capitalize", f_capitalize},
      {"center", f_center},
      {"count", f_length},
      {"d", f_default},
      {"default", f_default},
      {"dictsort", f_dictsort},
      {"e", f_escape},
      {"escape", f_escape},
      {"filesizeformat", f_filesizeformat},
      {"first", f_first},
      {"forceescape", f_forceescape},
      {"float", f_float},
      {"format", f_format},
      {"groupby", f_groupby},
      {"indent", f_indent},
      {"int", f_int},
      {"items", f_items},
      {"join", f_join},
      {"last", f_last},
      {"length", f_length},
      {"list", f_list},
      {"lower", f_lower},
      {"map", f_map},
      {"max", f_max},
      {"min", f_min},
      {"replace", f_replace},
      {"reject", f_reject},
      {"rejectattr", f_rejectattr},
      {"random", f_random},
      {"reverse", f_reverse},
      {"round", f_round},
      {"safe", f_safe},
      {"select", f_select},
      {"selectattr", f_selectattr},
      {"slice", f_slice},
      {"sort", f_sort},
      {"string", f_string},
      {"striptags", f_striptags},
      {"sum", f_sum},
      {"title", f_title},
      {"tojson", f_tojson},
      {"trim", f_trim},
      {"truncate", f_truncate},
      {"unique", f_unique},
      {"upper", f_upper},
      {"urlencode", f_urlencode},
      {"wordcount", f_wordcount},
      {"xmlattr", f_xmlattr},
  };
  for (const auto& [name, fn] : table) env.add_builtin_filter(name, Function(fn));
}

}  // namespace kr::tmpl::internal
