// The document store's two heavy calls on a 25 MiB PDF: store_upload (read
// once, hashed once, written once, synced and renamed) and verify (hashed
// from disk in 1 MiB chunks), beside `sha256sum` of the same file on the
// same machine, and the floors: OpenSSL's one-shot SHA-256 of the bytes in
// memory, and one write of the bytes to a new file. Each benchmark also
// reports the growth of the peak resident memory of a fresh child process
// doing the call once (peak_growth_kib).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/crypto.h"
#include "files/access.h"
#include "files/files.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
namespace files = kr::files;
using kr::bench::peak_growth_kib;

struct Sample {
  fs::path dir, file;
  std::string bytes, sha;
  Sample() {
    dir = fs::temp_directory_path() / ("kr-bench-files-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "sample.pdf";
    bytes = "%PDF-1.7\n";
    uint32_t x = 12345;
    while (bytes.size() < files::MAX_BYTES) {
      x = x * 1103515245u + 12345u;
      bytes.push_back(static_cast<char>(x >> 24));
    }
    std::ofstream(file, std::ios::binary) << bytes;
    sha = kr::crypto::sha256_hex(bytes);
  }
  ~Sample() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Sample& sample() {
  static Sample s;
  return s;
}

void BM_StoreUpload(benchmark::State& state) {
  Sample& s = sample();
  const fs::path root = s.dir / "store";
  auto once = [&] { files::store_upload("Lot 1", files::on_disk(s.file, "COA.pdf"), root); };
  for (auto _ : state) once();
  state.counters["peak_growth_kib"] = peak_growth_kib(once);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_StoreUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify(benchmark::State& state) {
  Sample& s = sample();
  const fs::path root = s.dir / "store";
  files::Record r = files::store_upload("Lot 1", files::on_disk(s.file, "COA.pdf"), root);
  auto once = [&] {
    if (files::verify(r.stored_name, s.sha, root) != "ok") std::abort();
  };
  for (auto _ : state) once();
  state.counters["peak_growth_kib"] = peak_growth_kib(once);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the system's own tool, a process per file.
void BM_Sha256sum(benchmark::State& state) {
  Sample& s = sample();
  const std::string cmd = "sha256sum '" + s.file.string() + "' >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) std::abort();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floors: the hash alone on bytes in memory, and the write alone.
void BM_FloorSha256InMemory(benchmark::State& state) {
  Sample& s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(kr::crypto::sha256(s.bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_FloorSha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorWriteAndSync(benchmark::State& state) {
  Sample& s = sample();
  const fs::path out = s.dir / "floor.bin";
  for (auto _ : state) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_FloorWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the measuring itself adds to a child's peak: a call that does nothing.
void BM_PeakOfNothing(benchmark::State& state) {
  sample();
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  state.counters["peak_growth_kib"] = peak_growth_kib([] {});
}
BENCHMARK(BM_PeakOfNothing)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
