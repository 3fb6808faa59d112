/*
 * Builds the private address of an order's lab-results page from a stored web address and a random
 * key kept on the order. page_url joins the other three functions: it needs a base address,
 * something published in the order and a key, and gives none when one is lacking. All state lives
 * in the database, and the only write is the making of a key.
 */
#include "documents/coa_share/coa_share.h"

#include <set>

#include "calc/coa.h"
#include "core/crypto.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::coa_share {

std::optional<std::string> public_base(db::Connection& conn) {
  const Value v = db::get_meta(conn, "coa_public_url");
  // Without its trailing slashes the base joins cleanly with "/c/"; a value of slashes alone
  // counts as not set.
  std::string base = text::strip(v.is_none() ? "" : v.str());
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::nullopt;
  return base;
}

std::optional<std::string> token(db::Connection& conn, const std::string& order_id, bool make) {
  auto row = conn.execute("SELECT order_id, coa_token FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  const Value key = row->get("coa_token");
  // An empty key counts as missing, so it is replaced here; with `make` off it is returned as "",
  // which is why page_url tests for both.
  if ((key.is_none() || key.str().empty()) && make) {
    const std::string fresh = crypto::token_urlsafe(18);
    conn.execute("UPDATE orders SET coa_token = ? WHERE order_id = ?", {Value(fresh), row->get("order_id")});
    conn.commit();
    return fresh;
  }
  if (key.is_none()) return std::nullopt;
  return key.str();
}

bool has_published(db::Connection& conn, const std::string& order_id) {
  std::set<std::string> batches;
  // The base tables, not the line view: only lots, services and quantities
  // are asked, and the view works out every line's price and cost.
  for (const auto& line : conn.execute("SELECT ol.lot_id FROM order_lines ol LEFT JOIN products p ON p.sku = ol.sku "
                                       "WHERE ol.order_id = ? AND ol.lot_id IS NOT NULL AND ol.quantity > 0 "
                                       "AND COALESCE(p.product_type, '') <> 'Testing service'",
                                       {Value(order_id)})
                              .fetchall()) {
    const std::string lot = line[0].str();
    if (lot.empty()) continue;
    // Several lots may share one batch; the lower-cased set spares asking about the same batch
    // twice.
    const std::string batch = calc::coa_lot(conn, lot);
    if (!batches.insert(text::lower(batch)).second) continue;
    if (conn.execute("SELECT 1 FROM coa_files WHERE lot_id = ? AND published = 1 AND doc_type IN ('COA', 'Retest') "
                     "LIMIT 1",
                     {Value(batch)})
            .fetchone())
      return true;
  }
  return false;
}

std::optional<std::string> page_url(db::Connection& conn, const std::string& order_id, bool make) {
  const auto base = public_base(conn);
  if (!base) return std::nullopt;
  // Without `make` an order that has no key has no address whatever its box
  // holds: the key is the cheaper question, so it goes first.
  if (!make) {
    const auto key = token(conn, order_id, false);
    if (!key || key->empty() || !has_published(conn, order_id)) return std::nullopt;
    return *base + "/c/" + *key;
  }
  // Asked before token, so an order with nothing published is never given a key.
  if (!has_published(conn, order_id)) return std::nullopt;
  const auto key = token(conn, order_id, true);
  if (!key || key->empty()) return std::nullopt;
  return *base + "/c/" + *key;
}

}  // namespace kr::coa_share
