// The payments received, for matching against bank and app deposits.
#include "orders/payments.h"

#include "page_context/toolkit.h"
#include "pages/money/routes.h"

namespace kr::pages::money {

web::Response payments_page(web::Request& req) {
  db::Connection& c = req.conn();
  orders::PaymentFilter filter{req.args.value("q"), req.args.value("month"), req.args.value("method")};
  orders::PaymentList found = orders::payments_list(c, filter);
  // Taken before the rows are moved out in the next step, so the template gets the number of
  // matches even when fewer rows are drawn.
  const size_t count = found.rows.size();
  auto [rows, show_all] = page_context::_first_rows(&req, std::move(found.rows));
  List by_method;
  // Each method's label and total travel as a tuple, which keeps the order payments_list gave them
  // in.
  for (const auto& [label, total] : found.by_method) by_method.push_back(Value::tuple({Value(label), Value(total)}));
  List months, methods;
  // The loop keeps the returned list alive until it ends, so its entries can be moved out.
  for (auto& m : orders::payment_months(c)) months.push_back(Value(std::move(m)));
  for (auto& m : orders::payment_methods(c)) methods.push_back(Value(std::move(m)));
  // `show_all` becomes a null value when _first_rows returned none, so the template can tell
  // "nothing to say" from a value. The totals come from `found` and not from the rows drawn.
  Map ctx{{"rows", Value(std::move(rows))},
          {"show_all", show_all ? Value(*show_all) : Value()},
          {"payment_count", Value(static_cast<int64_t>(count))},
          {"args", Value(req.args.to_map())},
          {"total", Value(found.total)},
          {"proof_first", Value(orders::proof_first(c))},
          {"by_method", Value(std::move(by_method))},
          {"months", Value(std::move(months))},
          {"methods", Value(std::move(methods))}};
  return req.app().render(req, "payments.html", std::move(ctx));
}

}  // namespace kr::pages::money
