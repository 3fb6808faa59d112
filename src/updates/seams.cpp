/*
 * Holds one process-wide set of test overrides behind a mutex: constructors set a field,
 * destructors undo it, and the functions at the end read it for the rest of the module.
 */
#include "updates/seams.h"

#include <mutex>

namespace kr::updates::seams {

namespace {

struct State {
  std::mutex mu;
  // Outer empty: nothing is pinned. Inner empty: pinned as a copy without a stamp.
  std::optional<std::optional<std::string>> stamp;
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> fails;
  std::optional<std::filesystem::path> folder;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

PinStamp::PinStamp(std::optional<std::string> stamp) {
  std::lock_guard lock(state().mu);
  // Kept so that nested pins unwind: after A then B, B's end brings A back.
  before_ = state().stamp;
  state().stamp = std::move(stamp);
}
PinStamp::~PinStamp() {
  std::lock_guard lock(state().mu);
  state().stamp = before_;
}

FailRename::FailRename(std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> fails) {
  std::lock_guard lock(state().mu);
  state().fails = std::move(fails);
}
FailRename::~FailRename() {
  std::lock_guard lock(state().mu);
  // Clears the rule instead of restoring an earlier one, so these don't nest.
  state().fails = nullptr;
}

AllowInstall::AllowInstall(std::filesystem::path folder) {
  std::lock_guard lock(state().mu);
  state().folder = std::move(folder);
}
AllowInstall::~AllowInstall() {
  std::lock_guard lock(state().mu);
  state().folder.reset();
}

std::optional<std::optional<std::string>> pinned_stamp() {
  std::lock_guard lock(state().mu);
  return state().stamp;
}

bool rename_fails(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard lock(state().mu);
  // The callback runs with the mutex held, so it must not call into seams itself.
  return state().fails && state().fails(from, to);
}

std::optional<std::filesystem::path> install_folder() {
  std::lock_guard lock(state().mu);
  return state().folder;
}

}  // namespace kr::updates::seams
