/*
 * Evaluates the operators, lookups, slices, loops and built-in methods of template expressions on
 * dynamically typed values. Binary and comparison operators switch on the operator and pick a path
 * by the operands' kinds, trying numbers first. Attribute and item lookups give back a stored
 * value, a callable that leads back into the shared method dispatcher, or a named undefined value
 * whose message surfaces once something uses it. Where a result can grow with its input, its size
 * is worked out and checked against fixed limits, for the most part before it is built. Markup
 * stays markup through these operations, and plain text that joins it is escaped on the way in.
 */
#include "tmpl/internal/ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/num.h"
#include "core/text.h"

namespace kr::tmpl::internal::ops {

using internal::Cmp;
using internal::Op;

// The names follow Python, since they end up in error messages worded like Python's. A lazy value
// reports itself as str, and a list answers by its tuple flag.
std::string type_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "NoneType";
    case Value::Kind::Undefined:
      return "Undefined";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Real:
      return "float";
    case Value::Kind::Text:
      return "str";
    case Value::Kind::Markup:
      return "Markup";
    case Value::Kind::List:
      return v.as_list().tuple ? "tuple" : "list";
    case Value::Kind::Map:
      return "dict";
    case Value::Kind::Callable:
      return "function";
    case Value::Kind::Lazy:
      return "str";
  }
  return "object";
}

// undefined_name() holds either a bare name or a finished sentence. A name such as user becomes
// "'user' is undefined", while the text built by no_attribute starts with a quote and goes out
// unchanged.
std::string undefined_message(const Value& v) {
  const std::string& n = v.undefined_name();
  // A hint made where the value was looked up is a whole message already.
  if (!n.empty() && (n[0] == '\'' || n.find(' ') != std::string::npos)) return n;
  if (n.empty()) return "value is undefined";
  return "'" + n + "' is undefined";
}

void undefined_error(const Value& v) { throw Error(undefined_message(v)); }

// Gives text that can go straight into HTML output: markup as it stands, all else through str()
// and the escaper.
std::string html_of(const Value& v) {
  if (v.is_markup()) return v.markup_html();
  return text::escape_html(v.str());
}

// Escaping twice is the same as escaping once, because the first call returns markup and the
// second hands that back untouched.
Value escape(const Value& v) {
  if (v.is_markup()) return v;
  return Value::markup(text::escape_html(v.str()));
}

// Text and markup come back as they are, so the markup mark survives; other values are replaced by
// their text.
Value soft_str(const Value& v) {
  if (v.is_markup() || v.is_text()) return v;
  return Value(v.str());
}

// These names must match the map branches of call_method. getattr asks here before it looks at the
// keys, getitem only after, and the parser stores the answer on its attribute nodes.
bool is_map_method(std::string_view n) { return n == "get" || n == "items" || n == "keys" || n == "values"; }

namespace {

// Undefined operands are reported first, left before right, so the message names the missing value
// and not just its type. As this never returns, the cases of binary can end with it and need no
// break.
[[noreturn]] void unsupported(const char* op, const Value& a, const Value& b) {
  if (a.is_undefined()) undefined_error(a);
  if (b.is_undefined()) undefined_error(b);
  throw Error(std::string("unsupported operand type(s) for ") + op + ": '" + type_name(a) + "' and '" + type_name(b) +
              "'");
}

// Bools count as whole numbers, so they take the checked 64-bit paths and not the floating-point
// ones.
bool both_int(const Value& a, const Value& b) { return (a.is_int() || a.is_bool()) && (b.is_int() || b.is_bool()); }

// Whole numbers are 64 bits here; a result past that is refused rather than
// quietly turned into a float.
[[noreturn]] void too_large(const char* op) {
  throw Error(std::string("integer result of ") + op + " is too large (whole numbers stop at 64 bits)");
}

// n * unit, or UINT64_MAX past that.
uint64_t times(int64_t n, size_t unit) {
  // A count of zero or less means an empty result, not an error.
  if (n <= 0 || unit == 0) return 0;
  uint64_t r;
  // A wrapped product could look small and slip under the caller's limit, so an overflow becomes
  // the largest value instead.
  return __builtin_mul_overflow(static_cast<uint64_t>(n), static_cast<uint64_t>(unit), &r) ? UINT64_MAX : r;
}

// The sequence must be text or a list, which binary checks before calling; without text, as_list()
// is used directly. The result keeps the kind of the input: markup stays markup and a tuple stays
// a tuple.
Value repeat(const Value& seq, int64_t n) {
  // A repetition bigger than any page: refused, not allocated.
  if (const std::string* s = chars(seq))
    check_text(times(n, s->size()));
  else
    check_items(times(n, seq.as_list().size()));
  if (const std::string* s = chars(seq)) {
    // Doubled rather than appended a copy at a time: a few steps, not n.
    const size_t total = static_cast<size_t>(times(n, s->size()));
    std::string out;
    // Space for the final size is taken once, so the appends below don't reallocate.
    out.reserve(total);
    // Starts from one copy, and only if something is to be built. "ab" times 5 has a total of 10
    // and grows 2, 4, 8, 10, the last step copying just the 2 bytes still needed. Each length
    // before the last is a whole number of copies, so appending from the front keeps the pattern.
    if (total) out = *s;
    while (out.size() < total) out.append(out, 0, std::min(out.size(), total - out.size()));
    if (seq.is_markup()) return Value::markup(std::move(out));
    return Value(std::move(out));
  }
  const List& l = seq.as_list();
  List out;
  out.tuple = l.tuple;
  for (int64_t i = 0; i < n; ++i) out.insert(out.end(), l.begin(), l.end());
  return Value(std::move(out));
}

// Squares the base once per bit of the exponent and multiplies in the squares whose bit is set.
// For 3 ** 5 the result goes 1, 3, 243 while b goes 3, 9, 81. The exponent must not be negative;
// binary sends those to std::pow.
Value int_pow(int64_t base, int64_t exp) {
  int64_t result = 1;
  int64_t b = base;
  int64_t e = exp;
  while (e > 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, b, &result)) too_large("**");
    }
    // The next square is taken only while bits remain. 10 ** 16 fits in 64 bits, but one more
    // squaring after its last bit would give 10 ** 32 and refuse a valid result.
    e >>= 1;
    if (e > 0 && __builtin_mul_overflow(b, b, &b)) too_large("**");
  }
  return Value(result);
}

}  // namespace

