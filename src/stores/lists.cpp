// Stores on lists and pages: the store summaries, the stores a lot may be
// sold under, the store of each order and its tag, and the Store filter.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/num.h"
#include "core/text.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

std::optional<int64_t> whole(const Value& v) {
  if (v.is_int()) return v.as_int();
  return std::nullopt;
}

// Eight bytes of text with the ASCII capitals among them made small, all
// at once: a byte's high bit marks it as a capital when its low seven bits
// reach 'A' but not past 'Z' and the byte is ASCII.
uint64_t fold8(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t low7 = w & ~high;
  const uint64_t from_a = low7 + (0x80 - 'A') * ones;
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;
  return w | ((from_a & ~past_z & ~w & high) >> 2);
}

uint64_t load(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

// Order id -> store id, blind to ASCII letter case as the order ids are
// (the keys are kept lower-cased): all the keys' text in one block and an
// open table of entry positions by key hash, so that a list of thousands of
// orders is read in and then filtered order by order without an
// allocation or a lower-cased copy per order.
class OrderStoreIds {
 public:
  // Sets the store of an order id (any letter case), and whether the order
  // was brought in from it.
  void set(std::string_view key, int64_t store, bool brought_in) {
    const uint64_t h = hash(key);
    if (Entry* e = find(key, h)) {
      e->store = store;
      e->brought_in = brought_in;
      return;
    }
    entries_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(key.size()), brought_in, store});
    for (char c : key) text_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (entries_.size() * 2 > index_.size())
      reindex();
    else
      place(entries_.size() - 1, h);
  }
  // The store of an order id (any letter case), or none.
  const int64_t* find(std::string_view key) const {
    const Entry* e = const_cast<OrderStoreIds*>(this)->find(key, hash(key));
    return e ? &e->store : nullptr;
  }
  size_t size() const { return entries_.size(); }
  // fn(lower-cased key, store, brought_in) for every entry, in the order
  // they were first set.
  template <class F>
  void each(F&& fn) const {
    for (const Entry& e : entries_) fn(key_of(e), e.store, e.brought_in);
  }

 private:
  struct Entry {
    uint32_t at;
    uint32_t len : 31;
    uint32_t brought_in : 1;
    int64_t store;
  };
  std::string_view key_of(const Entry& e) const { return std::string_view(text_).substr(e.at, e.len); }
  // Mixed as Map::hash_key mixes, over the key's letters in lower case.
  static uint64_t hash(std::string_view key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = key.size() * kMul;
    const char* p = key.data();
    size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) h = (h ^ fold8(load(p, 8))) * kMul, h ^= h >> 29;
    if (n) h = (h ^ fold8(load(p, n))) * kMul;
    h ^= h >> 32;
    h *= kMul;
    return h ^ (h >> 29);
  }
  // Whether `key` (any letter case) is the lower-cased `kept`.
  static bool same(std::string_view key, std::string_view kept) {
    if (key.size() != kept.size()) return false;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8)
      if (fold8(load(key.data() + i, 8)) != load(kept.data() + i, 8)) return false;
    return i == key.size() || fold8(load(key.data() + i, key.size() - i)) == load(kept.data() + i, key.size() - i);
  }
  // A slot holds the entry's position + 1 in its low half (0: empty) and
  // the top half of its key's hash in the high one, so that a probe past
  // another order's slot rarely reads that order's entry and key.
  static constexpr uint64_t kLow = 0xFFFFFFFFull;
  Entry* find(std::string_view key, uint64_t h) {
    if (index_.empty()) return nullptr;
    const size_t mask = index_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t at = index_[i];
      if (at == 0) return nullptr;
      if ((at & ~kLow) != (h & ~kLow)) continue;
      Entry& e = entries_[(at & kLow) - 1];
      if (same(key, key_of(e))) return &e;
    }
  }
  void place(size_t pos, uint64_t h) {
    const size_t mask = index_.size() - 1;
    size_t i = h & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = (h & ~kLow) | (pos + 1);
  }
  void reindex() {
    size_t slots = 64;
    while (slots < entries_.size() * 2) slots *= 2;
    index_.assign(slots, 0);
    for (size_t i = 0; i < entries_.size(); ++i) place(i, hash(key_of(entries_[i])));
  }
  std::string text_;
  std::vector<Entry> entries_;
  std::vector<uint64_t> index_;
};

// The sales people's orders made for a store, then the orders brought in
// from a store in their place. Only whole-number store ids count.
std::shared_ptr<OrderStoreIds> order_store_ids(db::Connection& conn) {
  auto out = std::make_shared<OrderStoreIds>();
  std::string spare;
  auto add = [&](bool brought_in) {
    return [&, brought_in](const db::Columns& r) {
      if (auto id = r.integer(1)) out->set(r.text(0, spare), *id, brought_in);
    };
  };
  try {
    conn.execute("SELECT order_id, sales_store_id FROM orders WHERE sales_store_id IS NOT NULL").each(add(false));
  } catch (const db::DbError&) {
    *out = OrderStoreIds();  // an older file: only the orders brought in from stores
  }
  conn.execute("SELECT order_id, store_id FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL")
      .each(add(true));
  return out;
}

