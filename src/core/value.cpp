/*
 * Implements the dynamic Value, the Map behind its mapping kind and the lookup of call arguments.
 * Lists, maps, functions and lazy texts sit behind shared pointers, so copying a Value shares
 * them, and clone makes separate lists and maps. Accessors check the kind and throw on a wrong
 * one; printing, comparing, hashing and JSON conversion switch on it. Map keeps its items in
 * insertion order and, once there are enough, a hash table of their positions, which every change
 * must keep in step. Keys that aren't text are stored as marked texts, written by key_name and
 * read back by key_value.
 */
#include "core/value.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/num.h"
#include "core/text.h"

namespace kr {

Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
Value::Value(Function f) : v_(std::make_shared<Function>(std::move(f))) {}
// The pointer must not be null, because as_list, as_map and as_lazy dereference it unchecked.
// Changes made through it show in each Value that shares it.
Value::Value(std::shared_ptr<List> l) : v_(std::move(l)) {}
Value::Value(std::shared_ptr<Map> m) : v_(std::move(m)) {}
Value::Value(std::shared_ptr<Lazy> z) : v_(std::move(z)) {}

Value Value::list(std::initializer_list<Value> items) { return Value(List(items)); }
Value Value::tuple(std::initializer_list<Value> items) {
  List l(items);
  // This flag alone sets a tuple apart: it changes the written form, makes it unequal to a list of
  // the same items and lets it serve as a map key.
  l.tuple = true;
  return Value(std::move(l));
}
Value Value::map() { return Value(Map{}); }

namespace {
[[noreturn]] void wrong_kind(const char* want, const Value& v) {
  throw Error(std::string("expected ") + want + ", got " + v.repr());
}
}  // namespace

bool Value::as_bool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  wrong_kind("a flag", *this);
}
// A flag counts as 0 or 1; a real is refused even when whole, so no fraction is lost unnoticed.
int64_t Value::as_int() const {
  if (auto p = std::get_if<int64_t>(&v_)) return *p;
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
  wrong_kind("a whole number", *this);
}
double Value::as_real() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  // Whole numbers beyond 2^53 may be rounded, as a double holds no more bits.
  if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
  wrong_kind("a number", *this);
}
const std::string& Value::text() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrong_kind("text", *this);
}
const std::string& Value::markup_html() const {
  if (auto p = std::get_if<Markup>(&v_)) return p->html;
  wrong_kind("markup", *this);
}
const std::string& Value::undefined_name() const {
  if (auto p = std::get_if<Undefined>(&v_)) return p->name;
  wrong_kind("undefined", *this);
}
// const covers the Value, not the list: the reference leads to the shared list, and a change shows
// in all Values that hold it.
List& Value::as_list() const {
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) return **p;
  wrong_kind("a list", *this);
}
Map& Value::as_map() const {
  if (auto p = std::get_if<std::shared_ptr<Map>>(&v_)) return **p;
  wrong_kind("a mapping", *this);
}
const Function& Value::as_callable() const {
  if (auto p = std::get_if<std::shared_ptr<Function>>(&v_)) return **p;
  wrong_kind("a callable", *this);
}
const Lazy& Value::as_lazy() const {
  if (auto p = std::get_if<std::shared_ptr<Lazy>>(&v_)) return **p;
  wrong_kind("lazy text", *this);
}
// Refers to the pointer inside this Value; copy it to keep the list alive longer than the Value.
const std::shared_ptr<List>& Value::list_ptr() const {
  if (auto p = std::get_if<std::shared_ptr<List>>(&v_)) return *p;
  wrong_kind("a list", *this);
}
const std::shared_ptr<Map>& Value::map_ptr() const {
  if (auto p = std::get_if<std::shared_ptr<Map>>(&v_)) return *p;
  wrong_kind("a mapping", *this);
}

namespace {
// Declared ahead because lists and maps call back into it for their items. Nothing tracks what was
// visited, so a container must not hold itself.
void repr_into(std::string& out, const Value& v);

void list_repr(std::string& out, const List& l) {
  out += l.tuple ? "(" : "[";
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += ", ";
    repr_into(out, l[i]);
  }
  // The comma keeps a one-item tuple, (1,), apart from a number in parentheses.
  if (l.tuple && l.size() == 1) out += ",";
  out += l.tuple ? ")" : "]";
}

void map_repr(std::string& out, const Map& m) {
  out += "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    // A marked key prints as the value it stands for: the number 1 as 1, the text "1" as '1'.
    out += Map::is_key_name(k) ? Map::key_value(k).repr() : text::repr(k);
    out += ": ";
    repr_into(out, v);
  }
  out += "}";
}

