// kr::lots, batch recalls: a lot's batch (the lot, or the lot it was split
// from, with every lot that shares its vials), every order line and own
// sale line that took vials from it, one record per customer with what
// they were already told, the recall spreadsheet, and the notice emailed
// to each customer whose vials went out, recorded one try at a time.
//
// Customer keys compare lower-cased in memory (Unicode), while the stored
// ids compare without ASCII case in the database.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

struct RecallBatch {
  Map lot;                       // the batch lot's v_lot row
  std::vector<std::string> ids;  // the batch lot's id first, then its shares
};

// The batch of lot `lot_id`, or none when no lot has that id. A lot split
// off another that still exists stands for that lot's batch; the other half
// of a split incoming shipment and the lots split off either (once, ids
// compared lower-cased) are its shares.
std::optional<RecallBatch> recall_batch(db::Connection& conn, const std::string& lot_id);

// The recall rows of those lots (order lines of orders not cancelled and
// not an own sale's settlement, and own-sale lines not cancelled), by
// customer name without case, order date, order id.
List recall_rows(db::Connection& conn, const std::vector<std::string>& ids);

// Whether the row's vials went out: a ship date, Delivered, or Refunded
// with fewer vials back than it took.
bool recall_sent(const Map& row);
// Whether the row's order is still to go: not sent and Pending.
bool recall_to_hold(const Map& row);

// The good addresses of an email box: the address parts of the box read as
// an address list that pass mailer::is_address, without repeats, first
// seen first; else the plausible pieces of the box split at commas,
// semicolons and white space.
std::vector<std::string> recall_addresses(const std::optional<std::string>& box);

// One record per person (a customer, or each order without one), in the
// order of their first row: customer_id, name, email, emails, phone,
// orders, by_order (order_id, vials, returned, ship_date, sent, status,
// own, seller_id), sellers, sent (vials), notified, told_at and failed
// ((moment, error) or none), from the notices recorded for batch lot
// `batch_id`.
List recall_people(db::Connection& conn, const std::string& batch_id, const List& rows);

// What the recall page shows: lot, shares, rows, people, unsent (one row
// per order to hold), to_email, to_call and failed.
Map recall_facts(db::Connection& conn, const RecallBatch& batch);

// The recall spreadsheet's bytes for the day `today`: one sheet "Recall",
// its title row, the ten headers and one row per recall row, every text a
// text cell; written to a private file in the data folder, removed on
// every path.
std::string recall_workbook(db::Connection& conn, const RecallBatch& batch, const std::string& today);

// The download name: "recall_{id}_{today}.xlsx", the id's runs of other
// characters than letters, digits, "_" and "-" made one "-".
std::string recall_file_name(const std::string& batch_id, const std::string& today);

// The text with each "{name}", "{batch}", "{product}", "{orders}" and
// "{company}" (exactly, lower case) filled from `fill` (missing: empty),
// in one pass: a filled value is never read again.
std::string _fill_notice(const std::string& text, const Map& fill);

struct RecallSendCounts {
  int sent = 0, failed = 0, skipped = 0;
};

// Emails the notice (subject and body filled per person) to every person
// of the batch whose vials went out and who has an address, one after
// another through `send` (given the addresses, subject and text; returns
// the addresses the server refused when it still went, throws when it
// didn't), recording each try in recall_notices and committing it at once
// (a send that went with refused addresses is sent, its error naming
// them). Skips, and counts,
// people told within two minutes (always) and people already told (unless
// `again`). `who` stamps the records.
RecallSendCounts recall_send(db::Connection& conn, const RecallBatch& batch, const std::string& subject,
                             const std::string& body, bool again, const std::optional<std::string>& who,
                             const std::function<std::vector<std::string>(
                                 const std::vector<std::string>&, const std::string&, const std::string&)>& send);

}  // namespace kr::lots
