// kr::Value: the one dynamic value of the program.
//
// Database rows, template contexts, form data and JSON all travel as Values.
// Containers (lists, maps) and callables are shared by reference: copying a
// Value that holds a list copies a handle, so a change made through one copy
// is seen through the other. Use clone() for a deep copy.
//
// Printing (str/repr) and truth are fixed, because pages must print values as
// Jinja2's output has them and operator messages quote them: None, True,
// 1.5, 100.0, 1e-05, [1, 'a'], {'k': 2}.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kr {

class Value;
class List;
class Map;
struct Args;
struct Lazy;

// Text that is already safe HTML: printed as it is by autoescaping templates.
struct Markup {
  std::string html;
  bool operator==(const Markup&) const = default;
};

// A name a template asked for that does not exist. Prints as "", is false,
// iterates as empty; looking into it is an error naming `name`.
struct Undefined {
  std::string name;
};

using Function = std::function<Value(Args&)>;

struct Null {};

class Value {
 public:
  enum class Kind { Null, Undefined, Bool, Int, Real, Text, Markup, List, Map, Callable, Lazy };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Markup m) : v_(std::move(m)) {}
  Value(Undefined u) : v_(std::move(u)) {}
  Value(List l);
  Value(Map m);
  Value(Function f);
  Value(std::shared_ptr<List> l);
  Value(std::shared_ptr<Map> m);
  Value(std::shared_ptr<Lazy> z);
  template <class T>
  Value(std::optional<T> o) {
    if (o) *this = Value(std::move(*o));
  }

  static Value undefined(std::string name = {}) { return Value(Undefined{std::move(name)}); }
  static Value markup(std::string html) { return Value(Markup{std::move(html)}); }
  static Value list(std::initializer_list<Value> items = {});
  static Value tuple(std::initializer_list<Value> items = {});
  static Value map();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_undefined() const { return kind() == Kind::Undefined; }
  // None or undefined: "no value" in both senses.
  bool is_none() const { return is_null() || is_undefined(); }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_real() const { return kind() == Kind::Real; }
  // int, real or bool (a bool counts as the number 1 or 0).
  bool is_number() const { return is_int() || is_real() || is_bool(); }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_markup() const { return kind() == Kind::Markup; }
  bool is_string() const { return is_text() || is_markup() || is_lazy(); }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_callable() const { return kind() == Kind::Callable; }
  bool is_lazy() const { return kind() == Kind::Lazy; }

  // Accessors: throw kr::Error when the kind does not match.
  bool as_bool() const;
  int64_t as_int() const;           // Int or Bool
  double as_real() const;           // Real, Int or Bool
  const std::string& text() const;  // Text only
  const std::string& markup_html() const;
  const std::string& undefined_name() const;
  List& as_list() const;
  Map& as_map() const;
  const Function& as_callable() const;
  const Lazy& as_lazy() const;
  const std::shared_ptr<List>& list_ptr() const;
  const std::shared_ptr<Map>& map_ptr() const;

  // The text form of any value: None for null, "" for undefined,
  // True/False, whole numbers as digits, reals in their shortest round-trip
  // form (100.0, 1e-05), text as itself, lists and maps as repr writes them.
  std::string str() const;
  // The text form, or "" for null and undefined (where str() would say
  // "None"): how a stored column is shown or compared as text.
  std::string text_or_empty() const { return is_none() ? std::string() : str(); }
  // The written form: texts quoted ('a', "it's"), Markup('<b>'), lists and
  // maps as [1, 'a'] and {'k': 2}, "Undefined", anything else as str().
  std::string repr() const;
  // Truth: null, undefined, false, 0, 0.0, "" and empty lists and maps are
  // false; everything else is true.
  bool truthy() const;
  explicit operator bool() const = delete;  // use truthy(); avoids silent mistakes

  // Map / list lookups that never throw: a missing key or wrong kind gives null.
  Value get(std::string_view key) const;
  Value at(size_t index) const;

  // Equality by value: numbers of any kind (1 == 1.0 == True), text equals
  // markup of the same characters, lazy texts compare on their written text,
  // lists and maps item by item.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }
  // Ordering: numbers by value, texts by code point, lists item by item;
  // throws kr::Error for kinds that have no order (None < 1).
  static bool less(const Value& a, const Value& b);
  size_t hash() const;

  Value clone() const;  // deep copy of containers

  // JSON: objects become Maps (order kept), arrays Lists.
  static Value from_json(const nlohmann::ordered_json& j);
  static Value from_json(const nlohmann::json& j);
  nlohmann::ordered_json to_json() const;

 private:
  std::variant<Null, Undefined, bool, int64_t, double, std::string, Markup, std::shared_ptr<List>, std::shared_ptr<Map>,
               std::shared_ptr<Function>, std::shared_ptr<Lazy>>
      v_;
};