void repr_into(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text:
      out += text::repr(v.text());
      break;
    case Value::Kind::Markup:
      out += "Markup(" + text::repr(v.markup_html()) + ")";
      break;
    case Value::Kind::Lazy:
      out += text::repr(v.as_lazy().str());
      break;
    case Value::Kind::List:
      list_repr(out, v.as_list());
      break;
    case Value::Kind::Map:
      map_repr(out, v.as_map());
      break;
    default:
      // The kinds left over are written by str() without coming back here, so the two can't call
      // each other endlessly.
      out += v.str();
  }
}
}  // namespace

std::string Value::str() const {
  switch (kind()) {
    case Kind::Null:
      return "None";
    case Kind::Undefined:
      return "";
    case Kind::Bool:
      return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int:
      return std::to_string(std::get<int64_t>(v_));
    case Kind::Real:
      return num::repr(std::get<double>(v_));
    case Kind::Text:
      return std::get<std::string>(v_);
    case Kind::Markup:
      return std::get<Markup>(v_).html;
    case Kind::Lazy:
      return as_lazy().str();
    case Kind::Callable:
      return "<function>";
    case Kind::List:
    case Kind::Map: {
      std::string out;
      repr_into(out, *this);
      return out;
    }
  }
  return "";
}

std::string Value::repr() const {
  // str() gives an empty text for undefined, which would leave a message such as wrong_kind's
  // without its value.
  if (kind() == Kind::Undefined) return "Undefined";
  std::string out;
  repr_into(out, *this);
  return out;
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null:
    case Kind::Undefined:
      return false;
    case Kind::Bool:
      return std::get<bool>(v_);
    case Kind::Int:
      return std::get<int64_t>(v_) != 0;
    case Kind::Real:
      // NaN counts as true, being unequal to 0.0.
      return std::get<double>(v_) != 0.0;
    case Kind::Text:
      return !std::get<std::string>(v_).empty();
    case Kind::Markup:
      return !std::get<Markup>(v_).html.empty();
    case Kind::Lazy:
      return !as_lazy().written.empty();
    case Kind::List:
      return !as_list().empty();
    case Kind::Map:
      return !as_map().empty();
    case Kind::Callable:
      return true;
  }
  return false;
}

// Other kinds give the same empty Value as a missing key, so lookups can be chained without checks
// between them.
Value Value::get(std::string_view key) const {
  if (!is_map()) return {};
  return as_map().get(key);
}

Value Value::at(size_t index) const {
  if (!is_list()) return {};
  const auto& l = as_list();
  return index < l.size() ? l[index] : Value();
}

// A non-null result doubles as the test for text of any sort, which is how text, markup and lazy
// text compare with each other. The pointer leads into storage held by v and must not outlive it.
const std::string* chars(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text:
      return &v.text();
    case Value::Kind::Markup:
      return &v.markup_html();
    case Value::Kind::Lazy:
      // hash and key_name read `written` too, so lazy text that equals a plain text also hashes
      // alike and finds the same map item.
      return &v.as_lazy().written;
    default:
      return nullptr;
  }
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  // Numbers go before the kind check so that 2 equals 2.0. Two whole numbers are compared as such,
  // because doubles would merge neighbours beyond 2^53.
  if (a.is_number() && b.is_number()) {
    if (a.is_real() || b.is_real()) return a.as_real() == b.as_real();
    return a.as_int() == b.as_int();
  }
  const std::string* sa = chars(a);
  const std::string* sb = chars(b);
  if (sa && sb) return *sa == *sb;
  if (a.kind() != b.kind()) {
    return (a.kind() == K::Null && b.kind() == K::Null);
  }
  switch (a.kind()) {
    case K::Null:
      return true;
    case K::Undefined:
      return true;
    case K::List: {
      const auto& la = a.as_list();
      const auto& lb = b.as_list();
      if (la.tuple != lb.tuple || la.size() != lb.size()) return false;
      for (size_t i = 0; i < la.size(); ++i)
        if (!(la[i] == lb[i])) return false;
      return true;
    }
    case K::Map: {
      const auto& ma = a.as_map();
      const auto& mb = b.as_map();
      // Order plays no part: keys are unique, so with equal sizes it is enough to find each item
      // of one map in the other.
      if (ma.size() != mb.size()) return false;
      for (const auto& [k, v] : ma) {
        const Value* o = mb.find(k);
        if (!o || !(*o == v)) return false;
      }
      return true;
    }
    case K::Callable:
      return &a.as_callable() == &b.as_callable();
    default:
      return false;
  }
}

