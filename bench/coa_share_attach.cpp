// The lab-results email's attachments within the 20 MiB budget: 50 stored
// files of 2 MiB (100 MiB in all), each read whole before its size is set
// against the room left, beside the floor: reading the first 10 of them
// (what fits) in one read each and nothing else. Each reports the growth
// of the peak resident memory of a fresh child doing it once
// (peak_growth_kib): about the budget and one file more.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "coa_share/coa_share.h"
#include "files/files.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
using kr::bench::peak_growth_kib;

constexpr size_t FILES = 50;
constexpr size_t SIZE = 2 << 20;

struct Store {
  fs::path data;
  std::unique_ptr<kr::files::UseRoots> roots;
  kr::List groups;
  Store() {
    data = fs::temp_directory_path() / ("kr-bench-attach-" + std::to_string(::getpid()));
    roots = std::make_unique<kr::files::UseRoots>(kr::files::Roots::in_data_folder(data));
    kr::List files;
    for (size_t i = 0; i < FILES; ++i) {
      const std::string stored = "L-1/" + std::to_string(i) + "-coa.pdf";
      const fs::path p = kr::files::roots()->store / stored;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << "%PDF-1.4\n" << std::string(SIZE - 9, 'x');
      files.push_back(kr::Value(kr::Map{{"lot_id", kr::Value("L-1")},
                                        {"filename", kr::Value(std::to_string(i) + ".pdf")},
                                        {"stored_name", kr::Value(stored)},
                                        {"mime", kr::Value("application/pdf")},
                                        {"size_bytes", kr::Value(static_cast<int64_t>(SIZE))}}));
    }
    groups.push_back(kr::Value(kr::Map{{"lot_id", kr::Value("L-1")},
                                       {"product", kr::Value("BPC-157")},
                                       {"files", kr::Value(std::move(files))},
                                       {"verify_url", kr::Value()}}));
  }
  ~Store() {
    roots.reset();
    std::error_code ec;
    fs::remove_all(data, ec);
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_Attachments100MiB(benchmark::State& state) {
  const kr::List& groups = store().groups;
  for (auto _ : state) {
    const kr::coa_share::Attachments a = kr::coa_share::attachments(groups);
    if (a.parts.size() != 10) state.SkipWithError("not ten files attached");
    benchmark::DoNotOptimize(a.parts.data());
  }
  state.counters["peak_growth_kib"] =
      peak_growth_kib([&] { benchmark::DoNotOptimize(kr::coa_share::attachments(groups)); });
}

void BM_PlainReadOfWhatFits(benchmark::State& state) {
  auto read_ten = [] {
    std::vector<std::string> out;
    for (size_t i = 0; i < 10; ++i) {
      std::ifstream in(kr::files::roots()->store / ("L-1/" + std::to_string(i) + "-coa.pdf"), std::ios::binary);
      std::string bytes(SIZE, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(SIZE));
      out.push_back(std::move(bytes));
    }
    return out;
  };
  store();
  for (auto _ : state) benchmark::DoNotOptimize(read_ten());
  state.counters["peak_growth_kib"] = peak_growth_kib([&] { benchmark::DoNotOptimize(read_ten()); });
}

BENCHMARK(BM_Attachments100MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadOfWhatFits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
