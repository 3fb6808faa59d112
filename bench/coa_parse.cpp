// The COA field parser, per certificate, beside the floor of one pattern
// scanned once over the same text:
// - each layout of the test corpus, clean and as a scan's recognised text,
//   side by side (time per certificate; bytes_per_second gives the rate
//   per KB), patterns already compiled;
// - the one-off compile and JIT of the whole pattern table;
// - the worst cases: a 1 MB single line, 50,000 short lines, "1 mg  "
//   10,000 times under a "Results" line, long runs of spaces between cells,
//   10,000 lines "Lot   X".
// Goal: each worst case in about a second or less, and no match limit
// reached anywhere (counter limits stays 0).
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/coa/parse_corpus.h"
#include "coa/internal/parse_state.h"
#include "coa/parse.h"
#include "core/re.h"

namespace {

namespace coa = kr::coa;

void report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["limits"] = static_cast<double>(kr::re::limits_reached());
}

void parse(benchmark::State& state, const std::string& text) {
  coa::parse(text);  // patterns compiled before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(coa::parse(text));
  report(state, text);
}

// The parser's own passes, the reader's extractors finding nothing.
void parse_bare(benchmark::State& state, const std::string& text) {
  const auto none = coa::ParseServices::none();
  coa::parse(text, none);
  for (auto _ : state) benchmark::DoNotOptimize(coa::parse(text, none));
  report(state, text);
}

// The floor: one amount pattern found throughout the same text.
void floor_scan(benchmark::State& state, const std::string& text) {
  const kr::re::Pattern& p = kr::re::compiled(R"((\d+(?:\.\d+)?)\s*mg\b)");
  for (auto _ : state) benchmark::DoNotOptimize(p.finditer(text));
  report(state, text);
}

std::string one_long_line() {
  std::string t = "Net Peptide Content ";
  while (t.size() < (1u << 20)) t += "BPC-157 5.01 mg (100.2%) Purity 99. ";
  return t;
}
std::string short_lines() {
  std::string t;
  for (int i = 0; i < 50000; ++i) t += "Purity   99." + std::to_string(i % 10) + "%\n";
  return t;
}
std::string repeated_mg() {
  std::string t = "Results\n";
  for (int i = 0; i < 10000; ++i) t += "1 mg  ";
  return t + "\n";
}
std::string wide_cells() {
  std::string t;
  const std::string gap(300, ' ');
  for (int i = 0; i < 200; ++i) t += "BPC-157" + gap + "5.01 mg" + gap + "4.99 mg" + gap + "Pass\n";
  return t;
}
std::string lot_lines() {
  std::string t;
  for (int i = 0; i < 10000; ++i) t += "Lot   X\n";
  return t;
}

void BM_compile_pattern_table(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(coa::internal::compile_pattern_table());
  state.counters["patterns"] = static_cast<double>(coa::internal::compile_pattern_table());
}

void register_all() {
  for (const auto& c : coa::corpus::all()) {
    benchmark::RegisterBenchmark(("BM_parse/" + c.name).c_str(),
                                 [text = c.text](benchmark::State& s) { parse(s, text); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  const std::pair<const char*, std::string (*)()> worst[] = {{"one_long_line", one_long_line},
                                                             {"short_lines", short_lines},
                                                             {"repeated_mg", repeated_mg},
                                                             {"wide_cells", wide_cells},
                                                             {"lot_lines", lot_lines}};
  for (const auto& [name, make] : worst) {
    const std::string text = make();
    benchmark::RegisterBenchmark((std::string("BM_worst/") + name).c_str(),
                                 [text](benchmark::State& s) { parse(s, text); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_worst_bare/") + name).c_str(),
                                 [text](benchmark::State& s) { parse_bare(s, text); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_floor/") + name).c_str(),
                                 [text](benchmark::State& s) { floor_scan(s, text); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
}

}  // namespace

BENCHMARK(BM_compile_pattern_table)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
