// A batch or pre-sale form's own lot, which its orders take first.
#include "exchange/ezforms/ezforms.h"

namespace kr::ezforms {

std::optional<std::string> form_lot(db::Connection& conn, std::string_view form_id, std::string_view sku) {
  const Value lot = conn.execute("SELECT lot_id FROM ezformz_form_lots WHERE form_id = ? AND sku = ?",
                                 {Value(bare_id(Value(std::string(form_id)))), Value(std::string(sku))})
                        .scalar();
  if (lot.is_none()) return std::nullopt;
  return lot.str();
}

}  // namespace kr::ezforms