// Takes 64 bits so that callers can pass sums and saturated products. A size equal to the limit
// passes, and the same holds for the two checks below.
void check_text(uint64_t n) {
  if (n > static_cast<uint64_t>(TEXT_MAX)) throw Error(TOO_BIG);
}
void check_items(uint64_t n) {
  if (n > static_cast<uint64_t>(ITEMS_MAX)) throw Error(TOO_BIG);
}
void check_output(size_t n) {
  if (n > OUTPUT_MAX) throw Error(TOO_BIG);
}

// For results whose size is known only once they are built, such as text that grew while being
// escaped. Values that are neither text nor lists pass through unchecked.
Value bounded(Value v) {
  if (const std::string* s = chars(v)) check_text(s->size());
  if (v.is_list()) check_items(v.as_list().size());
  return v;
}

// Works out the size of the replaced text without building it. Replacing "a" by "xyz" in "aaa"
// finds 3 places that grow by 2 bytes each, so 6 + 3 = 9 bytes are checked.
void check_replace(std::string_view s, std::string_view old, std::string_view with, int64_t count) {
  // A replacement no longer than what it replaces can't make the text grow, and a count of zero
  // replaces nothing. This also keeps the subtraction of sizes below from wrapping.
  if (with.size() <= old.size() || count == 0) return;
  // The places replaced: an empty `old` matches at most once a byte and once
  // more at the end.
  uint64_t places = 0;
  // The empty case needs its own branch, since a search for an empty string matches without moving
  // forward and the loop below would never end.
  if (old.empty()) {
    places = s.size() + 1;
  } else {
    for (size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, at + old.size())) ++places;
  }
  // A negative count means no limit on the places.
  if (count > 0) places = std::min<uint64_t>(places, static_cast<uint64_t>(count));
  uint64_t grown;
  if (__builtin_mul_overflow(places, uint64_t{with.size() - old.size()}, &grown)) grown = UINT64_MAX;
  // The sum is tested before it is made, so it can't wrap round to a small number.
  check_text(grown > UINT64_MAX - s.size() ? UINT64_MAX : grown + s.size());
}

