// The certificate fetch's two heavy steps. A download of a 25 MiB file from
// a fake laboratory on loopback through the fetch's own checks (two
// look-ups, the pinned connection, the redirect loop, the body cap), beside
// a bare libcurl download of the same file into memory; each also reports
// the growth of the peak resident memory of a fresh child doing it once
// (peak_growth_kib). And the search of a page for candidate links, on a
// 2.5 MiB page with 10,000 links and a 25 MiB page with 100,000, beside the
// floor: one bare PCRE2 (JIT) pass of the first pattern over the same page.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fstream>
#include <functional>
#include <thread>

#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/internal/policy.h"
#include "peak_memory.h"

namespace {

namespace cf = kr::coa_fetch;
using kr::bench::peak_growth_kib;

// A fake laboratory on 127.0.0.2 serving one file of the largest size a
// fetch takes, and the policy that lets the fetch reach it.
struct Lab {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string body;
  Lab() {
    body = "%PDF-1.7\n";
    uint32_t x = 12345;
    while (body.size() < cf::MAX_BYTES) {
      x = x * 1103515245u + 12345u;
      body.push_back(static_cast<char>(x >> 24));
    }
    server.Get("/big.pdf", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(body.size(), "application/pdf",
                             [this](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                               return true;
                             });
    });
    port = server.bind_to_any_port("127.0.0.2");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    cf::internal::Policy p;
    p.ports.insert(port);
    p.also_public = [](const std::string& ip) { return ip == "127.0.0.2"; };
    p.resolve = [](const std::string&, int) { return std::optional<std::vector<std::string>>({"127.0.0.2"}); };
    cf::internal::set_policy(p);
  }
  ~Lab() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://lab.example:" + std::to_string(port) + "/big.pdf"; }
};

Lab& lab() {
  static Lab l;
  return l;
}

size_t keep(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The same download with libcurl alone: no checks, no cap, no pin, the
// whole body's room taken at once.
std::string bare_download(const std::string& url) {
  std::string body;
  body.reserve(cf::MAX_BYTES);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_slist* pin = curl_slist_append(nullptr, ("lab.example:" + std::to_string(lab().port) + ":127.0.0.2").c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, pin);
  curl_easy_perform(h);
  curl_slist_free_all(pin);
  curl_easy_cleanup(h);
  return body;
}

void BM_FetchGet25MiB(benchmark::State& state) {
  const std::string url = lab().url();
  for (auto _ : state) {
    cf::internal::Got g = cf::internal::get(url);
    if (g.body.size() != cf::MAX_BYTES) state.SkipWithError("short body");
    benchmark::DoNotOptimize(g.body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cf::MAX_BYTES));
  state.counters["peak_growth_kib"] = peak_growth_kib([&] { benchmark::DoNotOptimize(cf::internal::get(url)); });
}

void BM_BareCurl25MiB(benchmark::State& state) {
  const std::string url = lab().url();
  for (auto _ : state) {
    std::string body = bare_download(url);
    if (body.size() != cf::MAX_BYTES) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cf::MAX_BYTES));
  state.counters["peak_growth_kib"] = peak_growth_kib([&] { benchmark::DoNotOptimize(bare_download(url)); });
}

// A lab's page of about `bytes` holding `links` links: PDFs, pictures,
// furniture, script paths and plain text in between.
std::string page_of(size_t bytes, size_t links) {
  std::string html = "<!doctype html><html><body>\n";
  const size_t filler = bytes / links;
  for (size_t i = 0; i < links; ++i) {
    switch (i % 4) {
      case 0:
        html += "<a href=\"../files/coa-" + std::to_string(i) + ".pdf?v=1&amp;x=2\">COA</a>";
        break;
      case 1:
        html += "<img src='/img/result-" + std::to_string(i) + ".png'>";
        break;
      case 2:
        html += "<img src=logo-" + std::to_string(i) + ".png>";
        break;
      default:
        html += "<script>load(\"assets/database/r" + std::to_string(i) + ".webp\")</script>";
    }
    const size_t want = html.size() + filler;
    while (html.size() < want) html += "Purity by HPLC, mass by LC-MS. ";
  }
  return html + "</body></html>\n";
}

void BM_Candidates(benchmark::State& state) {
  const std::string html = page_of(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  size_t found = 0;
  for (auto _ : state) {
    const auto links = cf::internal::candidates(html, "https://lab.example/results/verify");
    found = links.size();
    benchmark::DoNotOptimize(links.data());
  }
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}

// The floor: PCRE2 with JIT over the same page, the first pattern only,
// each captured value counted and nothing else done.
void BM_BarePcre2Pass(benchmark::State& state) {
  const std::string html = page_of(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  int err = 0;
  PCRE2_SIZE at = 0;
  const char* pattern = R"((?:href|src|data|content)\s*=\s*["']([^"'<>]+)["'])";
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &err, &at, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    PCRE2_SIZE pos = 0;
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(html.data()), html.size(), pos, 0, md, nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      ++found;
      pos = ov[1];
    }
  }
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}

BENCHMARK(BM_FetchGet25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurl25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Candidates)
    ->Args({2621440, 10000})
    ->Args({26214400, 100000})
    ->Args({26214400, 10000})
    ->Args({2621440, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePcre2Pass)->Args({2621440, 10000})->Args({26214400, 100000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