bool Value::less(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_real() || b.is_real()) return a.as_real() < b.as_real();
    return a.as_int() < b.as_int();
  }
  const std::string* sa = chars(a);
  const std::string* sb = chars(b);
  // Texts order by code point, which is the byte order of their UTF-8.
  if (sa && sb) return *sa < *sb;
  if (a.is_list() && b.is_list()) {
    const auto& la = a.as_list();
    const auto& lb = b.as_list();
    // The first unequal pair decides. If one list is the start of the other, the shorter comes
    // first: [1, 2] before [1, 2, 0].
    for (size_t i = 0; i < la.size() && i < lb.size(); ++i) {
      if (la[i] == lb[i]) continue;
      return less(la[i], lb[i]);
    }
    return la.size() < lb.size();
  }
  // Nulls, maps and mixed kinds such as text and number have no order, so sorting them ends here.
  throw Error("'<' not supported between " + a.repr() + " and " + b.repr());
}

size_t Value::hash() const {
  switch (kind()) {
    case Kind::Null:
    case Kind::Undefined:
      return 0x9e3779b9;
    case Kind::Bool:
    case Kind::Int:
      return std::hash<int64_t>()(as_int());
    case Kind::Real: {
      // The bound keeps the cast defined, as int64_t ends near 9.22e18; fractions, infinities and
      // NaN hash as doubles.
      double d = std::get<double>(v_);
      // Equal numbers hash alike: 2.0 hashes as 2.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
        return std::hash<int64_t>()(static_cast<int64_t>(d));
      return std::hash<double>()(d);
    }
    case Kind::Text:
      return std::hash<std::string>()(text());
    case Kind::Markup:
      return std::hash<std::string>()(markup_html());
    case Kind::Lazy:
      return std::hash<std::string>()(as_lazy().written);
    case Kind::List: {
      size_t h = 0x345678;
      // Multiplying what came before makes the order of items count. The tuple flag is left out,
      // so a list and a tuple of the same items share a hash and only equality tells them apart.
      for (const auto& v : as_list()) h = h * 1000003 ^ v.hash();
      return h;
    }
    case Kind::Map:
      return std::hash<const void*>()(&as_map());
    case Kind::Callable:
      return std::hash<const void*>()(&as_callable());
  }
  return 0;
}

// Copies lists and maps at every level; functions and lazy texts stay shared with the original.
// Map keys are passed on in their stored form, so marked ones keep their meaning.
Value Value::clone() const {
  if (is_list()) {
    List l;
    l.tuple = as_list().tuple;
    for (const auto& v : as_list()) l.push_back(v.clone());
    return Value(std::move(l));
  }
  if (is_map()) {
    Map m;
    for (const auto& [k, v] : as_map()) m.set(k, v.clone());
    return Value(std::move(m));
  }
  return *this;
}

Value Value::from_json(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      // The parser files non-negative integers as unsigned. One above INT64_MAX doesn't fit an
      // int64_t and becomes the nearest double instead of wrapping to a negative number.
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<int64_t>(u));
    }
    case nlohmann::json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(from_json(e));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m.set(it.key(), from_json(it.value()));
      return Value(std::move(m));
    }
    default:
      return Value();
  }
}

// The detour through text changes the JSON type. A plain json object holds its keys sorted, so the
// map gets them in that order, and dump() throws on text that isn't valid UTF-8.
Value Value::from_json(const nlohmann::json& j) { return from_json(nlohmann::ordered_json::parse(j.dump())); }

nlohmann::ordered_json Value::to_json() const {
  switch (kind()) {
    case Kind::Null:
    case Kind::Undefined:
      return nullptr;
    case Kind::Bool:
      return std::get<bool>(v_);
    case Kind::Int:
      return std::get<int64_t>(v_);
    case Kind::Real:
      return std::get<double>(v_);
    case Kind::Text:
      return std::get<std::string>(v_);
    case Kind::Markup:
      return std::get<Markup>(v_).html;
    case Kind::Lazy:
      return as_lazy().str();
    case Kind::List: {
      auto arr = nlohmann::ordered_json::array();
      for (const auto& v : as_list()) arr.push_back(v.to_json());
      return arr;
    }
    case Kind::Map: {
      auto obj = nlohmann::ordered_json::object();
      for (const auto& [k, v] : as_map()) {
        if (!Map::is_key_name(k)) {
          obj[k] = v.to_json();
          continue;
        }
        // JSON keys are text: True, None and numbers as json.dumps writes them.
        Value key = Map::key_value(k);
        // Different keys can meet in one name: the number 1 and the text "1" both become "1", and
        // the later item overwrites the earlier.
        obj[key.is_bool() ? (key.as_bool() ? "true" : "false") : key.is_null() ? "null" : key.str()] = v.to_json();
      }
      return obj;
    }
    case Kind::Callable:
      return nullptr;
  }
  return nullptr;
}

