// The counts a customer's privacy removal would touch.
#include "exchange/privacy/removal.h"

namespace kr::privacy {

Map what_is_removed(db::Connection& conn, const Value& customer_id) {
  const db::Params p{customer_id};
  auto count = [&](const char* sql) { return conn.execute(sql, p).scalar(); };
  const char* theirs = "(SELECT order_id FROM orders WHERE customer_id = ?)";
  // Read in the one-customer form, which works out this customer's figures
  // alone rather than every customer's.
  auto cust = conn.execute("SELECT * FROM v_customer WHERE customer_id = ?", p).fetchone();
  const Value owes = cust && cust->get("outstanding_balance").is_number() ? cust->get("outstanding_balance") : Value(0);
  return Map{
      {"orders", count("SELECT COUNT(*) FROM orders WHERE customer_id = ?")},
      {"proofs",
       conn.execute(std::string("SELECT COUNT(*) FROM payment_proofs WHERE order_id IN ") + theirs, p).scalar()},
      {"agreement_files", count("SELECT COUNT(*) FROM ruo_files WHERE customer_id = ?")},
      {"custom_coas", count("SELECT COUNT(*) FROM custom_coa_files WHERE customer_id = ?")},
      {"store_orders",
       conn.execute(std::string("SELECT COUNT(*) FROM woo_orders WHERE order_id IN ") + theirs, p).scalar()},
      {"ezformz_orders",
       conn.execute(std::string("SELECT COUNT(*) FROM ezformz_orders WHERE order_id IN ") + theirs, p).scalar()},
      {"owes", owes},
  };
}

}  // namespace kr::privacy
