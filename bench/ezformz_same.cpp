// The whole-order comparison of a kept EZFormz copy (_same_values, the
// equality _same makes once the copy is read), beside nlohmann's own ==:
// - two equal orders of about 5 MB whose objects list their members in
//   reverse order, against == on the same order with its members in the
//   same order;
// - two equal objects of 20,000 members in reverse order, the same way.
// - the wide object with its members shuffled, which no neighbour guess
//   helps: the index alone (reported, and guarded to stay within 20 times).
// == walks both sides in step, so it is the floor; an object compared by a
// scan per member would be thousands of times slower on the wide object.
// Each case times the two side by side and is guarded to stay within five
// times the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "ezformz/ezformz.h"
#include "timing.h"

namespace {

namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;

// The value with every object's members in reverse order, all the way down.
Json reversed(const Json& j) {
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(reversed(v));
    return out;
  }
  if (!j.is_object()) return j;
  std::vector<std::pair<std::string, Json>> items;
  for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), reversed(*it));
  Json out = Json::object();
  for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = std::move(it->second);
  return out;
}

Json big_order() {
  Json o = Json::parse(R"({"id": 90001, "form_id": "ez:f1", "status": "packing", "created_at": 1714564800,
    "customer_name": "Pat Example", "customer_email": "pat@example.com", "total": "119.50",
    "shipping_address": {"street": "1 Main St", "city": "Dallas", "state": "TX", "zip": "75201"}})");
  Json items = Json::array();
  for (int i = 0; items.size() < 20000; ++i)
    items.push_back(Json::parse(R"({"option_id": )" + std::to_string(1000 + i) +
                                R"(, "productName": "Vial product number )" + std::to_string(i) +
                                R"(", "optionLabel": "10 Pack", "quantity": 3, "price": "49.75", "sku": "SKU-)" +
                                std::to_string(i) + R"(", "weight": 0.25, "taxable": true, "discount": null,
        "meta": {"lot": "L-)" + std::to_string(i) +
                                R"(", "expires": "2027-01-01", "updated_at": "x"},
        "tags": ["a", "b", "c"], "note": "kept as it came"})"));
  o["order_items"] = Json::object({{"items", items}, {"custom_fields", Json::object()}});
  return o;
}

Json wide_object() {
  Json o = Json::object();
  for (int i = 0; i < 20000; ++i) o["member-" + std::to_string(i)] = i;
  return o;
}

struct Values {
  Json a, same_order, reverse;
};

// The object with its members in a fixed shuffled order.
Json shuffled(const Json& j) {
  std::vector<std::pair<std::string, Json>> items;
  for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), *it);
  std::mt19937 rng(95);
  std::shuffle(items.begin(), items.end(), rng);
  Json out = Json::object();
  for (auto& [k, v] : items) out[k] = std::move(v);
  return out;
}
const Values& order_values() {
  static const Values v = [] {
    Json a = big_order();
    return Values{a, a, reversed(a)};
  }();
  return v;
}
const Values& wide_values() {
  static const Values v = [] {
    Json a = wide_object();
    return Values{a, a, reversed(a)};
  }();
  return v;
}

const Values& shuffled_values() {
  static const Values v = [] {
    Json a = wide_object();
    return Values{a, a, shuffled(a)};
  }();
  return v;
}

// Both comparisons timed back to back; the medians and their ratio, within
// `most` times the reference.
void side_by_side(benchmark::State& state, const Values& v, double most = 5) {
  for (auto _ : state) benchmark::DoNotOptimize(ez::_same_values(v.a, v.reverse));
  if (!ez::_same_values(v.a, v.reverse)) state.SkipWithError("the reversed copy must be equal");
  std::vector<double> ours, theirs;
  for (int i = 0; i < 15; ++i) {
    auto t = kr::bench::Clock::now();
    benchmark::DoNotOptimize(ez::_same_values(v.a, v.reverse));
    ours.push_back(kr::bench::ms_since(t));
    t = kr::bench::Clock::now();
    benchmark::DoNotOptimize(v.a == v.same_order);
    theirs.push_back(kr::bench::ms_since(t));
  }
  const auto o = kr::bench::spread(ours), r = kr::bench::spread(theirs);
  state.counters["same_ms"] = o.median;
  state.counters["same_p10"] = o.p10;
  state.counters["same_p90"] = o.p90;
  state.counters["eq_ms"] = r.median;
  state.counters["eq_p10"] = r.p10;
  state.counters["eq_p90"] = r.p90;
  state.counters["x_eq"] = o.median / r.median;
  state.counters["bytes"] = static_cast<double>(kr::json::dumps(v.a).size());
  if (o.median > most * r.median) state.SkipWithError("_same costs more than its allowance of nlohmann's ==");
}

void BM_SameOrder5MBReversed(benchmark::State& state) { side_by_side(state, order_values()); }
void BM_EqOrder5MBSameOrder(benchmark::State& state) {
  const Values& v = order_values();
  for (auto _ : state) benchmark::DoNotOptimize(v.a == v.same_order);
}
void BM_SameWide20kReversed(benchmark::State& state) { side_by_side(state, wide_values()); }
void BM_EqWide20kSameOrder(benchmark::State& state) {
  const Values& v = wide_values();
  for (auto _ : state) benchmark::DoNotOptimize(v.a == v.same_order);
}

void BM_SameWide20kShuffled(benchmark::State& state) { side_by_side(state, shuffled_values(), 20); }

BENCHMARK(BM_SameOrder5MBReversed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqOrder5MBSameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameWide20kReversed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqWide20kSameOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameWide20kShuffled)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
