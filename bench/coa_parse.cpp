// The COA field parser, per certificate, beside the floor of one pattern
// scanned once over the same text:
// - each layout of the test corpus, clean and as a scan's recognised text,
//   side by side (time per certificate; bytes_per_second gives the rate
//   per KB), patterns already compiled; beside each, the purity and content
//   passes alone (BM_content_only), so the difference is what the
//   identifiers, names, dates, tests, people and verdicts add;
// - the one-off compile and JIT of the whole pattern table;
// - the worst cases: a 1 MB single line, 50,000 short lines, "1 mg  "
//   10,000 times under a "Results" line, long runs of spaces between cells,
//   10,000 lines "Lot   X", 50,000 lines of two capitalised words over job
//   titles (the reviewer's look back), a 1 MB text of capitalised words one
//   per line (the laboratory's fallbacks).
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

// The passes before the identifiers alone.
void content_only(benchmark::State& state, const std::string& text) {
  const auto services = coa::ParseServices{};
  coa::internal::parse_content_only(text, services);
  for (auto _ : state) benchmark::DoNotOptimize(coa::internal::parse_content_only(text, services));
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

// 50,000 names, each refused, each over a job title.
std::string names_over_titles() {
  std::string t;
  const char* titles[] = {"Senior Chemist", "Analyst", "QC Reviewer", "Lab Director"};
  for (int i = 0; i < 100000; ++i) t += (i % 2 ? std::string(titles[(i / 2) % 4]) : "Sample Report") + "\n";
  return t;
}
std::string capitalised_words() {
  std::string t;
  const char* words[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};
  for (int i = 0; t.size() < (1u << 20); ++i) t += std::string(words[i % 5]) + "\n";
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
    benchmark::RegisterBenchmark(("BM_content_only/" + c.name).c_str(),
                                 [text = c.text](benchmark::State& s) { content_only(s, text); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  const std::pair<const char*, std::string (*)()> worst[] = {{"one_long_line", one_long_line},
                                                             {"short_lines", short_lines},
                                                             {"repeated_mg", repeated_mg},
                                                             {"wide_cells", wide_cells},
                                                             {"lot_lines", lot_lines},
                                                             {"names_over_titles", names_over_titles},
                                                             {"capitalised_words", capitalised_words}};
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
    benchmark::RegisterBenchmark((std::string("BM_worst_content_only/") + name).c_str(),
                                 [text](benchmark::State& s) { content_only(s, text); })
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
