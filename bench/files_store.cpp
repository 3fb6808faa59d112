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

namespace {

namespace fs = std::filesystem;
namespace files = kr::files;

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

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// The growth of the peak resident memory of a child that runs `fn` once:
// its peak is reset first (the child starts with the parent's), then the
// peak after the call is set against the resident memory before it.
double peak_growth_kib(const std::function<void()>& fn) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Free memory the parent kept is given back, and big blocks come from
    // the system again, so what the call allocates shows as it would in a
    // fresh process.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kib("VmRSS");
    fn();
    long grew = status_kib("VmHWM") - before;
    (void)!::write(pipefd[1], &grew, sizeof grew);
    ::_exit(0);
  }
  long grew = -1;
  ::close(pipefd[1]);
  (void)!::read(pipefd[0], &grew, sizeof grew);
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(grew);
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
