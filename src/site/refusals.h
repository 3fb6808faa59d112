// What the operator is told when the database refuses a save: this
// product's guards (closed books, a sales person's stock) in its own words,
// and the framework's generic wording for the plain constraints.
#pragma once

#include <string>

#include "web/http.h"

namespace kr::site {

// The refusal in plain words: the closed-books sentence with the closing
// day, the sales person's lock sentences, a reference to a missing lot,
// SKU, customer or order; else web::explain_constraint's wording.
std::string explain_rejection(web::Request& req, const std::string& err);
// The sentence flashed for the refusal: explain_rejection's after
// "Not saved: ", but the closed-books sentence alone (it is whole already).
std::string refusal_message(web::Request& req, const std::string& err);

}  // namespace kr::site
