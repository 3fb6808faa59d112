// The expenses page: every expense with the totals by category and its
// receipts, the form that records one (with its receipt files), removal.
#include "core/text.h"
#include "pages/money/routes.h"
#include "receipts/receipts.h"
#include "site/effects.h"
#include "site/viewer.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// The order of steps matters: the form is checked, then claimed, then recorded. A refused form and
// a recorded one both end in a redirect, so reloading the page that follows repeats a GET and not
// the post.
Response record_expense(Request& req) {
  db::Connection& c = req.conn();
  const std::string page = req.app().url_for("expenses");
  const Map form = req.form().to_map();
  const std::optional<double> amount = receipts::typed_amount(req.form().value("amount"));
  // expense_problem must return a problem whenever typed_amount gave none, because `amount` is
  // dereferenced further down without another test.
  if (auto problem = receipts::expense_problem(req.form().value("category"), amount)) {
    req.refused = true;
    web::flash(req, *problem, "error");
    site::keep_typed(req, page);
    return Response::redirect(page);
  }
  // Asked only after the checks, so a refused form never reaches the claim, and before
  // add_expense, so a claim that answers with a response records nothing.
  if (auto again = site::once_claim(req)) return *again;
  const receipts::NewExpense made = receipts::add_expense(c, form, *amount, _posted_files(req, "receipt"));
  const std::string to = site::once_done(req, page);
  const size_t n = made.filed.saved.size();
  // With two files saved this reads "Expense recorded with 2 receipts.", with one "with 1
  // receipt", and with none just "Expense recorded."
  web::flash(req,
             text::fill("Expense recorded{}.",
                        {n ? text::fill(" with {} receipt{}", {std::to_string(n), n == 1 ? "" : "s"}) : ""}),
             "ok");
  // A skipped file doesn't undo the expense: the success message stands and each skipped file adds
  // its own error.
  for (const auto& s : made.filed.skipped) web::flash(req, s, "error");
  return Response::redirect(to);
}

}  // namespace

Response expenses_page(Request& req) {
  if (req.method == "POST") return record_expense(req);
  receipts::Expenses e = receipts::expenses(req.conn());
  const access::Viewer viewer = site::viewer_of(req);
  // may_delete asks for all that may_record does plus "delete", so whoever sees removal offered
  // can also record.
  Map ctx{{"rows", Value(std::move(e.rows))},
          {"by_cat", Value(std::move(e.by_cat))},
          {"receipts_by_expense", Value(std::move(e.receipts_by_expense))},
          {"total", Value(e.total)},
          {"may_record", Value(viewer.can("edit_inventory") && viewer.can("view_money"))},
          {"may_delete", Value(viewer.can("edit_inventory") && viewer.can("view_money") && viewer.can("delete"))}};
  return req.app().render(req, "expenses.html", std::move(ctx));
}

Response expense_delete(Request& req, int64_t expense_id) {
  db::Connection& c = req.conn();
  // No value means there was no such expense and gives a 404; zero is a normal removal that left
  // no receipts behind, so the optional and the number in it are tested separately.
  const auto unlinked = receipts::delete_expense(c, expense_id);
  if (!unlinked) throw web::HttpError(404);
  c.commit();
  std::string message = "Expense removed.";
  if (*unlinked > 0)
    message += text::fill(" Its {} receipt{} stayed in the Receipts library, unlinked.",
                          {std::to_string(*unlinked), *unlinked == 1 ? "" : "s"});
  web::flash(req, message, "ok");
  return Response::redirect(req.app().url_for("expenses"));
}

}  // namespace kr::pages::money
