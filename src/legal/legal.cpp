#include "legal/legal.h"

#include "core/clock.h"

namespace kr::legal {

std::string copyright_line(int this_year) {
  std::string years = std::to_string(FIRST_YEAR);
  if (this_year > FIRST_YEAR) years += "\u2013" + std::to_string(this_year);
  return "\u00a9 " + years + " " + LICENSOR;
}

std::string copyright_line() { return copyright_line(clock::today_day().year); }

}  // namespace kr::legal