// Numbers are tried first in each case: two whole numbers use overflow-checked 64-bit arithmetic,
// and any other pair is worked out as doubles. Operand kinds that no rule covers end in
// unsupported(), which throws.
Value binary(Op op, const Value& a, const Value& b) {
  switch (op) {
    case Op::Add: {
      if (a.is_number() && b.is_number()) {
        if (both_int(a, b)) {
          int64_t r;
          if (__builtin_add_overflow(a.as_int(), b.as_int(), &r)) too_large("+");
          return Value(r);
        }
        return Value(a.as_real() + b.as_real());
      }
      const std::string* sa = chars(a);
      const std::string* sb = chars(b);
      if (sa && sb) {
        // Doubled in a loop, a text would pass any bound in a few dozen turns.
        check_text(uint64_t{sa->size()} + sb->size());
        // One markup side makes the whole result markup, with the plain side escaped. Escaping can
        // lengthen the text beyond the sizes checked above, so the finished value is checked
        // again.
        if (a.is_markup() || b.is_markup()) return bounded(Value::markup(html_of(a) + html_of(b)));
        return Value(a.str() + b.str());
      }
      if (a.is_list() && b.is_list()) {
        check_items(uint64_t{a.as_list().size()} + b.as_list().size());
        // Copying the left list brings its tuple flag along, so the left side decides whether the
        // result is a tuple.
        List out = a.as_list();
        out.insert(out.end(), b.as_list().begin(), b.as_list().end());
        return Value(std::move(out));
      }
      unsupported("+", a, b);
    }
    case Op::Sub:
      if (a.is_number() && b.is_number()) {
        if (both_int(a, b)) {
          int64_t r;
          if (__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) too_large("-");
          return Value(r);
        }
        return Value(a.as_real() - b.as_real());
      }
      unsupported("-", a, b);
    case Op::Mul:
      if (a.is_number() && b.is_number()) {
        if (both_int(a, b)) {
          int64_t r;
          if (__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) too_large("*");
          return Value(r);
        }
        return Value(a.as_real() * b.as_real());
      }
      // The sequence may stand on either side of the count. A real number isn't taken as a count
      // and falls through to the error.
      if ((chars(a) || a.is_list()) && (b.is_int() || b.is_bool())) return repeat(a, b.as_int());
      if ((chars(b) || b.is_list()) && (a.is_int() || a.is_bool())) return repeat(b, a.as_int());
      unsupported("*", a, b);
    case Op::Div:
      if (a.is_number() && b.is_number()) {
        // Division gives a real number even for two whole ones: 6 / 2 is 3.0. The divisor is
        // tested as a double so that one check covers both kinds.
        if (b.as_real() == 0) throw Error("division by zero");
        return Value(a.as_real() / b.as_real());
      }
      unsupported("/", a, b);
    case Op::FloorDiv:
      if (a.is_number() && b.is_number()) {
        if (both_int(a, b)) {
          if (b.as_int() == 0) throw Error("integer division or modulo by zero");
          // The smallest 64-bit number divided by -1 is 2 to the 63rd, one more than fits, and C++
          // leaves that division undefined.
          if (b.as_int() == -1 && a.as_int() == INT64_MIN) too_large("//");
          return Value(num::floordiv(a.as_int(), b.as_int()));
        }
        if (b.as_real() == 0) throw Error("float floor division by zero");
        return Value(num::floordiv(a.as_real(), b.as_real()));
      }
      unsupported("//", a, b);
    case Op::Mod:
      if (a.is_number() && b.is_number()) {
        if (both_int(a, b)) {
          if (b.as_int() == 0) throw Error("integer division or modulo by zero");
          // The remainder by -1 is zero for any whole number. Answering here avoids taking the
          // smallest 64-bit number modulo -1, which C++ leaves undefined.
          if (b.as_int() == -1) return Value(0);
          return Value(num::mod(a.as_int(), b.as_int()));
        }
        if (b.as_real() == 0) throw Error("float modulo");
        return Value(num::mod(a.as_real(), b.as_real()));
      }
      // With text on the left, % is formatting and not a remainder.
      if (a.is_text() || a.is_markup()) return percent(a, b);
      unsupported("%", a, b);
    case Op::Pow:
      if (a.is_number() && b.is_number()) {
        // A negative exponent leaves the whole numbers, so 2 ** -1 goes on to std::pow and gives
        // 0.5.
        if (both_int(a, b) && b.as_int() >= 0) return int_pow(a.as_int(), b.as_int());
        // std::pow would answer infinity here, so the error has to be raised first.
        if (a.as_real() == 0 && b.as_real() < 0) throw Error("0.0 cannot be raised to a negative power");
        return Value(std::pow(a.as_real(), b.as_real()));
      }
      unsupported("** or pow()", a, b);
  }
  return {};
}

// Serves unary plus and minus. Bools become whole numbers, so minus true is -1 and plus true is 1.
Value negate(const Value& v, bool minus) {
  if (v.is_int() || v.is_bool()) {
    // The smallest 64-bit number has no positive counterpart in 64 bits.
    if (minus && v.as_int() == INT64_MIN) too_large("-");
    return Value(minus ? -v.as_int() : v.as_int());
  }
  if (v.is_real()) return Value(minus ? -v.as_real() : v.as_real());
  if (v.is_undefined()) undefined_error(v);
  throw Error(std::string("bad operand type for unary ") + (minus ? "-" : "+") + ": '" + type_name(v) + "'");
}

