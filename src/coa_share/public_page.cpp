/*
 * Turns a page key into an order id, then rebuilds that order's groups for both the page and the
 * file request, so a file can be fetched only while the page would list it.
 */
#include "coa_share/public_page.h"

#include "coa_share/coa_share.h"
#include "db/db.h"
#include "stores/brand.h"

namespace kr::coa_share {

namespace {

// Passes on the order id alone, so the rest of the order's row goes no further.
std::optional<Value> order_of(db::Connection& conn, const std::string& key) {
  auto order = order_for_token(conn, key);
  if (!order) return std::nullopt;
  return order->get("order_id");
}

}  // namespace

std::optional<PublicPage> public_page(db::Connection& conn, const std::string& key) {
  const auto order_id = order_of(conn, key);
  if (!order_id) return std::nullopt;
  PublicPage page;
  for (auto& g : order_groups(conn, *order_id))
    if (!g.get("files").as_list().empty()) page.groups.push_back(std::move(g));
  // Only the store's name is taken: its other details (its logo among
  // them) stay off the page.
  if (auto store = stores::brand_store(conn, {*order_id})) {
    // The business name serves as the base that with_brand may replace; if it comes back the same,
    // the page gets no store name.
    const Value business = db::get_meta(conn, "company_name");
    const Value shown = stores::with_brand(conn, Map{{"company_name", business}}, *store).get("company_name");
    if (shown.truthy() && shown.text_or_empty() != business.text_or_empty()) page.store_name = shown.str();
  }
  return page;
}

// The id is looked for among this order's files only, so the id of another order's file gives
// none.
std::optional<Map> public_file(db::Connection& conn, const std::string& key, int64_t doc_id) {
  const auto order_id = order_of(conn, key);
  if (!order_id) return std::nullopt;
  for (const auto& g : order_groups(conn, *order_id))
    for (const auto& f : g.get("files").as_list())
      if (f.get("id").as_int() == doc_id) return f.as_map();
  return std::nullopt;
}

}  // namespace kr::coa_share
