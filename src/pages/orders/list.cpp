// The order list.
#include "pages/orders/list.h"

#include "calc/customers/ruo.h"
#include "core/text.h"
#include "helpers/toolkit.h"
#include "orders/list.h"
#include "page_context/lists.h"
#include "page_context/toolkit.h"
#include "site/effects.h"
#include "site/tables.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

// Draws the order list and hands the column picker's post to the page_context toolkit. The query
// arguments become one set of filters, shared by the row query, the totals and the values handed
// back to the page. The orders are read first, the totals are filled in if that read left them
// out, and the links to the neighbouring pages follow from the page number and how many rows came
// back.
Response order_columns(Request& req) {
  return page_context::_save_columns(req, "orders", "Order", req.app().url_for("orders"));
}

Response orders(Request& req) {
  db::Connection& c = req.conn();
  const orders::ListFilters f{req.args.value("status"), req.args.value("shipped"),
                              req.args.value("paid"),   text::strip(req.args.value("code")),
                              req.args.value("store"),  text::strip(req.args.value("q"))};
  const bool all = !req.args.value("all").empty();
  // With `all` set the page number is fixed at 1, so the offset below is 0 and neither a newer nor
  // an older link is made.
  const int64_t at = all ? 1 : page_context::_list_page(&req);
  orders::OrderList list = orders::list_orders(c, f, all, site::LIST_LIMIT, (at - 1) * site::LIST_LIMIT);
  // Totals are worked out here just when the list read left them out and something matched.
  if (!list.totals_read && list.count > 0) {
    // The totals of a filter picked from the tabs are kept until the data
    // changes; a search's are worked out for its own matches each time.
    auto work = [&] { return Value(orders::list_totals(c, f)); };
    list.totals =
        f.q.empty()
            ? site::cached(req.app(),
                           "order_list_totals\x1f" + f.status + "\x1f" + f.shipped + "\x1f" + f.paid + "\x1f" + f.code,
                           work)
                  .as_map()
            : work().as_map();
  }
  // One row beyond LIST_LIMIT means another page follows. This has to be read before the next line
  // moves the rows out of the list.
  const bool older = !all && static_cast<int64_t>(list.orders.size()) > site::LIST_LIMIT;
  std::vector<Value> shown = page_context::_first_rows(&req, std::move(list.orders)).first;
  // Every page of a long list offers them all, the last one too.
  const std::optional<std::string> show_all = page_context::_all_rows_link(&req, static_cast<size_t>(list.count));

  Map ctx;
  ctx.set("orders", Value(List(std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()))));
  ctx.set("order_count", Value(list.count));
  ctx.set("show_all", show_all ? Value(*show_all) : Value());
  // Rows are numbered from 1: were LIST_LIMIT 100, page 3 would skip 200 rows and start at 201.
  ctx.set("first_shown", Value((at - 1) * site::LIST_LIMIT + 1));
  ctx.set("newer", at > 1 ? Value(*page_context::_page_link(&req, at - 1)) : Value());
  ctx.set("older", older ? Value(*page_context::_page_link(&req, at + 1)) : Value());
  ctx.set("status", Value(f.status));
  ctx.set("shipped", Value(f.shipped));
  ctx.set("q", Value(f.q));
  ctx.set("paid", Value(f.paid));
  ctx.set("store", Value(f.store));
  ctx.set("code", Value(f.code));
  ctx.set("to_ship", orders::orders_to_ship(c));
  ctx.set("used_codes", Value(orders::used_codes(c)));
  for (auto& [k, v] : page_context::_list_layout(req, c, "orders")) ctx.set(k, std::move(v));
  List open;
  for (const auto& r : calc::ruo_open_orders(c)) open.push_back(r["order_id"]);
  ctx.set("no_agreement", Value(std::move(open)));
  ctx.set("totals", Value(std::move(list.totals)));
  return req.app().render(req, "orders.html", std::move(ctx));
}

}  // namespace kr::pages::routes_orders
