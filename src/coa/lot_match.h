// Lot numbers compared with the allowance that typing and scanning need
// (case, dashes, spaces, dots, and the look-alikes O/0, I/1 ...), and the
// ranking of the lots a certificate may belong to. Nothing is written; the
// operator picks the lot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "coa/field_record.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::coa {

// Lower-cased, then everything but ASCII a-z and 0-9 dropped.
std::string norm(std::string_view s);
// The normal form with the scan look-alikes o i l s z b g read as
// 0 1 1 5 2 8 9.
std::string norm_scan(std::string_view s);
// True when both are non-empty and their normal or scan forms agree.
bool same_lot(std::string_view a, std::string_view b);

struct LotMatch {
  double score = 0;  // rounded to two decimals
  Map lot;           // the v_lot row: the eight columns read
  std::vector<std::string> why;
};

// At most six lots, best first (equal scores keep the view's order), that
// the certificate's lot number, `filename` and COA number point at. Reads
// every row of v_lot; a database failure reaches the caller.
std::vector<LotMatch> suggest_lots(db::Connection& conn, const FieldRecord& parsed_fields,
                                   std::string_view filename = "");

}  // namespace kr::coa
