/*
 * Turns the text of a database error into an operator's sentence by testing it for one marker
 * after another, so the first match decides and the framework's wording is the last resort.
 */
#include "site/refusals.h"

#include "calc/reports/books.h"
#include "core/text.h"
#include "db/db.h"
#include "web/app.h"

namespace kr::site {

std::string explain_rejection(web::Request& req, const std::string& err) {
  if (text::contains(err, db::BOOKS_CLOSED)) return calc::books_message(req.conn(), err);
  if (text::contains(err, db::SALES_OWNED)) {
    return "that lot is a sales person's own, so the business's vials can't go back into it. Pick one of yours.";
  }
  if (text::contains(err, db::SALES_HELD)) {
    return "that lot is held by a sales person, so only their own order's vials from it can go back into it. Pick "
           "one of the business's lots.";
  }
  if (text::contains(err, db::SALES_LOCKED)) return db::SALES_LOCKED_TEXT;
  // This looks for the constraint's own words, not a db:: marker, so it comes after the product's
  // guards.
  if (text::contains(err, "FOREIGN KEY")) return "it refers to a lot, SKU, customer or order that doesn't exist.";
  return web::explain_constraint(err);
}

std::string refusal_message(web::Request& req, const std::string& err) {
  std::string why = explain_rejection(req, err);
  // The marker is sought in err, not in why, because the reworded sentence need not contain it.
  return text::contains(err, db::BOOKS_CLOSED) ? why : "Not saved: " + why;
}

}  // namespace kr::site
