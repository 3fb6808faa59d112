// kr::custom_coa: the records of custom COA files. Each row names the
// customer the certificate was made for and, when known, the order and the
// order line it was bought on. Reads here return the record: every
// custom_coa_files column plus customer_name, the line's coa_client,
// coa_batch, coa_sample and coa_manufacturer, and the order's order_date
// and order_status (none where a link is missing or its row has gone),
// newest upload first. Nothing here touches the files or commits; the
// stored files are coa_share's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// A link that can't be made; the message is fit to show as it is.
class LinkError : public kr::Error {
 public:
  using kr::Error::Error;
};

// The one read of records: the files under `f`, with customers `c`, order
// lines `l` and orders `o` joined to them (all left joins).
extern const char* const _SELECT;

// Which records to read; the program picks the condition, a caller only
// passes the value it binds.
enum class Where {
  all,          // every record
  not_sent,     // sent_at is empty
  sent,         // sent_at is set
  not_linked,   // no order
  by_id,        // the record `value`
  by_order,     // of the order `value`, made for its current customer
  by_customer,  // of the customer `value`, whatever their order
};
List files_where(db::Connection& conn, Where where, const Value& value = Value());

// The record, or none.
std::optional<Map> get(db::Connection& conn, int64_t fid);

// The customers a file can be filed for: customer_id and name of each one
// not removed, by name.
List customer_choices(db::Connection& conn);

// What a file is to be linked to: the order line (or none), the order (or
// none) and the customer.
struct Link {
  Value line_id, order_id, customer_id;
};
// Works out a link, the first rule that applies deciding: a line given
// (its own order and that order's customer; "That order line doesn't exist
// any more.", "Order {} has no customer: pick its customer first."); an
// order given, looked up trimmed (the one line of it still waiting for a
// file, when exactly one is; "There's no order {}." with the id as
// passed); a customer given, trimmed ("There's no customer {}."); else
// "Pick the order (or the customer) this custom COA belongs to.". Blank
// text counts as not given. Throws LinkError.
Link resolve(db::Connection& conn, const Value& line_id = Value(), const Value& order_id = Value(),
             const Value& customer_id = Value());

// Points the record at another line, order or customer (resolve's rules);
// the stored file stays where it is. An unknown record changes nothing.
void relink(db::Connection& conn, int64_t fid, const Value& line_id = Value(), const Value& order_id = Value(),
            const Value& customer_id = Value());

// Deletes the record: the stored name to remove once the caller has
// committed, or none (no such record, or another record still names the
// file).
std::optional<std::string> remove(db::Connection& conn, int64_t fid);

}  // namespace kr::custom_coa
