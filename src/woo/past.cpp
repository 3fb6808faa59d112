// The orders a store sent out itself.
#include "woo/past.h"

#include "core/clock.h"
#include "vocab/vocab.h"

namespace kr::woo {

// Reads the order's date sent, then ticks its lines in one UPDATE; COALESCE makes NULL and empty
// text count alike, so a second run finds nothing left to tick.
void mark_packed(db::Connection& conn, std::string_view oid) {
  const std::string sent =
      conn.execute("SELECT ship_date FROM orders WHERE order_id = ?", {Value(oid)}).scalar().text_or_empty();
  conn.execute(
      "UPDATE order_lines SET packed_at = ?, packed_by = ? "
      "WHERE order_id = ? AND COALESCE(sku, '') <> '' AND COALESCE(packed_at, '') = ''",
      {Value(sent.empty() ? clock::now_iso() : sent), Value(vocab::PACKED_BY), Value(oid)});
}

}  // namespace kr::woo
