/*
 * Answers an empty list unless a test function is set, which the mutex guards.
 */
#include "ezformz/choices.h"

#include <mutex>
#include <optional>

namespace kr::ezformz {

namespace {

std::mutex seam_mu;
Problems problems_seam;

}  // namespace

std::vector<Problem> problems(db::Connection& conn, const db::Row& order, const Forms* forms) {
  Problems seam;
  {
    // Copied out so the function runs unlocked and may itself call set_problems_for_tests without
    // deadlock.
    std::lock_guard lock(seam_mu);
    seam = problems_seam;
  }
  std::optional<Forms> read;
  if (!forms) forms = &read.emplace(_forms_here(conn));
  if (seam) return seam(conn, order, *forms);
  return {};
}

void set_problems_for_tests(Problems fn) {
  std::lock_guard lock(seam_mu);
  problems_seam = std::move(fn);
}

}  // namespace kr::ezformz
