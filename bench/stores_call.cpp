// The store client on the largest answer it takes: _call of a JSON list of
// exactly 52,428,800 bytes from a fake store on loopback (the key checks,
// the exchange with its watchdog and caps, the strict UTF-8 check, the
// nesting prescan and the parse), beside the floor: a bare libcurl fetch of
// the same bytes into memory followed by one JSON parse. Each reports the
// growth of the peak resident memory of a fresh child doing it once, as
// KiB and as a multiple of the body; the client's run stops with an error
// when its peak passes the floor's by more than one body. Beside them, the
// refusal of an answer announcing 52,428,801 bytes: the time to the error,
// and the body bytes the fake got to write (none).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "peak_memory.h"
#include "secrets/secrets.h"
#include "stores/rest.h"
#include "support/fake_store.h"

namespace {

namespace st = kr::stores;
using kr::bench::peak_growth_kib;

// A list of small product records padded with blanks to exactly `size` bytes.
std::string json_list(size_t size) {
  std::string out = "[";
  for (int i = 0; out.size() + 120 < size; ++i) {
    if (i) out += ",";
    out += R"({"id": )" + std::to_string(i) + R"(, "sku": "P-)" + std::to_string(i) + R"(", "name": "Product )" +
           std::to_string(i) + R"(", "stock_quantity": 12, "price": "19.50"})";
  }
  out.append(size - out.size() - 1, ' ');
  return out + "]";
}

struct Store {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string body = json_list(st::MAX_ANSWER);
  Store() {
    server.Get("/wp-json/wc/v3/products", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(body.size(), "application/json",
                             [this](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                               return true;
                             });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Store() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Store& store() {
  static Store s;
  return s;
}

kr::Map record(const std::string& url) {
  static const bool keyed = [] {
    ::setenv("KR_DATA_KEY", "a-benchmark-data-key-of-more-than-32-characters", 1);
    return true;
  }();
  (void)keyed;
  return kr::Map{
      {"url", kr::Value(url)}, {"key", kr::Value("ck_bench")}, {"secret", kr::Value(kr::secrets::lock("cs_bench"))}};
}

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The floor: libcurl alone into memory (the body's room taken at once),
// then one parse.
nlohmann::ordered_json bare_fetch_and_parse(const std::string& url) {
  std::string body;
  body.reserve(st::MAX_ANSWER);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return nlohmann::ordered_json::parse(body);
}

void report_peak(benchmark::State& state, double kib) {
  state.counters["peak_growth_kib"] = kib;
  state.counters["peak_x_body"] = kib * 1024.0 / static_cast<double>(st::MAX_ANSWER);
}

void BM_Call50MiB(benchmark::State& state) {
  const kr::Map s = record(store().url());
  for (auto _ : state) {
    st::Answer a = st::_call(s, "GET", "products");
    if (!a.data.is_array()) state.SkipWithError("no list");
    benchmark::DoNotOptimize(a.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(st::MAX_ANSWER));
  const double mine = peak_growth_kib([&] { benchmark::DoNotOptimize(st::_call(s, "GET", "products")); });
  const double floor = peak_growth_kib(
      [&] { benchmark::DoNotOptimize(bare_fetch_and_parse(store().url() + "/wp-json/wc/v3/products")); });
  report_peak(state, mine);
  // The guard: the client may hold the body once beside the parsed data,
  // as the floor does, and no more.
  if (mine > floor + static_cast<double>(st::MAX_ANSWER) / 1024.0)
    state.SkipWithError("peak memory grew past the floor");
}

void BM_BareCurlAndParse50MiB(benchmark::State& state) {
  const std::string url = store().url() + "/wp-json/wc/v3/products";
  for (auto _ : state) {
    auto data = bare_fetch_and_parse(url);
    if (!data.is_array()) state.SkipWithError("no list");
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(st::MAX_ANSWER));
  report_peak(state, peak_growth_kib([&] { benchmark::DoNotOptimize(bare_fetch_and_parse(url)); }));
}

void BM_RefuseAnnounced50MiBPlusOne(benchmark::State& state) {
  // The fake writes its body only to a client still waiting for it.
  kr::testing::RawPeer peer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52428801\r\nConnection: close\r\n\r\n",
      std::string(1 << 16, ' '), true);
  const kr::Map s = record(peer.url());
  for (auto _ : state) {
    try {
      st::_call(s, "GET", "products");
      state.SkipWithError("not refused");
    } catch (const st::WooError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  state.counters["body_bytes_written"] = static_cast<double>(peer.body_written());
}

BENCHMARK(BM_Call50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurlAndParse50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefuseAnnounced50MiBPlusOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
