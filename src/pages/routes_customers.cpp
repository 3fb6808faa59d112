// The customer pages built so far: the new-customer form and the
// statement download.
#include "pages/routes_customers.h"

#include "calc/invoice.h"
#include "calc/movements.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "orders/lines.h"
#include "pages/documents.h"
#include "site/effects.h"

namespace kr::pages::routes_customers {

using web::Request;
using web::Response;

void register_routes(web::App& app) {
  app.route("/customers/new", "customer_new", {"GET", "POST"}, customer_new);
  // The lambda takes the id out of the address, because the handler expects it as an argument.
  app.route("/customers/<customer_id>/statement.pdf", "customer_statement_pdf", {"GET"},
            [](web::Request& req) { return customer_statement_pdf(req, req.view_arg("customer_id")); });
}

// A POST goes through a fixed order: claim the form, check the name, lock, number, insert, put the
// customer on the order, commit.
Response customer_new(Request& req) {
  db::Connection& c = req.conn();
  const std::string for_order = req.args.value("for_order");
  const bool steps = !req.args.value("steps").empty();
  Value order;
  // The id is looked up rather than used as typed. When this gives none, the customer is made
  // alone and the person goes to the customer's page.
  if (!for_order.empty())
    order = c.execute("SELECT order_id FROM orders WHERE order_id = ?", {Value(for_order)}).scalar();
  if (req.method != "POST") {
    List options{Value::tuple({Value(""), Value("Retail prices")})};
    for (const auto& pl : orders::_active_price_lists(c))
      options.push_back(Value::tuple({pl.get("id"), pl.get("name")}));
    // The form posts back to its full address, query included, so for_order and steps are still
    // there on the POST.
    Map ctx{{"price_list_options", Value(std::move(options))},
            {"for_order", order},
            {"steps", Value(steps)},
            {"form_action", Value(req.full_path())}};
    return req.app().render(req, "customer_new.html", std::move(ctx));
  }

  // When the claim comes back with an answer, that is sent at once and no second customer is made.
  if (auto again = site::once_claim(req)) return *again;
  Map data = db::clean("customers", req.form().to_map());
  if (text::strip(data.get("name").is_none() ? std::string() : data.get("name").str()).empty()) {
    // The claim is given back, as nothing was saved and the same form must be able to go through
    // once a name is typed.
    site::once_release(req);
    req.refused = true;
    web::flash(req, NAME_NEEDED, "error");
    return Response::redirect(req.full_path());
  }
  // The lock comes before the next number is read; otherwise two people saving together could be
  // given the same id.
  db::_write_lock(c);
  const std::string id = db::next_id(c, "customers", "customer_id", "C-", 3);
  data.set("customer_id", Value(id));
  db::insert(c, "customers", data);
  // A blocked customer is still created but not put on the order.
  const bool blocked = data.get("status").is_text() && data.get("status").str() == "Blocked";
  std::string target;
  std::string message;
  if (!order.is_none() && !blocked) {
    const std::string note = orders::_assign_customer(c, order.str(), Value(id));
    message = "Customer " + id + " created and put on " + order.str() + (note.empty() ? "" : " (" + note + ")") + ".";
    target = steps ? req.app().url_for("order_steps", Map{{"order_id", order}, {"step", Value("items")}})
                   : req.app().url_for("order_detail", Map{{"order_id", order}});
  } else {
    message = "Customer " + id + " created.";
    target = req.app().url_for("customer_detail", Map{{"customer_id", Value(id)}});
  }
  target = site::once_done(req, target);
  c.commit();
  // Cleared only after the commit, so a commit that throws leaves the claim marked on the request.
  req.once_claimed.reset();
  if (!order.is_none() && !blocked) calc::regenerate_movements(c, calc::Ids{order.str()});
  web::flash(req, message, "ok");
  return Response::redirect(target);
}

void _number_open_invoices(db::Connection& c, const std::string& customer_id) {
  if (!helpers::_can("edit_orders")) return;
  // There may be no current request, and then the cross-site test doesn't apply.
  const web::Request* req = web::App::current();
  if (req && req->header("Sec-Fetch-Site") == "cross-site") return;
  db::_write_lock(c);
  try {
    // A balance of 0.004 is passed over as a rounding remainder, while one of 0.01 gets its
    // invoice number.
    for (const auto& r : c.execute("SELECT order_id FROM v_order WHERE customer_id = ? AND "
                                   "COALESCE(status, '') <> 'Cancelled' AND balance_due > 0.005",
                                   {Value(customer_id)})
                             .fetchall())
      calc::issue_invoice(c, r[0].str());
    // One commit for the whole list: if an invoice fails, the rollback undoes the earlier ones
    // too, and the error goes on to the caller.
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
}

web::Response customer_statement_pdf(web::Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  // An unknown id stops here, before any lock is taken or number given.
  if (!c.execute("SELECT 1 FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone())
    throw web::HttpError(404);
  _number_open_invoices(c, customer_id);
  // The full row is read after the numbering has committed, so the statement is drawn from what is
  // stored by then. The customer could have gone in between, hence the second 404.
  const auto cust = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const std::string mode = req.args.value("mode") == "activity" ? "activity" : "open";
  DocFile doc = _statement_pdf(c, cust->to_value(), mode);
  return web::Response::download(doc.name, "application/pdf", std::move(doc.bytes));
}

}  // namespace kr::pages::routes_customers
