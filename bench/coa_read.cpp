// COA reading, each beside a reference doing the same work:
// - pdf_text on a 12-page text certificate, one document per repetition
//   (median and p99 per document, and per page), beside `pdftotext -layout`
//   from poppler-utils on the same file (a process of its own, so its time
//   includes starting it). Goal: at most 1.5 times pdftotext's time, and
//   well under a second per document. pdf_text reads in a bounded helper
//   process too; beside it, the same reading done in this process (the
//   floor), so the difference is what the helper's start costs.
// - looks_like_coa and clean_text on that certificate's text and on a
//   100,000-character letter-spaced text (and a 10,000-character one):
//   chars/s should stay flat between the sizes. The clean-up collapses the
//   letter-spaced texts, which the certificate doesn't need, so it does
//   more per character there; between the two letter-spaced sizes it
//   should not change.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "coa/clean.h"
#include "coa/internal/pdf_read.h"
#include "coa/pdf_text.h"
#include "coa/score.h"
#include "core/text.h"
#include "pdfdoc/document.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int PAGES = 12;

// The 12-page certificate: a results table, its sections and sign-off on
// every page.
const std::string& certificate_path() {
  static const std::string path = [] {
    kr::pdfdoc::Document doc;
    for (int p = 0; p < PAGES; ++p) {
      doc.page();
      double y = 60;
      doc.text(72, y, "Certificate of Analysis - page " + std::to_string(p + 1), {.size = 16, .bold = true});
      y += 30;
      for (int row = 0; row < 40; ++row) {
        doc.text(72, y, "Analyte " + std::to_string(row) + " Specification");
        doc.text(300, y, std::to_string(90 + row % 10) + "." + std::to_string(row % 7) + "%");
        doc.text(420, y, row % 5 ? "Pass" : "Conforms");
        y += 15;
      }
      doc.text(72, y + 10, "Reviewed by: Quality Control   Approved by: Laboratory Director");
    }
    const fs::path file = fs::temp_directory_path() / "kr_bench_coa_certificate.pdf";
    std::ofstream(file, std::ios::binary) << doc.bytes();
    return file.string();
  }();
  return path;
}

const std::string& certificate_text() {
  static const std::string text = kr::coa::pdf_text(certificate_path()).first;
  return text;
}

// A letter-spaced text of about `chars` characters.
std::string spaced(size_t chars) {
  const std::string line = "C e r t i f i c a t e  o f  A n a l y s i s   P u r i t y   9 9 . 1 %\n";
  std::string out;
  while (out.size() + line.size() <= chars) out += line;
  return out;
}

// Arg 0: the certificate's text; 1: 100,000 letter-spaced characters; 2:
// 10,000 of them, to show the letter-spaced work grows in step with size.
const std::string& text_for(int64_t arg) {
  static const std::string big = spaced(100000), small = spaced(10000);
  return arg == 0 ? certificate_text() : arg == 1 ? big : small;
}

const char* label_for(int64_t arg) {
  return arg == 0 ? "12-page certificate" : arg == 1 ? "100,000 letter-spaced" : "10,000 letter-spaced";
}

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<size_t>(std::ceil(0.99 * s.size())) - 1)];
}

void per_page(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["ms/page"] = seconds * 1000 / PAGES;
}

void BM_PdfText(benchmark::State& state) {
  const std::string& path = certificate_path();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto got = kr::coa::pdf_text(path);
    benchmark::DoNotOptimize(got);
    per_page(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_PdfTextInProcess(benchmark::State& state) {
  const std::string& path = certificate_path();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto got = kr::coa::internal::read_text_here(path, start + std::chrono::seconds(kr::coa::READ_SECONDS));
    benchmark::DoNotOptimize(got);
    per_page(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_PdftotextLayout(benchmark::State& state) {
  const std::string& path = certificate_path();
  std::vector<std::string> args = {"pdftotext", "-layout", path, "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("pdftotext can't be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    per_page(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_LooksLikeCoa(benchmark::State& state) {
  const std::string& text = text_for(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kr::coa::looks_like_coa(text));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kr::text::length(text)));
  state.SetLabel(label_for(state.range(0)));
}

void BM_CleanText(benchmark::State& state) {
  const std::string& text = text_for(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(kr::coa::clean_text(text));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kr::text::length(text)));
  state.SetLabel(label_for(state.range(0)));
}

// One document a repetition: its median and p99.
void per_document(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(1)
      ->Repetitions(40)
      ->ComputeStatistics("p99", p99)
      ->ReportAggregatesOnly()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_PdfText)->Apply(per_document);
BENCHMARK(BM_PdfTextInProcess)->Apply(per_document);
BENCHMARK(BM_PdftotextLayout)->Apply(per_document);
BENCHMARK(BM_LooksLikeCoa)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanText)->Arg(0)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