bool compare(Cmp op, const Value& a, const Value& b) {
  // The greater-than cases pass their operands swapped, so Value::less is the only ordering
  // needed. The message still uses a and b, which keeps the types in the order they were written.
  auto order = [&](const Value& x, const Value& y, const char* sym) {
    if (x.is_undefined()) undefined_error(x);
    if (y.is_undefined()) undefined_error(y);
    bool comparable = (x.is_number() && y.is_number()) || (chars(x) && chars(y)) || (x.is_list() && y.is_list());
    if (!comparable)
      throw Error(std::string("'") + sym + "' not supported between instances of '" + type_name(a) + "' and '" +
                  type_name(b) + "'");
    return Value::less(x, y);
  };
  switch (op) {
    case Cmp::Eq:
      return a == b;
    case Cmp::Ne:
      return !(a == b);
    case Cmp::Lt:
      return order(a, b, "<");
    case Cmp::Gt:
      return order(b, a, ">");
    case Cmp::Le:
      // Equality is asked first, so operands that compare equal never reach the kind check in
      // order().
      return a == b || order(a, b, "<=");
    case Cmp::Ge:
      return a == b || order(b, a, ">=");
    case Cmp::In:
      return contains(b, a);
    case Cmp::NotIn:
      return !contains(b, a);
  }
  return false;
}

// Text is searched for a substring, a list item by item with ==, and a map by key. Only text can
// be looked for inside text.
bool contains(const Value& container, const Value& item) {
  if (const std::string* s = chars(container)) {
    const std::string* i = chars(item);
    if (!i) throw Error("'in <string>' requires string as left operand, not " + type_name(item));
    return s->find(*i) != std::string::npos;
  }
  switch (container.kind()) {
    case Value::Kind::List:
      for (const auto& v : container.as_list())
        if (v == item) return true;
      return false;
    case Value::Kind::Map:
      // Lists and maps can't be keys, and find_key would quietly call them absent; here they are
      // an error instead. Tuples are let through.
      if ((item.is_list() && !item.as_list().tuple) || item.is_map())
        throw Error("unhashable type: '" + type_name(item) + "'");
      return find_key(container.as_map(), item) != nullptr;
    // An undefined container counts as empty, in line with iterate and length, so "in" gives false
    // and "not in" gives true.
    case Value::Kind::Undefined:
      return false;
    default:
      throw Error("argument of type '" + type_name(container) + "' is not iterable");
  }
}

// Maps hold their keys as strings. Keys that weren't text are stored under an encoded name, and
// this turns such a name back into the value; find_key goes the other way.
Value key_of(const std::string& name) { return Map::is_key_name(name) ? Map::key_value(name) : Value(name); }

// Returns null when the key is absent, and also for lists, maps and callables, which have no key
// name. Text is looked up as it stands, and other values by their encoded name.
const Value* find_key(const Map& m, const Value& key) {
  if (const std::string* k = chars(key)) return m.find(*k);
  if (key.is_list() && !key.as_list().tuple) return nullptr;
  if (key.is_map() || key.is_callable()) return nullptr;
  return m.find(Map::key_name(key));
}

namespace {

// Keep this list in step with the branches of text_method. bound_method ignores the returned bool,
// so a name listed here without a branch there would give a call that quietly returns an empty
// value.
bool is_text_method(std::string_view n) {
  static const char* names[] = {"startswith", "endswith", "split",      "strip",   "lstrip", "rstrip", "lower",
                                "upper",      "title",    "capitalize", "replace", "format", "join"};
  for (const char* m : names)
    if (n == m) return true;
  return false;
}
// Tuples offer only index and count. call_method asks here too, which keeps the changing methods
// away from tuples.
bool is_list_method(std::string_view n, bool tuple) {
  if (n == "index" || n == "count") return true;
  if (tuple) return false;
  static const char* names[] = {"append", "pop", "extend", "insert", "remove", "copy"};
  for (const char* m : names)
    if (n == m) return true;
  return false;
}

// Packs the object and the method name into a callable that runs call_method later. The name is
// copied into a string because the view may not live as long as the callable.
Value bound_method(const Value& obj, std::string_view name) {
  std::string n(name);
  return Value(Function([obj, n](Args& a) {
    Value r;
    call_method(obj, n, a, r);
    return r;
  }));
}

// Returns an undefined value and doesn't throw, so a template can still test for the attribute.
// The stored text is a whole message, which undefined_message passes on as it is.
Value no_attribute(const Value& obj, std::string_view name) {
  return Value::undefined("'" + type_name(obj) + " object' has no attribute '" + std::string(name) + "'");
}

// An index into `size` items; a negative one counts from the end.
bool norm_index(const Value& key, size_t size, size_t& out) {
  if (!(key.is_int() || key.is_bool())) return false;
  int64_t i = key.as_int();
  // With 3 items, -1 becomes 2 and -3 becomes 0, while -4 becomes -1 and is refused below. The
  // output is written only on success.
  if (i < 0) i += static_cast<int64_t>(size);
  if (i < 0 || i >= static_cast<int64_t>(size)) return false;
  out = static_cast<size_t>(i);
  return true;
}

}  // namespace