// ---- Map ----

namespace {
// Smaller maps are scanned item by item, unless reserve has already built a table.
constexpr size_t kIndexFrom = 10;

// n must be at most 8; bytes not filled stay zero. memcpy copes with any alignment, but the result
// follows the machine's byte order, so hashes don't carry over between platforms.
uint64_t load_bytes(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}
}  // namespace

size_t Map::hash_key(std::string_view key) noexcept {
  // Keys are short names: eight bytes at a time, mixed by multiplication.
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // Starting from the length sets apart keys that differ only in trailing zero bytes, which
  // load_bytes would read alike.
  uint64_t h = key.size() * kMul;
  const char* p = key.data();
  size_t n = key.size();
  // An 11-byte key takes one round of eight here and its last three bytes below.
  for (; n >= 8; p += 8, n -= 8) h = (h ^ load_bytes(p, 8)) * kMul, h ^= h >> 29;
  if (n) h = (h ^ load_bytes(p, n)) * kMul;
  // The table takes the low bits, and a product's low bits see only the
  // input's low bits: keys that share a prefix and differ in their last
  // characters ("ORD-0001", "ORD-0002") would fall into long runs of
  // neighbouring slots. The finaliser spreads every bit over all of them.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

Map::Map(std::initializer_list<Item> items) {
  items_.reserve(items.size());
  // Through set, a repeated key keeps its first place and takes the last value.
  for (const auto& it : items) set(it.first, it.second);
}

// Slots hold the position plus one, because 0 marks a free slot. The mask needs a power of two as
// slot count, and the loop needs a free slot to end; callers keep the table at most half full.
// Hash 70 in 32 slots starts at 70 & 31 = 6 and tries 7 next if that is taken. The key must not be
// in the table yet, as nothing here checks for it.
void Map::index_add(uint32_t pos, size_t hash) {
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask)
    if (index_[i] == 0) {
      index_[i] = pos + 1;
      return;
    }
}

void Map::reserve(size_t n) {
  items_.reserve(n);
  if (n < kIndexFrom || index_.size() >= n * 2) return;
  // Doubling from 32 keeps a power of two: n = 20 needs 40 slots and gets 64.
  size_t slots = 32;
  while (slots < n * 2) slots *= 2;
  index_.assign(slots, 0);
  for (size_t i = 0; i < items_.size(); ++i) index_add(static_cast<uint32_t>(i), hash_key(items_[i].first));
}

// Builds the table anew from items_, for when positions have shifted or it has grown too full.
// Below kIndexFrom items it stays empty, which sends find to its plain scan.
void Map::reindex() {
  index_.clear();
  if (items_.size() < kIndexFrom) return;
  size_t slots = 32;
  while (slots < items_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (size_t i = 0; i < items_.size(); ++i) index_add(static_cast<uint32_t>(i), hash_key(items_[i].first));
}

// `hash` is read only when the map has a table.
const Value* Map::find(std::string_view key, size_t hash) const {
  // The pointer returned leads into items_ and holds only until an item is added or removed.
  if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t at = index_[i];
      // A free slot proves the key absent: index_add would have used it, and erase rebuilds the
      // table rather than leaving gaps in a run.
      if (at == 0) return nullptr;
      const Item& it = items_[at - 1];
      // Different keys can share a run of slots, so the whole key is compared.
      if (it.first == key) return &it.second;
    }
  }
  for (const auto& it : items_)
    if (it.first == key) return &it.second;
  return nullptr;
}

Value Map::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value();
}

Value& Map::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  set(std::string(key), Value());
  // set has just appended the missing key, so its item is the last one.
  return items_.back().second;
}