// A list; `tuple` only changes how it prints ("(1, 2)" against "[1, 2]").
class List : public std::vector<Value> {
 public:
  using std::vector<Value>::vector;
  List() = default;
  List(std::vector<Value> v, bool is_tuple = false) : std::vector<Value>(std::move(v)), tuple(is_tuple) {}
  bool tuple = false;
};

// A map with text keys that keeps its items in insertion order.
class Map {
 public:
  using Item = std::pair<std::string, Value>;
  Map() = default;
  Map(std::initializer_list<Item> items);

  const Value* find(std::string_view key) const { return find(key, index_.empty() ? 0 : hash_key(key)); }
  Value* find(std::string_view key) { return find(key, index_.empty() ? 0 : hash_key(key)); }
  // The same with the key's hash_key worked out before (a template's names
  // have theirs made once, when it is compiled).
  const Value* find(std::string_view key, size_t hash) const;
  Value* find(std::string_view key, size_t hash) {
    return const_cast<Value*>(static_cast<const Map*>(this)->find(key, hash));
  }
  static size_t hash_key(std::string_view key) noexcept;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Null when absent.
  Value get(std::string_view key) const;
  // Inserts null when absent.
  Value& operator[](std::string_view key);
  void set(std::string key, Value v);
  bool erase(std::string_view key);
  void clear();
  // Room for n items without growing (the items and their table).
  void reserve(size_t n);

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  const std::vector<Item>& items() const { return items_; }

  // Keys other than text, as a template's {1: 'one'} makes them, are kept
  // under a name no UTF-8 text can be (it starts with the byte 0xFF), so
  // that 1 and '1' stay apart. key_name gives the name a key is kept under
  // (text: itself; 1, 1.0 and True alike, since they are equal) and
  // throws kr::Error for a value that cannot be a key (a list or a mapping);
  // key_value turns a kept name back into the key.
  static std::string key_name(const Value& key);
  static Value key_value(std::string_view name);
  static bool is_key_name(std::string_view name) { return !name.empty() && name[0] == '\xff'; }

 private:
  void reindex();
  void index_add(uint32_t pos, size_t hash);
  std::vector<Item> items_;
  // Once a map grows past a handful of keys (small maps scan), an open
  // table of item positions by key hash: each slot holds a position + 1, or
  // 0 when empty; its size is a power of two at least twice the items. It
  // holds no key text, so building and copying it allocates once.
  std::vector<uint32_t> index_;
};

// Arguments of a call from a template or other dynamic caller.
struct Args {
  std::vector<Value> pos;
  std::vector<std::pair<std::string, Value>> kw;
  // Opaque pointer to the caller's context (the template engine sets it for
  // functions that need the render context); null elsewhere.
  void* context = nullptr;
  // The first positional argument where the caller keeps it, when the
  // caller lent it instead of copying it in; pos[0] is then only a null
  // placeholder. get() reads it; the template engine lends only to its own
  // built-in filters.
  const Value* lent = nullptr;

  // Positional argument `i`, else keyword `name`, else `fallback`.
  Value get(size_t i, std::string_view name, Value fallback = {}) const;
  bool has(size_t i, std::string_view name) const;
  const Value* kwarg(std::string_view name) const;
};

// Text whose printed form is worked out when it is printed (for example a
// label that follows a setting). Equality, ordering and hashing use `written`.
struct Lazy {
  std::string written;
  std::function<std::string(const std::string&)> render;
  std::string str() const { return render ? render(written) : written; }
};

// The characters of a string-like value (text, Markup, or a lazy text's
// `written`); nullptr for every other kind.
const std::string* chars(const Value& v);

}  // namespace kr