Value getattr(const Value& obj, std::string_view name) {
  switch (obj.kind()) {
    case Value::Kind::Undefined:
      undefined_error(obj);
    case Value::Kind::Map: {
      // A method name wins over a key of the same name here. getitem looks the other way round, so
      // m["items"] can still reach a key called items.
      if (is_map_method(name)) return bound_method(obj, name);
      if (const Value* v = obj.as_map().find(name)) return *v;
      return no_attribute(obj, name);
    }
    case Value::Kind::Text:
    case Value::Kind::Markup:
    case Value::Kind::Lazy:
      if (is_text_method(name)) return bound_method(obj, name);
      return no_attribute(obj, name);
    case Value::Kind::List: {
      const List& l = obj.as_list();
      // The groups made by the groupby filter read by name too.
      if (l.tuple && l.size() == 2 && name == "grouper") return l[0];
      if (l.tuple && l.size() == 2 && name == "list") return l[1];
      if (is_list_method(name, l.tuple)) return bound_method(obj, name);
      return no_attribute(obj, name);
    }
    default:
      return no_attribute(obj, name);
  }
}

Value getitem(const Value& obj, const Value& key) {
  switch (obj.kind()) {
    case Value::Kind::Undefined:
      undefined_error(obj);
    case Value::Kind::Map:
      // Stored keys come first, and the map methods are only a fallback.
      if (const Value* v = find_key(obj.as_map(), key)) return *v;
      if (const std::string* k = chars(key))
        if (is_map_method(*k)) return bound_method(obj, *k);
      return Value::undefined("'dict object' has no attribute " + key.repr());
    case Value::Kind::List: {
      size_t i;
      const List& l = obj.as_list();
      // Whole-number keys are positions. A text key goes to getattr, so l["count"] finds the same
      // method as l.count.
      if (norm_index(key, l.size(), i)) return l[i];
      if (const std::string* k = chars(key)) return getattr(obj, *k);
      return Value::undefined("'" + type_name(obj) + " object' has no element " + key.repr());
    }
    case Value::Kind::Text:
    case Value::Kind::Markup:
    case Value::Kind::Lazy: {
      const std::string& s = *chars(obj);
      if (key.is_int() || key.is_bool()) {
        // Positions count characters and not bytes, so the UTF-8 text is decoded before it is
        // indexed.
        std::u32string u = text::to_u32(s);
        size_t i;
        if (norm_index(key, u.size(), i)) {
          std::string c = text::from_u32(u.substr(i, 1));
          // A character taken from markup stays markup, or it would be escaped again on output.
          return obj.is_markup() ? Value::markup(c) : Value(c);
        }
        return Value::undefined("'str object' has no element " + key.repr());
      }
      if (const std::string* k = chars(key)) return getattr(obj, *k);
      return Value::undefined("'str object' has no element " + key.repr());
    }
    default:
      if (const std::string* k = chars(key)) return getattr(obj, *k);
      return Value::undefined("'" + type_name(obj) + " object' has no element " + key.repr());
  }
}

// Collects the chosen positions first and then copies them, so text and lists share the same
// arithmetic. None for a bound or the step means its default. The result keeps the tuple flag or
// the markup mark of the input.
Value slice(const Value& obj, const Value& start, const Value& stop, const Value& step) {
  if (obj.is_undefined()) undefined_error(obj);
  auto num_or = [](const Value& v, const char* what) -> std::optional<int64_t> {
    if (v.is_none()) return std::nullopt;
    if (v.is_int() || v.is_bool()) return v.as_int();
    throw Error(std::string("slice ") + what + " must be an integer or None");
  };
  int64_t st = num_or(step, "indices").value_or(1);
  if (st == 0) throw Error("slice step cannot be zero");
  std::u32string u;
  const List* l = nullptr;
  int64_t n;
  if (const std::string* s = chars(obj)) {
    u = text::to_u32(*s);
    n = static_cast<int64_t>(u.size());
  } else if (obj.is_list()) {
    l = &obj.as_list();
    n = static_cast<int64_t>(l->size());
  } else {
    throw Error("'" + type_name(obj) + "' object is not subscriptable");
  }
  // Negative bounds count from the end, then get cut to the range the step can walk: 0 to n going
  // up, -1 to n - 1 going down. With n = 5, [1:-1] runs from 1 up to 4.
  auto clamp = [&](std::optional<int64_t> v, int64_t dflt) {
    if (!v) return dflt;
    int64_t x = *v;
    if (x < 0) x += n;
    if (st > 0) return std::clamp<int64_t>(x, 0, n);
    return std::clamp<int64_t>(x, -1, n - 1);
  };
  int64_t b = clamp(num_or(start, "indices"), st > 0 ? 0 : n - 1);
  // The default of -1 for a downward step means "before the first item". clamp returns defaults
  // untouched, whereas a written -1 would turn into n - 1. With n = 5, [::-1] starts at 4 and ends
  // after 0.
  int64_t e = clamp(num_or(stop, "indices"), st > 0 ? n : -1);
  std::vector<int64_t> idx;
  if (st > 0)
    for (int64_t i = b; i < e; i += st) idx.push_back(i);
  else
    for (int64_t i = b; i > e; i += st) idx.push_back(i);
  if (l) {
    List out;
    out.tuple = l->tuple;
    for (int64_t i : idx) out.push_back((*l)[static_cast<size_t>(i)]);
    return Value(std::move(out));
  }
  std::u32string r;
  for (int64_t i : idx) r.push_back(u[static_cast<size_t>(i)]);
  std::string s = text::from_u32(r);
  return obj.is_markup() ? Value::markup(std::move(s)) : Value(std::move(s));
}

