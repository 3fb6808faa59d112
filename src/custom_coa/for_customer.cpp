/*
 * Delegates to files_where with Where::by_customer, so the customer id alone picks the records.
 */
#include "custom_coa/for_customer.h"

#include "custom_coa/records.h"

namespace kr::custom_coa {

List for_customer(db::Connection& conn, const Value& customer_id) {
  return files_where(conn, Where::by_customer, customer_id);
}

}  // namespace kr::custom_coa