// A store number as an order's row holds it: a number, or a number's text.
std::optional<int64_t> as_store(const Value& v) {
  if (v.is_none()) return std::nullopt;
  if (v.is_number()) return static_cast<int64_t>(v.as_real());
  if (v.is_string())
    if (auto n = num::parse_number(v.str())) return static_cast<int64_t>(*n);
  return int64_t{0};
}

// The store of the order itself, without following a reship.
std::optional<int64_t> own_store(db::Connection& conn, std::string_view order_id) {
  auto woo =
      conn.execute("SELECT store_id FROM woo_orders WHERE order_id = ? AND state = 'imported'", {Value(order_id)})
          .fetchone();
  if (woo) return as_store((*woo)[0]);
  try {
    auto row = conn.execute("SELECT sales_store_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
    if (row && (*row)[0].truthy()) return as_store((*row)[0]);
  } catch (const db::OperationalError&) {
    // A database from before sales people had stores.
  }
  return std::nullopt;
}

std::optional<std::string> text_entry(const Map& s, std::string_view key) {
  const Value v = s.get(key);
  if (v.is_string()) return v.str();
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> order_store(db::Connection& conn, std::string_view order_id) {
  if (order_id.empty()) return std::nullopt;
  try {
    if (auto s = own_store(conn, order_id)) return s;
    auto row = conn.execute("SELECT reship_of FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
    if (row && (*row)[0].truthy()) {
      std::string replaced = (*row)[0].str();
      if (replaced != order_id) return own_store(conn, replaced);
    }
  } catch (const db::DbError&) {
  }
  return std::nullopt;
}

std::vector<StoreSummary> stores(db::Connection& conn) {
  const auto rows = conn.execute("SELECT id, name, active FROM woo_stores ORDER BY id").fetchall();
  std::vector<StoreSummary> out;
  for (const auto& r : rows) {
    auto id = whole(r[0]);
    if (!id) continue;
    StoreSummary sum;
    sum.id = *id;
    sum.name = r[1].is_string() ? r[1].str() : std::string();
    sum.active = r[2].truthy();
    auto in = using_store(*id);
    const Map s = _meta(conn);
    const Value url = s.get("url");
    sum.url = url.is_string() ? url.str() : std::string();
    sum.last_check = text_entry(s, "last_check");
    if (const Value secs = s.get("last_secs"); secs.is_number() && !secs.is_bool()) sum.last_secs = secs.as_real();
    sum.last_error = text_entry(s, "last_error");
    out.push_back(std::move(sum));
  }
  return out;
}

std::vector<std::pair<int64_t, std::string>> lot_store_choices(db::Connection& conn, std::optional<int64_t> keep) {
  if (keep == 0) keep.reset();
  const std::vector<int64_t> ids = store_ids(conn);
  const bool kept_in = !keep || std::find(ids.begin(), ids.end(), *keep) != ids.end();
  std::vector<std::pair<int64_t, std::string>> out;
  if (ids.size() < 2 && kept_in) return out;
  for (int64_t id : ids) out.emplace_back(id, store_name(conn, id));
  if (!kept_in) out.emplace_back(*keep, store_name(conn, *keep) + " (disconnected)");
  return out;
}

Map order_stores(db::Connection& conn) {
  Map out;
  auto names = store_choices(conn);
  if (names.empty()) return out;
  auto name_of = [&](int64_t id) -> const std::string& {
    for (const auto& [sid, name] : names)
      if (sid == id) return name;
    return names.emplace_back(id, store_name(conn, id)).second;
  };
  const auto by_order = order_store_ids(conn);
  out.reserve(by_order->size());
  // The labels of the orders brought in first, then the store's name alone
  // for the orders that only a sales person's store names (the rows read
  // here are the ones that made the brought-in entries): what labelling
  // every order by its store and then the brought-in ones by their number
  // gives, without making each brought-in order's label twice.
  std::string key, spare, number;
  conn.execute("SELECT order_id, store_id, number FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL")
      .each([&](const db::Columns& r) {
        const auto id = r.integer(1);
        if (!id) return;
        text::ascii_lower(r.text(0, spare), key);
        std::string label = name_of(*id);
        label += " #";
        label += r.text(2, number);
        out.set(key, Value(std::move(label)));
      });
  by_order->each([&](std::string_view order, int64_t id, bool brought_in) {
    if (!brought_in) out.set(std::string(order), Value(name_of(id)));
  });
  return out;
}

std::optional<OrderTest> store_pick(db::Connection& conn, std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::optional<int64_t> sid;
  if (value != "none") {
    sid = num::parse_int(value);
    if (!sid) return std::nullopt;
  }
  std::shared_ptr<const OrderStoreIds> known = order_store_ids(conn);
  return OrderTest([known, sid](std::string_view order_id) {
    const int64_t* found = known->find(order_id);
    if (!sid) return found == nullptr;
    return found != nullptr && *found == *sid;
  });
}

std::string store_tag(db::Connection& conn, std::string_view order_id, Map* request) {
  Value tags = request ? request->get("store_tags") : Value();
  if (!tags.is_map()) {
    tags = Value(order_stores(conn));
    if (request) request->set("store_tags", tags);
  }
  const Value tag = tags.get(text::ascii_lower(order_id));
  return tag.is_string() ? tag.str() : std::string();
}

}  // namespace kr::stores