// Returns a list of its own, so the caller can change the source while going through the items.
// Maps yield their keys, text its characters, and an undefined value nothing.
List iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
      // Copying through the base vector takes the items but leaves the tuple flag behind.
      return List(static_cast<const std::vector<Value>&>(v.as_list()));
    case Value::Kind::Map: {
      List out;
      out.reserve(v.as_map().size());
      for (const auto& [k, _] : v.as_map()) out.push_back(key_of(k));
      return out;
    }
    case Value::Kind::Undefined:
      return {};
    case Value::Kind::Text:
    case Value::Kind::Markup:
    case Value::Kind::Lazy: {
      List out;
      const std::string& s = *chars(v);
      // One item a character (as the loop below steps them, a stray byte
      // one too): a long text is a list past the bound.
      uint64_t n = 0;
      for (size_t at = 0; at < s.size(); ++n) text::next_cp(s, at);
      check_items(n);
      size_t i = 0;
      while (i < s.size()) {
        size_t b = i;
        text::next_cp(s, i);
        out.emplace_back(s.substr(b, i - b));
      }
      return out;
    }
    default:
      throw Error("'" + type_name(v) + "' object is not iterable");
  }
}

// Undefined counts as empty, the same as in iterate. Text is measured by text::length and not by
// its size in bytes.
size_t length(const Value& v) {
  if (const std::string* s = chars(v)) return text::length(*s);
  if (v.is_list()) return v.as_list().size();
  if (v.is_map()) return v.as_map().size();
  if (v.is_undefined()) return 0;
  throw Error("object of type '" + type_name(v) + "' has no len()");
}

