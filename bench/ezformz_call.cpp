// The EZFormz connection's heavy paths, each beside its reference in the
// same run:
// - _fit of a result holding a 100,000-row list and a 10-name list down to
//   the default limit, beside one plain json::dumps of the whole result: the
//   encodes it made (guarded to a few more than log2 of the two lengths) and
//   its time as a multiple of the one dump (guarded too);
// - one reading of 50 pages of 100 orders from a fake EZFormz on loopback
//   through list_orders, beside the floor: bare libcurl fetching the same
//   50 pages and parsing each; wall time and peak memory of each;
// - one answer of exactly 52,428,800 bytes through _call, beside bare
//   libcurl and one parse; the peak resident growth of a fresh child as a
//   multiple of the body (guarded below).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "ezformz/ezformz.h"
#include "peak_memory.h"
#include "secrets/secrets.h"
#include "support/fake_ezformz.h"

namespace {

namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;
using kr::bench::peak_growth_kib;

Json big_result() {
  Json r = Json::object();
  r["at"] = "2026-01-02T10:00:00";
  r["error"] = nullptr;
  r["names"] = Json::array();
  for (int i = 0; i < 10; ++i) r["names"].push_back("Form " + std::to_string(i));
  r["rows"] = Json::array();
  for (int i = 0; i < 100000; ++i)
    r["rows"].push_back(Json::object({{"sku", "SKU-" + std::to_string(i)},
                                      {"option", 7000 + i},
                                      {"sent", 12},
                                      {"was", 10},
                                      {"note", "stock sent"}}));
  return r;
}

const Json& result() {
  static const Json r = big_result();
  return r;
}

void BM_DumpsWhole(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kr::json::dumps(result()));
  state.counters["chars"] = static_cast<double>(kr::json::dumps(result()).size());
}

void BM_Fit100kRows(benchmark::State& state) {
  int encodes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(kr::json::fit(result(), ez::RESULT_MAX, &encodes));
  const double logs = std::log2(100000.0) + std::log2(10.0);
  state.counters["encodes"] = encodes;
  state.counters["log2_sum"] = logs;
  // One fit and one dump timed back to back, several times, the medians set side by side.
  std::vector<double> ratio;
  for (int i = 0; i < 5; ++i) {
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kr::json::dumps(result()));
    const auto b = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kr::json::fit(result(), ez::RESULT_MAX));
    const auto c = std::chrono::steady_clock::now();
    ratio.push_back(std::chrono::duration<double>(c - b).count() / std::chrono::duration<double>(b - a).count());
  }
  std::sort(ratio.begin(), ratio.end());
  state.counters["x_one_dumps"] = ratio[2];
  if (encodes > static_cast<int>(logs) + 4) state.SkipWithError("fit encodes more than the logarithm allows");
  if (ratio[2] > 8.0) state.SkipWithError("fit costs more than eight plain dumps");
}

// 50 pages of 100 orders, every page saying more follows.
struct Orders {
  kr::testing::FakeEzformz fake;
  std::string page;
  Orders() {
    Json items = Json::array();
    for (int i = 0; i < 100; ++i)
      items.push_back(Json::parse(R"({"id": )" + std::to_string(90000 + i) +
                                  R"(, "form_id": "f1", "status": "packing", "created_at": "2026-03-01T10:00:00Z",
        "updated_at": "2026-03-01T10:05:00Z", "total": "119.50", "name": "Pat Example", "email": "pat@example.com",
        "order_items": [{"option_id": 11, "name": "Vial A", "quantity": 2, "price": "49.75"},
                        {"option_id": 12, "name": "Shipping", "quantity": 1, "price": "20.00"}]})"));
    page = kr::json::dumps(Json::object({{"data", items}, {"pagination", Json::object({{"has_more", true}})}}));
    fake.on("GET", "orders", {200, page});
    fake.start();
  }
};

Orders& orders() {
  static Orders o;
  return o;
}

Json record_at(const std::string& base) {
  ::setenv("KR_DATA_KEY", "a-benchmark-data-key-of-more-than-32-characters", 1);
  ::setenv("KR_EZFORMZ_BASE", base.c_str(), 1);
  ez::reset_base_for_tests();
  Json s = Json::object();
  s["key"] = kr::secrets::lock(std::string(ez::LIVE_KEY_PREFIX) + "benchKey_0123456789");
  return s;
}

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

std::string bare_fetch(CURL* h, const std::string& url) {
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);
  return body;
}

