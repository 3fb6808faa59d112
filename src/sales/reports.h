// The business orders a sales person takes on commission, as their pages
// read them, and the payments they report on them: a report waits until
// someone who takes payments OKs it (a real payment) or turns it down.
// Nothing here commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// Their orders list: orders, customers a new order may be for, can_start,
// theirs (orders_to_person) and owed.
Map my_orders(db::Connection& conn, const Map& p);
// One of their orders (`o`, its v_order row): lines, payments, the reports
// not approved yet (`sent`), the products they hold to add, and today.
Map my_order(db::Connection& conn, const Map& p, const Map& o);

// Whether the customer is theirs and not blocked.
bool my_customer(db::Connection& conn, int64_t person_id, const std::string& customer_id);
// A new Pending order of theirs for the customer, today, with their code,
// their store, no code discount, the customer's starting tax rate and the
// code's commission terms; the new "ORD-" id. The caller holds the write
// lock from here to the commit.
std::string start_order(db::Connection& conn, const Map& p, const std::string& customer_id);

// A payment as the sales person reports it, checked.
struct Report {
  double amount = 0;  // rounded to cents
  std::string date, method, reference, notes;
};
// The report of the typed values, or the refusal to show: store credit is
// the owner's, the amount must be more than zero, the date a real one
// (blank: today; a later day is accepted).
struct ReportCheck {
  std::optional<Report> report;
  std::string refusal;
};
ReportCheck check_report(db::Connection& conn, const std::string& amount, const std::string& date,
                         const std::string& method, const std::string& reference, const std::string& notes);
// Stores the report as waiting on the order; its id.
int64_t add_report(db::Connection& conn, const std::string& order_id, int64_t person_id, const Report& r,
                   const std::string& who);

// The waiting reports on an order, oldest first, each with `person` (the
// sales person's name); empty when the read fails.
List waiting_on(db::Connection& conn, const Value& order_id);

// Takes the write lock, then reads the report; none when there is no such
// report.
std::optional<Map> report_locked(db::Connection& conn, int64_t report_id);

// What a decision came to: the message with its category, and whether it
// wrote (the caller commits) or was refused (the caller rolls back).
struct Decision {
  bool done = false;
  std::string message, category;
};
// OKs the report: a payment on its order, if it is still waiting, the
// order is neither gone, cancelled nor refunded, and it owes at least the
// amount (half a cent spare).
Decision approve(db::Connection& conn, const Map& report, const std::optional<std::string>& who);
// Turns the report down, if it is still waiting.
Decision decline(db::Connection& conn, const Map& report, const std::optional<std::string>& who);

}  // namespace kr::sales
