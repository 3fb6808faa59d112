/*
 * Gives empty answers about forms and unmatched products unless a test has set a function to
 * answer instead.
 */
#include "stores/ezformz.h"

#include <mutex>

namespace kr::stores::ezformz {

namespace {

std::mutex seam_mu;
FormsHere forms_seam;
Problems problems_seam;

}  // namespace

Map _forms_here(db::Connection& conn) {
  FormsHere seam;
  {
    // Only the copy is made under the lock; the seam runs outside it and may therefore call these
    // functions again.
    std::lock_guard lock(seam_mu);
    seam = forms_seam;
  }
  if (seam) return seam(conn);
  return {};
}

std::vector<Problem> problems(db::Connection& conn, const db::Row& order, const std::optional<Map>& forms) {
  Problems seam;
  {
    std::lock_guard lock(seam_mu);
    seam = problems_seam;
  }
  // Forms passed in are used even when empty.
  const Map here = forms ? *forms : _forms_here(conn);
  if (seam) return seam(conn, order, here);
  return {};
}

void set_forms_here_for_tests(FormsHere fn) {
  std::lock_guard lock(seam_mu);
  forms_seam = std::move(fn);
}

void set_problems_for_tests(Problems fn) {
  std::lock_guard lock(seam_mu);
  problems_seam = std::move(fn);
}

}  // namespace kr::stores::ezformz
