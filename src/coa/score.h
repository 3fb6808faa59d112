// How much a document's text reads like a certificate of analysis or a lab
// test report: a title, an analyte table, report sections, a sign-off and
// verdict words weigh in; shipping and payment wording lowers a weak score.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr::coa {

// (score 0 to 1, the names of the evidence found, in the tests' order). The
// weights are added in a fixed order in double precision and not rounded:
// 0.2 + 0.15 + 0.1 + 0.05 is 0.49999999999999994, and that is what a caller
// compares with 0.5.
std::pair<double, std::vector<std::string>> looks_like_coa(std::string_view text);

}  // namespace kr::coa
