// The count word's swap over a page-sized text, and locking and unlocking a
// secret (each lock and unlock derives its key afresh, by design).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "secrets/secrets.h"
#include "wording/wording.h"

namespace {

std::string page() {
  std::string row =
      "<tr><td class=\"vials\">12 vials</td><td>Vial adapter</td><td>vials_received</td>"
      "<td>Vial Varnel</td><td>3 VIALS left, reorder at {} vials</td></tr>\n";
  std::string out;
  while (out.size() < 50000) out += row;
  return out;
}

void BM_SwapPage(benchmark::State& state) {
  const std::string text = page();
  for (auto _ : state) benchmark::DoNotOptimize(kr::wording::swap_words(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SwapPage);

void BM_SwapShortLabel(benchmark::State& state) {
  const std::string text = "Vials on hand";
  for (auto _ : state) benchmark::DoNotOptimize(kr::wording::swap_words(text));
}
BENCHMARK(BM_SwapShortLabel);

void BM_LockUnlock(benchmark::State& state) {
  ::setenv("KR_DATA_KEY", "a-benchmark-data-key-of-more-than-32-characters", 1);
  for (auto _ : state) benchmark::DoNotOptimize(kr::secrets::unlock(kr::secrets::lock("smtp-password")));
}
BENCHMARK(BM_LockUnlock);

}  // namespace

BENCHMARK_MAIN();
