// The background reading of certificates: one job per file, two readings
// at a time, results kept for an hour.
#include "lots/reading.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "core/log.h"

namespace kr::lots {

namespace {

// Shared by the pool's map, the reading thread and the waiting callers, so dropping it from the
// map doesn't free it under anyone. Its mutex guards ready, result and at once the job is in the
// map.
struct Job {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  coa::ReadResult result;
  double at = 0;  // created, then finished
};

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where both locks are needed, this mutex is taken before a job's, never after.
struct Pool {
  std::mutex m;  // the jobs, the reader and the clock
  std::unordered_map<std::string, std::shared_ptr<Job>> jobs;
  std::shared_ptr<const CoaReader> reader;  // null: coa::read
  std::function<double()> clock;            // empty: steady_seconds
  std::counting_semaphore<READ_SLOTS> slots{READ_SLOTS};
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  std::atomic<double> wait{20.0};

  // Call with m held, since use_read_clock can replace the clock.
  double now() { return clock ? clock() : steady_seconds(); }
};

// Never destroyed: reading threads may outlive main().
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

void run_reading(Pool& p, std::shared_ptr<Job> job, std::shared_ptr<const CoaReader> reader, std::string path,
                 std::string mime) {
  pthread_setname_np(pthread_self(), "coa-read");
  coa::ReadResult result;
  // Waited for on the job's own thread, so a caller's time limit covers the queue as well.
  p.slots.acquire();
  const int now_active = ++p.active;
  // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once the
  // stored peak is at least now_active.
  for (int seen = p.most.load(); now_active > seen && !p.most.compare_exchange_weak(seen, now_active);) {
  }
  // Nothing may escape: an exception leaving the thread would end the process.
  try {
    result = reader ? (*reader)(path, mime) : coa::read(path, mime);
  } catch (const std::exception& e) {
    log::exception("reading " + path, e);
    result = failed_reading();
  } catch (...) {
    log::error("reading " + path);
    result = failed_reading();
  }
  --p.active;
  p.slots.release();
  double finished;
  {
    // Released before the job's lock is taken; holding them in the reverse order of _read_coa
    // could deadlock.
    std::lock_guard<std::mutex> g(p.m);
    finished = p.now();
  }
  {
    std::lock_guard<std::mutex> g(job->m);
    job->result = std::move(result);
    job->at = finished;
    job->ready = true;
  }
  job->cv.notify_all();
}

}  // namespace

double read_wait() { return pool().wait.load(); }
void set_read_wait(double seconds) { pool().wait.store(seconds); }

CoaReader use_coa_reader(CoaReader reader) {
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.m);
  CoaReader before = p.reader ? *p.reader : CoaReader();
  p.reader = reader ? std::make_shared<const CoaReader>(std::move(reader)) : nullptr;
  return before;
}

void use_read_clock(std::function<double()> now) {
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.m);
  p.clock = std::move(now);
}

coa::ReadResult failed_reading() {
  coa::ReadResult r;
  r.method = "none";
  return r;
}

std::optional<coa::ReadResult> _read_coa(const std::string& path, const std::string& mime, std::optional<double> wait) {
  Pool& p = pool();
  const double seconds = wait.value_or(read_wait());
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // "a/../b.pdf" and "b.pdf" thus share one job. The path is tidied as text only, so links aren't
  // followed.
  const std::string key = ec ? path : abs.lexically_normal().string();
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> g(p.m);
    const double now = p.now();
    for (auto it = p.jobs.begin(); it != p.jobs.end();) {
      bool old;
      {
        std::lock_guard<std::mutex> jg(it->second->m);
        // An unfinished job is kept however old it is, so a slow reading isn't started twice.
        old = it->second->ready && now - it->second->at > READ_KEEP_SECONDS;
      }
      it = old ? p.jobs.erase(it) : std::next(it);
    }
    auto found = p.jobs.find(key);
    if (found != p.jobs.end()) {
      job = found->second;
    } else {
      job = std::make_shared<Job>();
      job->at = now;
      // Entered under the same lock as the lookup, so two callers arriving together share one
      // reading.
      p.jobs.emplace(key, job);
      std::thread(run_reading, std::ref(p), job, p.reader, path, mime).detach();
    }
  }
  std::unique_lock<std::mutex> lk(job->m);
  // A wait of zero or less just checks whether the result is in.
  const auto limit = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
  if (!job->cv.wait_for(lk, limit, [&] { return job->ready; })) return std::nullopt;
  // Copied, not moved, so later callers find it too.
  return job->result;
}

int _most_reading_at_once(bool reset) {
  // Resets to the readings running now rather than to 0, so they count towards the next peak.
  return reset ? pool().most.exchange(pool().active.load()) : pool().most.load();
}

size_t _reading_jobs() {
  std::lock_guard<std::mutex> g(pool().m);
  return pool().jobs.size();
}

}  // namespace kr::lots