void Map::set(std::string key, Value v) {
  // A small map scans: its keys' hashes are needed only once it has a table.
  const size_t h = index_.empty() ? 0 : hash_key(key);
  // A known key keeps its place in the order and its table entry; only the value changes.
  if (Value* existing = find(key, h)) {
    *existing = std::move(v);
    return;
  }
  // key is moved from here, so its hash had to be taken before.
  items_.emplace_back(std::move(key), std::move(v));
  // The table may be at most half full: 32 slots take 16 items, and the 17th makes reindex build
  // 64. Without a table, the tenth item brings the first one.
  if (!index_.empty() && items_.size() * 2 <= index_.size())
    index_add(static_cast<uint32_t>(items_.size() - 1), h);
  else if (items_.size() >= kIndexFrom)
    reindex();
}

bool Map::erase(std::string_view key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->first == key) {
      items_.erase(it);
      // The items behind the gap moved up by one, so their stored positions no longer fit. Each
      // erase therefore costs time in proportion to the map's size.
      reindex();
      return true;
    }
  }
  return false;
}

void Map::clear() {
  items_.clear();
  index_.clear();
}

// A text is its own name; other kinds get the byte 0xFF, a letter for the kind and the value. That
// byte never occurs in valid UTF-8, so such names can't clash with valid text keys. Equal numbers
// must share a name: True, 1 and 1.0 all end in "i1".
std::string Map::key_name(const Value& key) {
  switch (key.kind()) {
    case Value::Kind::Text:
      return key.text();
    case Value::Kind::Markup:
      return key.markup_html();
    case Value::Kind::Lazy:
      return key.as_lazy().written;
    case Value::Kind::Null:
      // The literal is in two pieces because a hex escape takes in every hex digit that follows;
      // in "\xff" "f" below, the letter would be swallowed.
      return std::string(
          "\xff"
          "n");
    case Value::Kind::Undefined:
      return std::string(
          "\xff"
          "u");
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return std::string(
                 "\xff"
                 "i") +
             std::to_string(key.as_int());
    case Value::Kind::Real: {
      double d = key.as_real();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
        return std::string(
                   "\xff"
                   "i") +
               std::to_string(static_cast<int64_t>(d));
      return std::string(
                 "\xff"
                 "f") +
             num::repr(d);
    }
    case Value::Kind::List:
      if (key.as_list().tuple) {
        // Each item as its length and its own name.
        std::string out =
            "\xff"
            "t";
        for (const auto& item : key.as_list()) {
          // The length lets key_value find each item's end even when it holds colons or is itself
          // a tuple. (1, "ab") becomes the mark, "t", "3:" with the three-byte name of 1, then
          // "2:ab".
          std::string part = key_name(item);
          out += std::to_string(part.size()) + ":" + part;
        }
        return out;
      }
      // A tuple with a plain list inside fails too, through the key_name call on that item.
      [[fallthrough]];
    default:
      throw Error("unhashable type: '" +
                  std::string(key.is_list()  ? "list"
                              : key.is_map() ? "dict"
                                             : "function") +
                  "'");
  }
}

Value Map::key_value(std::string_view name) {
  // The size check keeps name[1] and substr(2) within the text.
  if (!is_key_name(name) || name.size() < 2) return Value(name);
  std::string_view rest = name.substr(2);
  switch (name[1]) {
    case 'n':
      return Value();
    case 'u':
      return Value::undefined();
    case 'i':
      // Flags and whole reals were stored in this form too, so True comes back as 1 and 2.0 as 2.
      return Value(static_cast<int64_t>(std::stoll(std::string(rest))));
    case 'f':
      return Value(std::stod(std::string(rest)));
    case 't': {
      List items;
      items.tuple = true;
      while (!rest.empty()) {
        size_t colon = rest.find(':');
        // n counts bytes, as key_name wrote it. An item "2:ab" has its colon at 1, so 1 + 1 + 2 =
        // 4 bytes are dropped before the next one.
        size_t n = std::stoul(std::string(rest.substr(0, colon)));
        items.push_back(key_value(rest.substr(colon + 1, n)));
        rest.remove_prefix(colon + 1 + n);
      }
      return Value(std::move(items));
    }
    default:
      return Value(name);
  }
}

// ---- Args ----

const Value* Args::kwarg(std::string_view name) const {
  for (const auto& [k, v] : kw)
    if (k == name) return &v;
  return nullptr;
}

Value Args::get(size_t i, std::string_view name, Value fallback) const {
  // The lent value goes ahead of pos[0], a position ahead of the name, and the fallback comes
  // last.
  if (i == 0 && lent) return *lent;
  if (i < pos.size()) return pos[i];
  if (const Value* v = kwarg(name)) return *v;
  return fallback;
}

bool Args::has(size_t i, std::string_view name) const { return i < pos.size() || kwarg(name) != nullptr; }

}  // namespace kr
