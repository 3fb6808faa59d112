// Short names for the cells the round-trip tests write out.
#pragma once

#include <string>

#include "core/num.h"
#include "sheet/sheet.h"

namespace kr::roundtrip::literals {

using sheet::Cell;
inline const Cell NONE{};
inline Cell T(const char* s) { return std::string(s); }
inline Cell I(int64_t n) { return n; }
inline Cell R(double d) { return d; }
inline Cell B(bool b) { return b; }

// A cell's kind and value, for messages.
inline std::string show(const Cell& c) {
  switch (c.index()) {
    case 0:
      return "nothing";
    case 1:
      return std::get<bool>(c) ? "yes" : "no";
    case 2:
      return "int " + std::to_string(std::get<int64_t>(c));
    case 3:
      return "real " + num::repr(std::get<double>(c));
    case 4:
      return "text '" + std::get<std::string>(c) + "'";
    default:
      return "date " + sheet::cell_text(c);
  }
}

}  // namespace kr::roundtrip::literals
