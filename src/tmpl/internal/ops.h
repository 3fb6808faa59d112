// What template values do: operators, attribute and item access, iteration,
// the methods templates call on values, and string formatting, each giving
// what Jinja2's output shows. Failures throw kr::Error worded as Jinja2's
// messages are ("'int' object is not iterable"); the engine adds the
// template name and line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/internal/ast.h"

namespace kr::tmpl::internal::ops {

// The sizes a template may make, far past any page and well short of
// exhausting memory: whatever would make more (a text or list repeated, a
// range, a batch padded, a text centred, indented, joined or replaced into,
// a list grown in a loop, a rendering that keeps writing) is refused with
// TOO_BIG instead of allocated.
inline constexpr int64_t TEXT_MAX = 64LL * 1024 * 1024;  // characters (bytes) of one text
inline constexpr int64_t ITEMS_MAX = 1'000'000;          // items of one list
inline constexpr size_t OUTPUT_MAX = TEXT_MAX;           // bytes one rendering writes
inline constexpr const char* TOO_BIG = "That number is too big.";

// Throws Error(TOO_BIG) when a text of `n` bytes, a list of `n` items or an
// output of `n` bytes would pass its bound. `n` may be the exact size to be
// made or any larger count.
void check_text(uint64_t n);
void check_items(uint64_t n);
void check_output(size_t n);
// `v` itself, after the check of its size (a text's bytes, a list's items).
Value bounded(Value v);
// check_text for text::replace(s, old, with, count), before it is made.
void check_replace(std::string_view s, std::string_view old, std::string_view with, int64_t count);

Value binary(internal::Op op, const Value& a, const Value& b);
Value negate(const Value& v, bool minus);
bool compare(internal::Cmp op, const Value& a, const Value& b);
// `item in container`: an item of a list, a key of a map, a part of a text
// (which must then be text itself); nothing is in undefined.
bool contains(const Value& container, const Value& item);

// Whether maps have a method of this name (get, items, keys, values), which
// a.name finds before a key of that name.
bool is_map_method(std::string_view name);
// Attribute first, then item (a.b); undefined when neither exists.
Value getattr(const Value& obj, std::string_view name);
// Item first, then attribute for a text key (a['b'], a[0]).
Value getitem(const Value& obj, const Value& key);
// obj[start:stop:step] on lists and texts; null bounds are open.
Value slice(const Value& obj, const Value& start, const Value& stop, const Value& step);
// The items a for loop visits: list items, map keys, characters of a text.
List iterate(const Value& v);
// A map's key from the name it is kept under (see Map::key_name).
Value key_of(const std::string& name);
// The value under `key` (text or not), or null when absent or unhashable.
const Value* find_key(const Map& m, const Value& key);
// len(); throws for kinds without a length.
size_t length(const Value& v);

// Calls the method `name` of obj when such a method exists (map get/items/
// keys/values, text methods, list index/count); false when it does not.
bool call_method(const Value& obj, std::string_view name, Args& a, Value& result);

// `fmt % args` on text, printf-style (%s, %d, %.2f, %(key)s); Markup
// escapes the arguments.
Value percent(const Value& fmt, const Value& args);
// The same with the arguments given apart: `items` are taken in turn,
// `mapping` (may be null) is what %(key)s reads.
Value percent_of(const Value& fmt, std::span<const Value> items, const Map* mapping);
// `fmt.format(...)`: {} {0} {name} fields with their layouts after the colon (Markup
// escapes the arguments).
Value format(const Value& fmt, const Args& a, size_t first_arg = 0);
// One value laid out by a field layout ("08.2f", ">10", ",d").
std::string format_value(const Value& v, std::string_view pattern);

// The type name error messages give a value ("int", "str", "dict", ...).
std::string type_name(const Value& v);
// The message of the error raised by looking into an undefined value.
std::string undefined_message(const Value& v);
[[noreturn]] void undefined_error(const Value& v);

// Values that carry their own HTML form (Markup, lazy labels).
inline bool is_html(const Value& v) { return v.is_markup() || v.is_lazy(); }
// The HTML form of v: Markup as it is, anything else escaped.
std::string html_of(const Value& v);
// escape(v) as a Markup value.
Value escape(const Value& v);
// The text form of v (Value::str), but Markup stays Markup (soft_str).
Value soft_str(const Value& v);

// int(v) and float(v) as the int and float filters read them; nullopt when
// the value does not read as a number.
std::optional<int64_t> to_int(const Value& v);
std::optional<double> to_float(const Value& v);

}  // namespace kr::tmpl::internal::ops
