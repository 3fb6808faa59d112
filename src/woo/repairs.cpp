// One-time repairs of store orders brought in earlier.
#include "woo/repairs.h"

#include <memory>

#include "backups/backups.h"
#include "calc/reports/books.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "custom_coa/custom_coa.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "stores/current.h"
#include "stores/woo.h"
#include "woo/bring_in.h"
#include "woo/check.h"
#include "woo/customer.h"
#include "woo/decide.h"
#include "woo/items.h"
#include "woo/kits.h"
#include "woo/record.h"
#include "woo/refunds.h"
#include "woo/try.h"

namespace kr::woo {

namespace {

// Here empty text counts as not yet done, so a flag emptied by hand lets its repair run again.
bool repaired(db::Connection& conn, const char* flag) { return !db::get_meta(conn, flag).text_or_empty().empty(); }

// The commit takes along whatever the repair left uncommitted, so its changes and the flag are
// stored together.
void mark_repaired(db::Connection& conn, const char* flag) {
  db::set_meta(conn, flag, Value(clock::now_iso()));
  conn.commit();
}

// Deletes order `oid` and what hangs on it (its stored files stay).
void delete_order(db::Connection& conn, const Value& oid) {
  // Push records are found through the refunds, so they must go while those rows still exist; the
  // order row goes last, after the rows that name it.
  conn.execute("DELETE FROM woo_refund_push WHERE refund_id IN (SELECT id FROM refunds WHERE order_id = ?)", {oid});
  for (const char* table : {"refunds", "payments", "order_lines", "order_photos", "payment_proofs"})
    conn.execute(std::string("DELETE FROM ") + table + " WHERE order_id = ?", {oid});
  conn.execute("DELETE FROM orders WHERE order_id = ?", {oid});
}

}  // namespace

int64_t repair_past_retries(db::Connection& conn) {
  if (repaired(conn, PAST_RETRIES_FLAG)) return 0;
  const Value sid(stores::_sid(conn));
  // The moment of the current store's last past-order import. Without one nothing is picked, but
  // the flag is still set.
  const Value latest =
      conn.execute("SELECT MAX(imported_at) FROM woo_orders WHERE store_id = ? AND history = 1", {sid}).scalar();
  std::vector<db::Row> picked;
  if (!latest.is_none()) {
    // With no closed books both parameters are null and the `? IS NULL` test lets orders of all
    // dates through; otherwise only orders dated after the closing date pass.
    const auto closed = calc::books_closed(conn);
    for (auto& r : conn.execute("SELECT w.woo_id, w.order_id, w.data FROM woo_orders w "
                                "JOIN orders o ON o.order_id = w.order_id "
                                "WHERE w.store_id = ? AND w.state = 'imported' AND w.history = 0 "
                                "AND w.imported_at > ? AND o.status = 'Pending' "
                                "AND COALESCE(o.ship_date, '') = '' AND (? IS NULL OR o.order_date > ?)",
                                {sid, latest, closed ? Value(*closed) : Value(), closed ? Value(*closed) : Value()})
                       .fetchall()) {
      // A record whose copy can't be read is left out, since the order could not be made again
      // from it. This also lets the later loop use kept_record without checking it.
      const auto w = kept_record(r["data"]);
      if (!w) continue;
      const std::string status = text_field(*w, "status");
      if (status == "completed" || status == "cancelled" || status == "refunded") picked.push_back(std::move(r));
    }
  }
  if (!picked.empty()) {
    // The snapshot copies the file: what this connection holds open would
    // keep it waiting.
    if (conn.in_transaction()) conn.commit();
    backups::snapshot(PAST_RETRIES_REASON);
  }
  for (const auto& r : picked) {
    // Read from the row in memory, so the store order is at hand after the old order is deleted.
    const Json w = *kept_record(r["data"]);
    // Holds the unlinking, the deletion and the new order together, so that one order's failure
    // leaves the other picked orders alone.
    db::Savepoint order(conn);
    // The record lets go of its order before that order is deleted; a rollback brings back both
    // the link and the order.
    conn.execute("UPDATE woo_orders SET order_id = NULL WHERE woo_id = ? AND store_id = ?", {r["woo_id"], sid});
    delete_order(conn, r["order_id"]);
    const TryResult got = try_order(conn, w, true);
    // Every other state, waiting included, undoes the deletion: an old open order is kept rather
    // than lost.
    if (got.state == TryResult::State::Imported) {
      order.release();
    } else {
      order.rollback();
      log::warning("Store order " + id_key(field(w, "id")) + " (order " + r["order_id"].text_or_empty() +
                   ") was left as it was: it can't come in again as a past order (" + got.note + ").");
    }
  }
  mark_repaired(conn, PAST_RETRIES_FLAG);
  if (!picked.empty()) calc::regenerate_movements(conn);
  return static_cast<int64_t>(picked.size());
}

namespace {

// Once per database: `each` over the store order records `sql` reads (with
// the `data` column) whose kept copy is a record, its answers summed; then
// the flag, committed with what it changed.
template <class F>
int64_t once_over(db::Connection& conn, const char* flag, const char* sql, F&& each) {
  // All rows are fetched before the first change, so updates made by `each` can't disturb the
  // reading. An exception from `each` leaves before the flag is set, so the repair is due again at
  // the next launch.
  if (repaired(conn, flag)) return 0;
  int64_t n = 0;
  for (const auto& r : conn.execute(sql).fetchall())
    if (const auto w = kept_record(r["data"])) n += each(r, *w);
  mark_repaired(conn, flag);
  return n;
}

}  // namespace

int64_t backfill_store_fees(db::Connection& conn) {
  // Null, empty and zero fees all count as no fee; an order that already has another fee is not
  // touched.
  return once_over(conn, FEES_FLAG,
                   "SELECT w.data, o.order_id FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                   "WHERE w.state = 'imported' AND COALESCE(NULLIF(o.payment_fee, ''), 0) = 0",
                   [&](const db::Row& r, const Json& w) -> int64_t {
                     // A total of zero writes nothing and isn't counted. A missing label is stored
                     // as null.
                     const auto [total, label] = store_fee(w);
                     if (total == 0) return 0;
                     conn.execute("UPDATE orders SET payment_fee = ?, payment_fee_label = ? WHERE order_id = ?",
                                  {Value(total), label ? Value(*label) : Value(), r["order_id"]});
                     return 1;
                   });
}

int64_t backfill_coa_headers(db::Connection& conn) {
  return once_over(
      conn, COA_HEADERS_FLAG,
      "SELECT w.data, o.order_id, o.notes FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
      "WHERE w.state = 'imported'",
      [&](const db::Row& r, const Json& w) -> int64_t {
        const std::string header = custom_coa::store_header(w);
        // A yes or no, not a number: an order with two custom COA items still gets one line
        // marked.
        bool bought = false;
        if (const Json& items = field(w, "line_items"); items.is_array())
          for (const Json& li : items) {
            // A name that isn't text is passed on as none rather than read as a string, which
            // would throw.
            const Json& name = field(li, "name");
            if (custom_coa::is_coa_item(name.is_string()
                                            ? std::optional<std::string_view>(name.get_ref<const std::string&>())
                                            : std::nullopt))
              bought = true;
          }
        if (bought) {
          const auto line = conn.execute(
                                    "SELECT l.id FROM order_lines l JOIN products p ON p.sku = l.sku "
                                    "WHERE l.order_id = ? AND p.product_type = 'Testing service' "
                                    "AND COALESCE(l.custom_coa, 0) = 0 ORDER BY l.seq, l.id LIMIT 1",
                                    {r["order_id"]})
                                .fetchone();
          // With no unmarked Testing service line the typed header is dropped here; it doesn't go
          // into the notes, as the note would say that no COA was bought.
          if (!line) return 0;
          // COALESCE keeps a client already on the line, and an empty header is passed as null so
          // that it writes no blank client.
          conn.execute("UPDATE order_lines SET custom_coa = 1, coa_client = COALESCE(coa_client, ?) WHERE id = ?",
                       {header.empty() ? Value() : Value(header), (*line)["id"]});
          return 1;
        }
        const std::string notes = r["notes"].text_or_empty();
        // Looks, in lower case, for the opening words of the very note written below, so an order
        // that has the note doesn't get it twice.
        if (!header.empty() && text::lower(notes).find("coa header typed") == std::string::npos)
          conn.execute(
              "UPDATE orders SET notes = ? WHERE order_id = ?",
              {Value(notes + "\nCOA header typed at checkout (no custom COA bought): " + header), r["order_id"]});
        // A note is not counted: the sum is of marked lines only.
        return 0;
      });
}

int64_t backfill_telegram(db::Connection& conn) {
  // Newest first: only blank fields are filled, so each handle comes from
  // the newest store order that has one.
  return once_over(conn, TELEGRAM_FLAG,
                   "SELECT w.data, o.customer_id FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                   "WHERE w.state = 'imported' ORDER BY w.created DESC",
                   [&](const db::Row& r, const Json& w) -> int64_t {
                     // Orders without a customer add 0. One order can add more than 1, as fields
                     // are counted, not customers.
                     return r["customer_id"].is_none() ? 0 : fill_telegram(conn, r["customer_id"].str(), w);
                   });
}

// One set of hooks for the whole program, handed out by reference so that other modules can assign
// to it. Each starts as a function answering 0, because calling an empty std::function would
// throw.
RepairHooks& repair_hooks() {
  static RepairHooks hooks{[](db::Connection&) -> int64_t { return 0; }, [](db::Connection&) -> int64_t { return 0; },
                           [](db::Connection&) -> int64_t { return 0; }, [](db::Connection&) -> int64_t { return 0; }};
  return hooks;
}

std::vector<RepairStep> startup_repairs() {
  // The steps hold a reference to the hooks and look them up when run, so a hook set after this
  // list was built still takes effect.
  auto& h = repair_hooks();
  return {
      {"fix_testing_products", [](db::Connection& c) { return static_cast<int64_t>(fix_testing_products(c).size()); }},
      {"repair_past_retries", repair_past_retries},
      {"baseline_store_customers", [&h](db::Connection& c) { return h.baseline_store_customers(c); }},
      {"review_old_links", [&h](db::Connection& c) { return h.review_old_links(c); }},
      {"fix_kit_prices", fix_kit_prices},
      {"adopt_own_wordings", [&h](db::Connection& c) { return h.adopt_own_wordings(c); }},
      {"fix_store_refunds", fix_store_refunds},
      {"retry_waiting",
       [](db::Connection& c) {
         // Sums over the stores: retries giving 2 and 3 entries answer 5.
         int64_t n = 0;
         for (const auto& [id, got] : stores::each_store(c, [](db::Connection& cc) { return retry_waiting(cc); }))
           n += static_cast<int64_t>(got.size());
         return n;
       }},
      {"backfill_telegram", backfill_telegram},
      {"backfill_packed", [&h](db::Connection& c) { return h.backfill_packed(c); }},
      {"backfill_store_fees", backfill_store_fees},
      {"backfill_coa_headers", backfill_coa_headers},
  };
}

// The last four steps run with the books unlocked: the system's own
// changes to orders in closed months.
std::vector<std::pair<std::string, int64_t>> run_startup_repairs() {
  // An index into startup_repairs: steps 0 to 7 run with the books locked, and 8 is
  // backfill_telegram. It must move with a step added or removed before that one.
  // fix_store_refunds comes earlier, so closed books can still refuse its changes.
  constexpr size_t UNLOCKED_FROM = 8;
  std::vector<std::pair<std::string, int64_t>> counts;
  std::unique_ptr<db::Connection> conn = db::connect();
  // Declared before `open`, so it is destroyed after it: the unlocked scope ends while the
  // connection is still open, also when a step throws.
  struct Closer {
    db::Connection& c;
    ~Closer() { c.close(); }
  } closer{*conn};
  const auto steps = startup_repairs();
  std::optional<db::BooksUnlocked> open;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Opened partway through the loop, but kept outside it so that it lasts over all the remaining
    // steps.
    if (i == UNLOCKED_FROM) open.emplace(*conn);
    try {
      counts.emplace_back(steps[i].name, steps[i].run(*conn));
    } catch (const std::exception& e) {
      // The message goes through scrub_keys before it is put in the new error. Counts of the steps
      // already done are not returned, though what those steps committed stays.
      throw RepairFailed(steps[i].name, error_kind(e), scrub_keys(e.what()));
    }
  }
  return counts;
}

}  // namespace kr::woo