// The floor of a reading: a new handle per page as _call has, the page
// parsed and its items kept.
Json bare_pages(const std::string& base) {
  Json all = Json::array();
  for (int page = 1; page <= ez::MAX_PAGES; ++page) {
    CURL* h = curl_easy_init();
    Json data = Json::parse(bare_fetch(h, base + "/orders?page=" + std::to_string(page) + "&per_page=100"));
    curl_easy_cleanup(h);
    for (auto& item : data["data"]) all.push_back(std::move(item));
  }
  return all;
}

void BM_Read50Pages(benchmark::State& state) {
  Json s = record_at(orders().fake.base());
  for (auto _ : state) {
    Json info = Json::object();
    Json all = ez::list_orders(s, Json(), Json(), &info);
    if (all.size() != 5000 || !info.contains("more")) state.SkipWithError("not 50 pages");
    benchmark::DoNotOptimize(all);
  }
  state.counters["peak_growth_kib"] = peak_growth_kib([&] { benchmark::DoNotOptimize(ez::list_orders(s)); });
}

void BM_BareCurl50Pages(benchmark::State& state) {
  const std::string base = orders().fake.base();
  for (auto _ : state) benchmark::DoNotOptimize(bare_pages(base));
  state.counters["peak_growth_kib"] = peak_growth_kib([&] { benchmark::DoNotOptimize(bare_pages(base)); });
}

// Answers of exactly the cap, in two shapes: a list of orders (the parsed
// records outweigh the text several times over, so the client is held to
// the floor plus one body) and a list of long texts (the transport's own
// share shows: held to about three bodies).
std::string orders_body() {
  std::string body = "[";
  for (int i = 0; body.size() + 200 < ez::MAX_ANSWER; ++i) {
    if (i) body += ",";
    body += R"({"id": )" + std::to_string(i) + R"(, "status": "packing", "total": "19.50", "name": "Buyer )" +
            std::to_string(i) + R"("})";
  }
  body.append(ez::MAX_ANSWER - body.size() - 1, ' ');
  return body + "]";
}

std::string texts_body() {
  std::string body = "[";
  const std::string text = "\"" + std::string(1 << 16, 'n') + "\"";
  while (body.size() + text.size() + 2 < ez::MAX_ANSWER) body += (body.size() > 1 ? "," : "") + text;
  body.append(ez::MAX_ANSWER - body.size() - 1, ' ');
  return body + "]";
}

struct Big {
  kr::testing::FakeEzformz fake;
  Big() {
    fake.on("GET", "orders/all", {200, orders_body()});
    fake.on("GET", "texts/all", {200, texts_body()});
    fake.start();
  }
};

Big& big() {
  static Big b;
  return b;
}

void report_body(benchmark::State& state, double kib) {
  state.counters["peak_growth_kib"] = kib;
  state.counters["peak_x_body"] = kib * 1024.0 / static_cast<double>(ez::MAX_ANSWER);
}

Json bare_once(const std::string& url) {
  CURL* h = curl_easy_init();
  Json data = Json::parse(bare_fetch(h, url));
  curl_easy_cleanup(h);
  return data;
}

// Arg 0: the orders; arg 1: the long texts.
const char* shape_path(benchmark::State& state) { return state.range(0) == 0 ? "orders/all" : "texts/all"; }

void BM_Call50MiB(benchmark::State& state) {
  Json s = record_at(big().fake.base());
  const std::string path = shape_path(state);
  for (auto _ : state) benchmark::DoNotOptimize(ez::_call(s, "GET", path));
  const double kib = peak_growth_kib([&] { benchmark::DoNotOptimize(ez::_call(s, "GET", path)); });
  report_body(state, kib);
  const double body_kib = static_cast<double>(ez::MAX_ANSWER) / 1024.0;
  if (state.range(0) == 0) {
    const double floor = peak_growth_kib([&] { benchmark::DoNotOptimize(bare_once(big().fake.base() + "/" + path)); });
    if (kib > floor + body_kib) state.SkipWithError("peak past the floor by more than one body");
  } else if (kib > 3.5 * body_kib) {
    state.SkipWithError("peak past about three bodies");
  }
}

void BM_BareCurl50MiB(benchmark::State& state) {
  const std::string url = big().fake.base() + "/" + shape_path(state);
  for (auto _ : state) benchmark::DoNotOptimize(bare_once(url));
  report_body(state, peak_growth_kib([&] { benchmark::DoNotOptimize(bare_once(url)); }));
}

BENCHMARK(BM_DumpsWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fit100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read50Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurl50Pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Call50MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurl50MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
