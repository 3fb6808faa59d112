// The EZFormz side of the store orders, as far as the home pages ask of it:
// the forms as the last check saw them and the products of a waiting
// EZFormz order that aren't matched to a product here.
//
// This copy keeps no EZFormz forms or option matches yet, so every product
// counts as matched; the test seams let callers' tests make either answer
// give triples or fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores::ezformz {

// (line key, name, why).
using Problem = std::tuple<std::string, std::string, std::string>;

// Form id to {title, kind, catalog} as the last check saw the forms.
Map _forms_here(db::Connection& conn);

// The order's products (an ezformz_orders row) not matched to a product
// here, why "not matched to a product here yet"; empty when every product
// is matched. Without `forms` it reads them itself.
std::vector<Problem> problems(db::Connection& conn, const db::Row& order,
                              const std::optional<Map>& forms = std::nullopt);

// ---- test seams: while set, the functions above answer through them ----
using FormsHere = std::function<Map(db::Connection&)>;
using Problems = std::function<std::vector<Problem>(db::Connection&, const db::Row&, const Map&)>;
void set_forms_here_for_tests(FormsHere fn);
void set_problems_for_tests(Problems fn);

}  // namespace kr::stores::ezformz
