// The owner's choices for waiting EZFormz orders, as far as the home pages
// ask of them: the products of a waiting order that aren't matched to a
// product here.
//
// This copy doesn't match a waiting order's products yet, so every product
// counts as matched; the test seam lets callers' tests make it give
// triples or fail.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "db/connection.h"
#include "ezformz/submission.h"

namespace kr::ezformz {

// (line key, name, why).
using Problem = std::tuple<std::string, std::string, std::string>;

// The order's products (an ezformz_orders row) not matched to a product
// here, why "not matched to a product here yet"; empty when every product
// is matched. Without `forms` it reads them itself (_forms_here).
std::vector<Problem> problems(db::Connection& conn, const db::Row& order, const Forms* forms = nullptr);

// ---- test seam: while set, problems answers through it ----
using Problems = std::function<std::vector<Problem>(db::Connection&, const db::Row&, const Forms&)>;
void set_problems_for_tests(Problems fn);

}  // namespace kr::ezformz