namespace {

// For a markup object the string is taken as HTML as it stands, so whatever was mixed into it must
// have gone through arg_text before.
Value same_kind(const Value& obj, std::string s) {
  if (obj.is_markup()) return Value::markup(std::move(s));
  return Value(std::move(s));
}

// An argument of a Markup method: escaped unless already markup.
std::string arg_text(const Value& obj, const Value& arg) {
  if (obj.is_markup()) return html_of(arg);
  return arg.str();
}

// A none value gives the default, so passing none in a template is the same as asking for the
// default.
int int_arg(const Args& a, size_t i, const char* name, int dflt) {
  Value v = a.get(i, name);
  if (v.is_none()) return dflt;
  return static_cast<int>(v.as_int());
}

// Returns false for a name it doesn't know and leaves r alone. The work is done on a reference
// into obj, and results go through same_kind so that markup stays markup.
bool text_method(const Value& obj, std::string_view name, Args& a, Value& r) {
  const std::string& s = obj.is_lazy() ? obj.as_lazy().written : *chars(obj);
  // Shared by startswith and endswith. A list argument is true if one of its items matches, so an
  // empty list gives false; an item that isn't text throws when it is reached.
  auto affix = [&](bool start) {
    Value p = a.get(0, "prefix");
    auto test = [&](const Value& x) {
      const std::string* t = chars(x);
      if (!t)
        throw Error(std::string(start ? "startswith" : "endswith") + " first arg must be str or a tuple of str, not " +
                    type_name(x));
      return start ? text::starts_with(s, *t) : text::ends_with(s, *t);
    };
    if (p.is_list()) {
      for (const auto& x : p.as_list())
        if (test(x)) return true;
      return false;
    }
    return test(p);
  };
  // The number picks the side: 0 for both ends, 1 for the left, 2 for the right.
  auto strip_with = [&](int which) {
    Value c = a.get(0, "chars");
    std::string out;
    if (c.is_none())
      out = which == 0 ? text::strip(s) : which == 1 ? text::lstrip(s) : text::rstrip(s);
    else {
      std::string cs = c.str();
      out = which == 0 ? text::strip(s, cs) : which == 1 ? text::lstrip(s, cs) : text::rstrip(s, cs);
    }
    return same_kind(obj, out);
  };
  if (name == "startswith")
    r = affix(true);
  else if (name == "endswith")
    r = affix(false);
  else if (name == "split") {
    Value sep = a.get(0, "sep");
    int maxsplit = int_arg(a, 1, "maxsplit", -1);
    std::vector<std::string> parts;
    // The parts are counted before they are made: at most one more than the
    // separators (any blank ends a part, and every character that isn't
    // ASCII may be a blank), and no more than maxsplit allows.
    uint64_t most = 1;
    if (sep.is_none()) {
      for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0xC0 up start a multi-byte UTF-8 character and those from 0x80 to 0xBF
        // continue one, so each character beyond ASCII is counted once.
        most += b >= 0xC0 || (b < 0x80 && text::is_space(b));
      }
    } else {
      std::string sp = arg_text(obj, sep);
      // An empty separator would keep this search in place for ever; it is skipped here and
      // refused further down.
      if (!sp.empty())
        for (size_t at = s.find(sp); at != std::string::npos; at = s.find(sp, at + sp.size())) ++most;
    }
    // A maxsplit of 2 allows 3 parts at most. A negative one sets no limit.
    if (maxsplit >= 0) most = std::min<uint64_t>(most, static_cast<uint64_t>(maxsplit) + 1);
    check_items(most);
    if (sep.is_none()) {
      parts = text::split(s, maxsplit);
    } else {
      std::string sp = arg_text(obj, sep);
      if (sp.empty()) throw Error("empty separator");
      parts = text::split(s, sp, maxsplit);
    }
    List out;
    for (auto& p : parts) out.push_back(same_kind(obj, std::move(p)));
    r = Value(std::move(out));
  } else if (name == "strip")
    r = strip_with(0);
  else if (name == "lstrip")
    r = strip_with(1);
  else if (name == "rstrip")
    r = strip_with(2);
  else if (name == "lower")
    r = same_kind(obj, text::lower(s));
  else if (name == "upper")
    r = same_kind(obj, text::upper(s));
  else if (name == "title")
    r = same_kind(obj, text::title(s));
  else if (name == "capitalize")
    r = same_kind(obj, text::capitalize(s));
  else if (name == "replace") {
    // On markup both arguments are escaped first, so the old text is looked for in the form it has
    // inside the HTML.
    const std::string old = arg_text(obj, a.get(0, "old")), with = arg_text(obj, a.get(1, "new"));
    const int count = int_arg(a, 2, "count", -1);
    check_replace(s, old, with, count);
    r = same_kind(obj, text::replace(s, old, with, count));
  } else if (name == "format") {
    r = format(obj, a);
  } else if (name == "join") {
    std::string out;
    bool first = true;
    const List items = iterate(a.get(0, "iterable"));
    // The separators alone may pass the bound: refused before they are made.
    if (!items.empty()) check_text(times(static_cast<int64_t>(items.size() - 1), s.size()));
    for (const auto& item : items) {
      if (!first) out += s;
      first = false;
      // Items aren't converted to text: a number in the list is an error, not its digits.
      if (!chars(item)) throw Error("sequence item: expected str instance, " + type_name(item) + " found");
      out += arg_text(obj, item);
      check_text(out.size());
    }
    r = same_kind(obj, std::move(out));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns true when the name was handled, with the result in r, and false when the value has no
// such method. Lists are changed in place although obj is const, because as_list() gives a mutable
// reference.
bool call_method(const Value& obj, std::string_view name, Args& a, Value& r) {
  if (obj.is_map()) {
    const Map& m = obj.as_map();
    if (name == "get") {
      const Value* v = find_key(m, a.get(0, "key"));
      r = v ? *v : a.get(1, "default");
    } else if (name == "items") {
      List out;
      out.reserve(m.size());
      // Each pair is built as a tuple of the decoded key and its value.
      for (const auto& [k, v] : m) out.push_back(Value(List({key_of(k), v}, true)));
      r = Value(std::move(out));
    } else if (name == "keys") {
      List out;
      for (const auto& [k, v] : m) out.push_back(key_of(k));
      r = Value(std::move(out));
    } else if (name == "values") {
      List out;
      for (const auto& [k, v] : m) out.push_back(v);
      r = Value(std::move(out));
    } else {
      return false;
    }
    return true;
  }
  if (chars(obj)) return text_method(obj, name, a, r);
  if (obj.is_list()) {
    List& l = obj.as_list();
    if (!is_list_method(name, l.tuple)) return false;
    // A position argument; a negative one counts from the end.
    auto position = [&](const Value& v, bool clamp) -> int64_t {
      if (!(v.is_int() || v.is_bool()))
        throw Error("'" + type_name(v) + "' object cannot be interpreted as an integer");
      // insert asks for clamping, pop doesn't. In a list of 3, insert at -10 lands at 0 and at 99
      // lands at 3, while pop checks the range itself and throws.
      int64_t n = static_cast<int64_t>(l.size()), i = v.as_int();
      if (i < 0) i += n;
      if (clamp) return std::clamp<int64_t>(i, 0, n);
      return i;
    };
    if (name == "append") {
      check_items(uint64_t{l.size()} + 1);
      l.push_back(a.get(0, "object"));
      r = Value();
      return true;
    }
    if (name == "extend") {
      // iterate returns a separate list, so extending a list by itself doesn't read from the
      // storage that is growing.
      List more = iterate(a.get(0, "iterable"));
      check_items(uint64_t{l.size()} + more.size());
      l.insert(l.end(), more.begin(), more.end());
      r = Value();
      return true;
    }
    if (name == "insert") {
      int64_t i = position(a.get(0, "index"), true);
      check_items(uint64_t{l.size()} + 1);
      l.insert(l.begin() + i, a.get(1, "object"));
      r = Value();
      return true;
    }
    if (name == "pop") {
      if (l.empty()) throw Error("pop from empty list");
      int64_t i = a.has(0, "index") ? position(a.get(0, "index"), false) : static_cast<int64_t>(l.size()) - 1;
      if (i < 0 || i >= static_cast<int64_t>(l.size())) throw Error("pop index out of range");
      // The item is copied out before erase removes its slot.
      r = l[static_cast<size_t>(i)];
      l.erase(l.begin() + i);
      return true;
    }
    if (name == "copy") {
      r = Value(List(static_cast<const std::vector<Value>&>(l)));
      return true;
    }
    // The methods left, remove, index and count, all take the value to look for as their first
    // argument.
    Value x = a.get(0, "value");
    if (name == "remove") {
      for (size_t i = 0; i < l.size(); ++i)
        if (l[i] == x) {
          l.erase(l.begin() + static_cast<long>(i));
          r = Value();
          return true;
        }
      throw Error("list.remove(x): x not in list");
    }
    if (name == "index") {
      for (size_t i = 0; i < l.size(); ++i)
        if (l[i] == x) {
          r = Value(static_cast<int64_t>(i));
          return true;
        }
      throw Error(x.repr() + " is not in list");
    }
    if (name == "count") {
      int64_t n = 0;
      for (const auto& v : l) n += v == x;
      r = Value(n);
      return true;
    }
  }
  return false;
}

// There are three outcomes: a number, nothing when the value can't be read as one, and an error
// when it is a number that 64 bits can't hold. Fractions are cut towards zero, so -2.7 gives -2.
std::optional<int64_t> to_int(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_real()) {
    double d = v.as_real();
    if (std::isnan(d)) return std::nullopt;
    if (std::isinf(d)) throw Error("cannot convert float infinity to integer");
    // 2 to the 63rd is exact as a double, while the largest 64-bit integer isn't, hence >= at the
    // top and < at the bottom, where -2 to the 63rd still fits. This must come before the cast,
    // which is undefined for values out of range.
    if (d >= 0x1p63 || d < -0x1p63) {
      // The largest double has 309 digits before the point, so 400 bytes hold it with its sign and
      // the terminator.
      char digits[400];
      std::snprintf(digits, sizeof digits, "%.0f", std::trunc(d));
      throw Error(std::string("integer ") + digits + " is too large (whole numbers stop at 64 bits)");
    }
    return static_cast<int64_t>(std::trunc(d));
  }
  if (const std::string* s = chars(v)) {
    std::string t = text::strip(*s);
    std::string clean;
    // Underscores are dropped wherever they stand, so "1_000" reads as 1000.
    for (char c : t)
      if (c != '_') clean += c;
    if (auto i = num::parse_int(clean)) return i;
    // Reached when parse_int gave nothing. If only digits follow at most one sign, the text is a
    // number out of range and not a malformed one, so it gets an error of its own.
    size_t digits = clean.find_first_not_of("+-");
    if (digits != std::string::npos && digits <= 1 && text::is_ascii_digits(clean.substr(digits)))
      throw Error("integer " + clean + " is too large (whole numbers stop at 64 bits)");
    // Text such as "3.7" is read as a real number and sent through the branch above, which gives 3
    // and applies the same range checks.
    if (auto d = num::parse_number(clean)) return to_int(Value(*d));
  }
  return std::nullopt;
}

// Infinity and nan are matched by word after lowercasing, before the number parser gets the text.
// Nothing is returned when the value isn't a number or readable text.
std::optional<double> to_float(const Value& v) {
  if (v.is_number()) return v.as_real();
  if (const std::string* s = chars(v)) {
    std::string t = text::lower(text::strip(*s));
    if (t == "inf" || t == "+inf" || t == "infinity") return HUGE_VAL;
    if (t == "-inf" || t == "-infinity") return -HUGE_VAL;
    if (t == "nan" || t == "+nan" || t == "-nan") return NAN;
    return num::parse_number(t);
  }
  return std::nullopt;
}

}  // namespace kr::tmpl::internal::ops
