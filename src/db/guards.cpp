// Guard and follow triggers installed on every connection: closed books,
// price at sale, write-off day, batch and split-shipment follow, and the
// stock of sales people. They live in the database so that every writer
// (pages, imports, store intakes, background threads) meets the same rules.
#include "db/guards.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "db/db.h"

namespace kr::db {

namespace {

using Cols = std::vector<std::string>;

// The closing day, read afresh each time a trigger fires.
const std::string BC = "(SELECT v FROM main.meta WHERE k = 'books_closed_through')";
// Dead statuses are a subset of the blocking ones: Hold and Quarantine stop a lot without writing
// it off, so they set no dead_since. These lists are spliced into SQL as they stand, so each must
// stay a complete right-hand side for IN.
const std::string DEAD_SQL = "('Disposed','Expired','Recalled')";
const std::string BLOCKING_SQL = "('Recalled','Hold','Quarantine','Disposed','Expired')";
// Only a recall or a hold crosses to the other half of a split shipment; a half that is
// quarantined, disposed of or expired leaves its pair alone.
const std::string SIBLING_SQL = "('Recalled','Hold')";
// Statuses of its own that a half keeps when its pair is recalled or held. Quarantine is not among
// them, so a quarantined half becomes Recalled and goes back to Quarantine through its label.
const std::string SIBLING_KEEPS = "('Recalled','Hold','Disposed','Expired')";

// E is a day on or before the closing day (ISO days compare as text).
std::string closed(const std::string& e) {
  // Gives 0, not NULL, when no closing day is set or the day is NULL or empty, so NOT closed(...)
  // stays true for such rows. The comparison includes the closing day itself: a record of that day
  // is closed, one of the day after is open.
  return "(" + BC + " IS NOT NULL AND COALESCE(" + e + ", '') <> '' AND " + e + " <= " + BC + ")";
}

}  // namespace

// The result is a bare chain of ANDs, so a caller that combines it with OR must put it in
// parentheses. It reads BC, a string built at program start, so another file's static initialiser
// must not call it. Within this file the same holds from top to bottom: a constant has to stand
// below those it splices.
std::string open_order_sql(std::string_view alias) {
  const std::string a(alias);
  // A single payment row of any amount ends the open state, as does a ship date or an invoice
  // number. An order dated inside the closed books is not open either, even when it is still
  // Pending and unpaid.
  return a + ".status = 'Pending' AND " + a + ".ship_date IS NULL AND COALESCE(" + a +
         ".invoice_number, '') = '' AND NOT EXISTS (SELECT 1 FROM main.payments p WHERE p.order_id = " + a +
         ".order_id) AND NOT " + closed(a + ".order_date");
}

namespace {

std::string join_terms(const Cols& cols, const std::string& pattern_a, const std::string& pattern_b,
                       const std::string& pattern_c) {
  std::string out = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += " OR ";
    out += pattern_a + cols[i] + pattern_b + cols[i] + pattern_c;
  }
  return out + ")";
}

// Any of the columns changed, NULL-safely.
std::string changed(const Cols& cols) { return join_terms(cols, "NEW.", " IS NOT OLD.", ""); }

// Any of the amounts became or stopped being NULL or moved by more than a
// millionth (a figure re-saved from a page showing 6 decimals is no change).
std::string moved(const Cols& cols) {
  std::string out = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    const std::string& c = cols[i];
    if (i) out += " OR ";
    // The NULL test is needed because ABS of a NULL difference is NULL and would hide the change.
    // NULL to 0 therefore counts as moved, 10 to 10.0000004 does not, and 10 to 10.01 does. With
    // NULL on both sides the term is NULL, which doesn't fire a trigger.
    out += "((NEW." + c + " IS NULL) <> (OLD." + c + " IS NULL) OR ABS(NEW." + c + " - OLD." + c + ") > 0.000001)";
  }
  return out + ")";
}

// Lines carry no day of their own, so they are judged by their order's. With no matching order
// this is NULL, which closed() takes as not closed.
std::string order_day(const std::string& row) {
  return "(SELECT order_date FROM main.orders WHERE order_id = " + row + ".order_id)";
}
std::string refund_day(const std::string& row) {
  return "(SELECT date FROM main.refunds WHERE id = " + row + ".refund_id)";
}

// Builds one BEFORE trigger that refuses the write. The condition follows a plain AND, so one with
// a top-level OR must bring its own parentheses. ABORT undoes only the statement that fired it;
// earlier work in the transaction stays. Being TEMP, the trigger ends with its connection, and IF
// NOT EXISTS makes a second install on the same connection harmless.
std::string books_trigger(const std::string& name, const std::string& when, const std::string& table,
                          const std::string& cond) {
  return "CREATE TEMP TRIGGER IF NOT EXISTS trg_books_" + name + " BEFORE " + when + " ON " + table +
         " WHEN NOT books_open() AND " + cond + " BEGIN SELECT RAISE(ABORT, '" + BOOKS_CLOSED +
         ": dated on or before the day the books are closed through'); END;\n";
}

// Once a closing day is set, a lot without a received day would slip past every test on that day,
// so it is refused here. The `was` condition narrows this for updates. The `when` text becomes
// part of the trigger's name, so it must be a single word such as INSERT.
std::string undated_trigger(const std::string& when, const std::string& was) {
  return "CREATE TEMP TRIGGER IF NOT EXISTS trg_books_lot_undated_" + text::ascii_lower(when) + " BEFORE " + when +
         " ON lots WHEN NOT books_open() AND COALESCE(" + BC +
         ", '') <> '' AND NEW.status <> 'On Order' AND COALESCE(NEW.date_received, '') = '' AND " + was +
         " BEGIN SELECT RAISE(ABORT, '" + BOOKS_UNDATED + ": a lot needs the day it came in'); END;\n";
}

// Updates generally test both the old and the new day, since moving a record out of a closed
// period alters it as much as moving one in. They also need a change in a listed column, so other
// fields of a closed record can still be edited.
std::vector<std::string> build_books_triggers() {
  std::vector<std::string> t;
  t.push_back(books_trigger("order_add", "INSERT", "orders", closed("NEW.order_date")));
  t.push_back(books_trigger("order_del", "DELETE", "orders", closed("OLD.order_date")));
  // A status change matters here only when it crosses Cancelled: Pending to another live status
  // passes, while cancelling or un-cancelling a closed order is stopped.
  t.push_back(books_trigger("order_edit", "UPDATE", "orders",
                            "(" + closed("OLD.order_date") + " OR " + closed("NEW.order_date") + ") AND (" +
                                changed({"order_date"}) + " OR " + moved({"discount", "shipping", "tax_rate", "tax"}) +
                                " OR (NEW.status = 'Cancelled') <> (OLD.status = 'Cancelled'))"));
  // A claim is dated by the day it was paid, else the ship day, else the order day. A first claim
  // on an order from a closed period therefore passes when its paid day is still open, because the
  // old row has no claim amount and the new day isn't closed.
  t.push_back(books_trigger("order_claim", "UPDATE", "orders",
                            "((OLD.claim_amount IS NOT NULL AND " +
                                closed("COALESCE(OLD.claim_paid_date, OLD.ship_date, OLD.order_date)") +
                                ") OR (NEW.claim_amount IS NOT NULL AND " +
                                closed("COALESCE(NEW.claim_paid_date, NEW.ship_date, NEW.order_date)") + ")) AND (" +
                                changed({"claim_paid_date", "claim_status"}) + " OR " + moved({"claim_amount"}) + ")"));
  t.push_back(books_trigger("line_add", "INSERT", "order_lines", closed(order_day("NEW"))));
  t.push_back(books_trigger("line_del", "DELETE", "order_lines", closed(order_day("OLD"))));
  // A line moved to another order leaves one order and joins another: both
  // days are checked.
  t.push_back(
      books_trigger("line_edit", "UPDATE", "order_lines",
                    "((" + closed(order_day("OLD")) + " AND (" + changed({"sku"}) + " OR " +
                        moved({"quantity", "price_override", "price_list_price", "retail_at_sale", "kit_size"}) +
                        " OR NEW.order_id IS NOT OLD.order_id COLLATE NOCASE)) OR (NEW.order_id IS NOT OLD.order_id "
                        "COLLATE NOCASE AND " +
                        closed(order_day("NEW")) + "))"));

  // Columns in `dated` are compared exactly, those in `amounts` with the tolerance of moved(). A
  // table listed below must have a column named date, which the loop uses for the closed test, and
  // needs at least one column in each list.
  struct Money {
    const char* table;
    Cols dated, amounts;
  };
  const Money money[] = {
      {"payments", {"date"}, {"amount"}},
      {"refunds", {"date", "kind", "excess"}, {"amount"}},
      {"expenses", {"date", "category"}, {"amount"}},
      {"qc_entries", {"date", "category", "lot_id"}, {"vials", "lab_fee"}},
      {"store_credit", {"date"}, {"amount"}},
      {"commission_payouts", {"date"}, {"amount"}},
      {"money_entries", {"date", "kind", "state"}, {"amount"}},
  };
  for (const auto& m : money) {
    std::string table = m.table;
    t.push_back(books_trigger(table + "_insert", "INSERT", table, closed("NEW.date")));
    t.push_back(books_trigger(table + "_delete", "DELETE", table, closed("OLD.date")));
    t.push_back(books_trigger(table + "_update", "UPDATE", table,
                              "(" + closed("OLD.date") + " OR " + closed("NEW.date") + ") AND (" + changed(m.dated) +
                                  " OR " + moved(m.amounts) + ")"));
  }

  // A returned item belongs to its refund's day, not to the day of the order it came from, so
  // goods from a closed order can be returned under a refund dated in the open period.
  t.push_back(books_trigger("return_add", "INSERT", "returned_items", closed(refund_day("NEW"))));
  t.push_back(books_trigger("return_del", "DELETE", "returned_items", closed(refund_day("OLD"))));
  // A returned item moved to another refund is checked on both refunds' days.
  t.push_back(books_trigger("return_edit", "UPDATE", "returned_items",
                            "((" + closed(refund_day("OLD")) + " AND (" + changed({"restock", "lot_id"}) + " OR " +
                                moved({"quantity"}) + " OR NEW.refund_id IS NOT OLD.refund_id)) OR " +
                                "(NEW.refund_id IS NOT OLD.refund_id AND " + closed(refund_day("NEW")) + "))"));
  // A lot still On Order has not come in yet, so it can be added or deleted whatever day it
  // carries.
  t.push_back(
      books_trigger("lot_add", "INSERT", "lots", "NEW.status <> 'On Order' AND " + closed("NEW.date_received")));
  t.push_back(
      books_trigger("lot_del", "DELETE", "lots", "OLD.status <> 'On Order' AND " + closed("OLD.date_received")));
  // Covers lots that had already come in, including one put back to On Order. The opposite step,
  // from On Order to received, is left to lot_receive below, which looks at the new day alone.
  t.push_back(books_trigger("lot_edit", "UPDATE", "lots",
                            "OLD.status <> 'On Order' AND (" + closed("OLD.date_received") + " OR " +
                                closed("NEW.date_received") + ") AND (" + changed({"date_received", "sku"}) + " OR " +
                                moved({"vials_received", "vial_cost", "shipping_and_fees", "testing_fee_override",
                                       "test_vials_override", "writeoff_vials_override", "prior_depletion_vials"}) +
                                " OR NEW.status = 'On Order')"));
  t.push_back(books_trigger("lot_receive", "UPDATE", "lots",
                            "OLD.status = 'On Order' AND NEW.status <> 'On Order' AND " + closed("NEW.date_received")));
  t.push_back(undated_trigger("INSERT", "1"));
  // A lot that already came in without a day can still be edited. Stopped are receiving an On
  // Order lot without a day and emptying a day that was there.
  t.push_back(undated_trigger("UPDATE", "(OLD.status = 'On Order' OR COALESCE(OLD.date_received, '') <> '')"));
  // The update that trg_lot_dead makes to fill dead_since passes through here too, with a dead
  // status on both sides. It isn't refused because DEAD_DAY never falls inside the closed books;
  // if that floor were dropped, writing off a lot that expired in a closed period would abort.
  t.push_back(books_trigger("lot_written_off", "UPDATE", "lots",
                            "NEW.dead_since IS NOT OLD.dead_since AND NEW.status IN " + DEAD_SQL +
                                " AND OLD.status IN " + DEAD_SQL + " AND (" + closed("OLD.dead_since") + " OR " +
                                closed("NEW.dead_since") + ")"));
  // Runs before the update, so it still sees the write-off day that trg_lot_dead clears
  // afterwards.
  t.push_back(books_trigger(
      "lot_revive", "UPDATE", "lots",
      "OLD.status IN " + DEAD_SQL + " AND NEW.status NOT IN " + DEAD_SQL + " AND " + closed("OLD.dead_since")));
  return t;
}

// The estimate can't move while a line without a lot, on an order in the closed books that isn't
// cancelled, carries this product. Lines with a lot don't hold it back. It is kept apart from the
// other books triggers because the installer first checks for the est_vial_cost column.
std::string build_books_product_trigger() {
  return books_trigger("product_cost", "UPDATE", "products",
                       moved({"est_vial_cost"}) +
                           " AND EXISTS (SELECT 1 FROM main.order_lines ol JOIN main.orders o ON o.order_id = "
                           "ol.order_id WHERE ol.sku = NEW.sku AND ol.lot_id IS NULL AND o.status <> 'Cancelled' AND " +
                           closed("o.order_date") + ")");
}

// An inserted line keeps a retail price the writer gave, but a changed product always takes the
// new product's price. A price change reaches open orders only; as these exclude closed days, the
// updates don't run into trg_books_line_edit, which would abort the price change itself. The
// updated tables carry no schema name because SQLite doesn't allow one there inside a trigger.
const std::string RETAIL_TRIGGERS =
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_line_retail_add AFTER INSERT ON order_lines\n"
    "WHEN NEW.retail_at_sale IS NULL AND NEW.sku IS NOT NULL BEGIN\n"
    "  UPDATE order_lines SET retail_at_sale = (SELECT retail_price FROM main.products WHERE sku = NEW.sku)\n"
    "  WHERE id = NEW.id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_line_retail_sku AFTER UPDATE OF sku ON order_lines\n"
    "WHEN NEW.sku IS NOT OLD.sku BEGIN\n"
    "  UPDATE order_lines SET retail_at_sale = (SELECT retail_price FROM main.products WHERE sku = NEW.sku)\n"
    "  WHERE id = NEW.id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_retail_open_orders AFTER UPDATE OF retail_price ON products\n"
    "WHEN OLD.retail_price IS NOT NEW.retail_price BEGIN\n"
    "  UPDATE order_lines SET retail_at_sale = NEW.retail_price\n"
    "  WHERE sku = NEW.sku AND order_id IN (\n"
    "    SELECT o.order_id FROM main.orders o WHERE " +
    open_order_sql("o") +
    ");\n"
    "END;\n";

// The write-off day: the expiry date when a lot expires on or before today,
// else today, and never a day inside the closed books.
const std::string DEAD_DAY =
    "MAX(CASE WHEN NEW.status = 'Expired' AND COALESCE(NEW.expiration_date, '') <> '' "
    "AND NEW.expiration_date <= date('now', 'localtime') THEN NEW.expiration_date "
    "ELSE date('now', 'localtime') END, "
    "COALESCE(date((SELECT v FROM main.meta WHERE k = 'books_closed_through'), '+1 day'), ''))";

// A move between two dead statuses, such as Expired to Disposed, keeps the first write-off day,
// and leaving them clears it. An inserted dead lot keeps a day it was given. With no closing day,
// the second argument of MAX in DEAD_DAY is an empty string, which sorts below any day, so the
// first one wins.
const std::string DEAD_TRIGGERS =
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_lot_dead AFTER UPDATE OF status ON lots\n"
    "WHEN (NEW.status IN " +
    DEAD_SQL + ") <> (OLD.status IN " + DEAD_SQL + ") OR (NEW.status IN " + DEAD_SQL +
    " AND NEW.dead_since IS NULL) BEGIN\n"
    "  UPDATE lots SET dead_since = CASE WHEN NEW.status IN " +
    DEAD_SQL + " THEN " + DEAD_DAY +
    " ELSE NULL END WHERE lot_id = NEW.lot_id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_lot_dead_new AFTER INSERT ON lots\n"
    "WHEN NEW.status IN " +
    DEAD_SQL +
    " AND NEW.dead_since IS NULL BEGIN\n"
    "  UPDATE lots SET dead_since = " +
    DEAD_DAY +
    " WHERE lot_id = NEW.lot_id;\n"
    "END;\n";

// A lot whose status was copied from its batch (or its split half) carries
// "batch:<its own status>|<its own status_auto>" so the copy can be undone.
const std::string LABELLED = "substr(COALESCE(status_auto, ''), 1, 6) = 'batch:'";
// A label already there is kept, so a lot taken from Available to Hold and then to Recalled still
// remembers Available. With no status_auto of its own, its label reads "batch:Available|".
const std::string LABEL = "CASE WHEN " + LABELLED +
                          " THEN status_auto "
                          "ELSE 'batch:' || COALESCE(status, 'Available') || '|' || COALESCE(status_auto, '') END";
// "batch:" is six characters long, so what was saved starts at the seventh.
const std::string REST = "substr(status_auto, 7)";
// For "batch:Reserved|x" the saved part is "Reserved|x" with the bar at position 9: the first 8
// characters become the status and "x" becomes status_auto. Nothing after the bar gives NULL. Both
// assignments can read status_auto because an UPDATE works out its right-hand sides from the row
// as it was.
const std::string RESTORE =
    "status = CASE WHEN instr(" + REST + ", '|') > 0 THEN substr(" + REST + ", 1, instr(" + REST +
    ", '|') - 1) "
    "ELSE " +
    REST +
    " END, "
    "status_auto = CASE WHEN instr(" +
    REST + ", '|') > 0 THEN NULLIF(substr(" + REST + ", instr(" + REST + ", '|') + 1), '') ELSE NULL END";

// Only a lot without a parent passes its status on, so the updates to split lots don't spread
// further. Of the two updates one applies: blocking statuses are copied down, any other status
// undoes earlier copies. A split lot blocked on its own account has no label and is left as it is
// in both cases. A new expiry date is copied to every split lot, whatever date it had.
const std::string HELD_TRIGGERS =
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_lot_held_follow AFTER UPDATE OF status ON lots\n"
    "WHEN NEW.parent_lot_id IS NULL AND NEW.status IS NOT OLD.status AND (NEW.status IN " +
    BLOCKING_SQL + " OR OLD.status IN " + BLOCKING_SQL +
    ") BEGIN\n"
    "  UPDATE lots SET status_auto = " +
    LABEL +
    ", status = NEW.status\n"
    "  WHERE NEW.status IN " +
    BLOCKING_SQL +
    " AND parent_lot_id = NEW.lot_id COLLATE NOCASE\n"
    "    AND status IS NOT NEW.status AND (COALESCE(status, '') NOT IN " +
    BLOCKING_SQL + " OR " + LABELLED +
    ");\n"
    "  UPDATE lots SET " +
    RESTORE +
    "\n"
    "  WHERE NEW.status NOT IN " +
    BLOCKING_SQL + " AND parent_lot_id = NEW.lot_id COLLATE NOCASE AND " + LABELLED +
    ";\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_lot_expiry_follow AFTER UPDATE OF expiration_date ON lots\n"
    "WHEN NEW.parent_lot_id IS NULL AND NEW.expiration_date IS NOT OLD.expiration_date BEGIN\n"
    "  UPDATE lots SET expiration_date = NEW.expiration_date WHERE parent_lot_id = NEW.lot_id COLLATE NOCASE;\n"
    "END;\n";

// The pair is looked up in both directions because the changed lot may be either half. It refers
// to NEW.lot_id, so it works only inside a trigger on lots.
const std::string SIBLINGS =
    "(SELECT person_lot FROM main.inbound_lines WHERE business_lot = NEW.lot_id COLLATE NOCASE AND person_lot IS "
    "NOT NULL UNION SELECT business_lot FROM main.inbound_lines WHERE person_lot = NEW.lot_id COLLATE NOCASE AND "
    "business_lot IS NOT NULL)";

// When a held lot becomes Disposed neither condition holds, so its labelled pair stays on Hold
// until this lot leaves the blocking statuses altogether. Copying can't bounce between the halves,
// as a half that already has the status is skipped. A half changed here passes its new status to
// its own split lots through trg_lot_held_follow.
const std::string HELD_SIBLING_TRIGGER =
    "CREATE TEMP TRIGGER IF NOT EXISTS trg_lot_held_sibling AFTER UPDATE OF status ON lots\n"
    "WHEN NEW.parent_lot_id IS NULL AND NEW.status IS NOT OLD.status AND (NEW.status IN " +
    SIBLING_SQL + " OR (OLD.status IN " + BLOCKING_SQL + " AND NEW.status NOT IN " + BLOCKING_SQL +
    ")) BEGIN\n"
    "  UPDATE lots SET status_auto = " +
    LABEL +
    ", status = NEW.status\n"
    "  WHERE NEW.status IN " +
    SIBLING_SQL + " AND lot_id IN " + SIBLINGS +
    "\n"
    "    AND status IS NOT NEW.status AND (COALESCE(status, '') NOT IN " +
    SIBLING_KEEPS + " OR " + LABELLED +
    ");\n"
    "  UPDATE lots SET " +
    RESTORE +
    "\n"
    "  WHERE NEW.status NOT IN " +
    BLOCKING_SQL + " AND lot_id IN " + SIBLINGS + " AND " + LABELLED +
    ";\n"
    "END;\n";

// The argument is an SQL expression, not a value, and is written in twice. One settlement or one
// stock move naming the order is enough.
std::string holds(const std::string& o) {
  return "(EXISTS (SELECT 1 FROM main.own_sales WHERE settlement_order_id = " + o +
         ") OR EXISTS (SELECT 1 FROM main.stock_moves WHERE order_id = " + o + "))";
}
std::string line_order(const std::string& l) { return "(SELECT order_id FROM main.order_lines WHERE id = " + l + ")"; }

// These texts are spliced into an SQL string literal, so an apostrophe has to be doubled.
const char* const LOCKED_TEXT = "a sales person''s stock is on this order, so it can''t change this way";
const char* const OWNED_TEXT = "that lot is a sales person''s own: the business''s vials can''t go back into it";
const char* const HELD_TEXT =
    "that lot is held by a sales person: only their own order''s vials from it can go back into it";

// Either switch, books_open() or sales_open(), lets the write through. As in books_trigger, the
// condition follows a plain AND.
std::string sales_trigger(const std::string& name, const std::string& when, const std::string& table,
                          const std::string& cond, const std::string& code = SALES_LOCKED,
                          const std::string& text = LOCKED_TEXT) {
  return "CREATE TEMP TRIGGER IF NOT EXISTS trg_sales_" + name + " BEFORE " + when + " ON " + table +
         " WHEN NOT books_open() AND NOT sales_open() AND " + cond + " BEGIN SELECT RAISE(ABORT, '" + code + ": " +
         text + "'); END;\n";
}

std::vector<std::string> build_sales_triggers() {
  const std::string owned =
      "NEW.restock = 1 AND EXISTS (SELECT 1 FROM main.lots WHERE lot_id = NEW.lot_id AND owned_by_holder = 1)";
  // For a lot that is held but not owned by its holder, the returned line must come from that same
  // lot and from an order of that same sales person; otherwise the restock is refused. Returns
  // that aren't restocked are not affected.
  const std::string held =
      "NEW.restock = 1 AND EXISTS (SELECT 1 FROM main.lots k WHERE k.lot_id = NEW.lot_id AND k.holder IS NOT NULL "
      "AND COALESCE(k.owned_by_holder, 0) = 0 AND NOT EXISTS (SELECT 1 FROM main.order_lines ol JOIN main.orders o "
      "ON o.order_id = ol.order_id WHERE ol.id = NEW.order_line_id AND o.sales_person_id = k.holder AND ol.lot_id = "
      "k.lot_id COLLATE NOCASE))";
  // "UPDATE OF" a column fires whenever a statement sets it, even to the value it had, so the
  // conditions compare OLD with NEW and a page saving an unchanged order is not refused. The
  // restock edit does the same for returned items.
  return {
      sales_trigger("order_del", "DELETE", "orders", holds("OLD.order_id")),
      sales_trigger("order_cancel", "UPDATE OF status", "orders",
                    "NEW.status = 'Cancelled' AND OLD.status <> 'Cancelled' AND " + holds("OLD.order_id")),
      sales_trigger("line_add", "INSERT", "order_lines", holds("NEW.order_id")),
      sales_trigger("line_del", "DELETE", "order_lines", holds("OLD.order_id")),
      sales_trigger("line_edit", "UPDATE", "order_lines",
                    "(" + changed({"sku", "kit_size"}) + " OR " + moved({"quantity"}) +
                        " OR NEW.lot_id IS NOT OLD.lot_id COLLATE NOCASE) AND " + holds("OLD.order_id")),
      sales_trigger("restock_add", "INSERT", "returned_items",
                    "NEW.restock = 1 AND " + holds(line_order("NEW.order_line_id"))),
      sales_trigger("restock_edit", "UPDATE", "returned_items",
                    "NEW.restock = 1 AND (OLD.restock <> 1 OR NEW.lot_id IS NOT OLD.lot_id OR NEW.quantity <> "
                    "OLD.quantity OR NEW.order_line_id <> OLD.order_line_id) AND " +
                        holds(line_order("NEW.order_line_id"))),
      sales_trigger("order_customer", "UPDATE OF customer_id", "orders",
                    "NEW.customer_id IS NOT OLD.customer_id COLLATE NOCASE AND " + holds("OLD.order_id")),
      sales_trigger(
          "order_unsend", "UPDATE OF ship_date", "orders",
          "COALESCE(OLD.ship_date, '') <> '' AND COALESCE(NEW.ship_date, '') = '' AND " + holds("OLD.order_id")),
      sales_trigger("owned_insert", "INSERT", "returned_items", owned, SALES_OWNED, OWNED_TEXT),
      sales_trigger("owned_update", "UPDATE", "returned_items", owned, SALES_OWNED, OWNED_TEXT),
      sales_trigger("held_insert", "INSERT", "returned_items", held, SALES_HELD, HELD_TEXT),
      sales_trigger("held_update", "UPDATE", "returned_items", held, SALES_HELD, HELD_TEXT),
  };
}

struct TriggerSql {
  std::vector<std::string> books = build_books_triggers();
  std::string books_product = build_books_product_trigger();
  std::vector<std::string> sales = build_sales_triggers();
};
// Built on the first call and then shared by all connections. Being made that late, it finds the
// file's constants ready, and C++ makes the first call safe between threads.
const TriggerSql& trigger_sql() {
  static const TriggerSql t;
  return t;
}

bool has(const std::vector<std::string>& cols, const char* name) {
  for (const auto& c : cols)
    if (c == name) return true;
  return false;
}

// Statements run one at a time so that a missing table costs only its own triggers. Errors of
// other types still reach the caller.
void run_each_skipping_old_tables(Connection& conn, const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    try {
      conn.execute_plain(s);
    } catch (const OperationalError&) {
      // A table an older file doesn't have yet: the others still apply.
    }
  }
}

}  // namespace

// SQLite doesn't look up the columns a trigger names until a write fires it. Installed without its
// columns, a trigger would make ordinary writes fail later, hence the checks before the sets
// below.
void install_guard_triggers(Connection& conn) {
  const TriggerSql& sql = trigger_sql();
  if (has(table_columns(conn, "order_lines"), "retail_at_sale")) conn.executescript(RETAIL_TRIGGERS);
  auto lots = table_columns(conn, "lots");
  if (has(lots, "dead_since")) conn.executescript(DEAD_TRIGGERS);
  if (has(lots, "parent_lot_id")) {
    conn.executescript(HELD_TRIGGERS);
    if (has(table_columns(conn, "inbound_lines"), "person_lot")) conn.executescript(HELD_SIBLING_TRIGGER);
  }
  // Both columns are needed because holds() reads both tables in each condition that uses it.
  bool sales = has(table_columns(conn, "stock_moves"), "order_id") &&
               has(table_columns(conn, "own_sales"), "settlement_order_id");
  run_each_skipping_old_tables(conn, sql.books);
  if (sales) run_each_skipping_old_tables(conn, sql.sales);
  if (has(table_columns(conn, "products"), "est_vial_cost")) conn.execute_plain(sql.books_product);
}

// Searches both directions, as SIBLINGS does, but gives at most one lot even when several lines
// name this one. A file without the table or its columns counts as having no pair.
std::optional<std::string> split_sibling(Connection& conn, const std::string& lot_id) {
  try {
    Value v = conn.execute(
                      "SELECT person_lot FROM inbound_lines WHERE business_lot = ? COLLATE NOCASE AND person_lot IS "
                      "NOT NULL UNION SELECT business_lot FROM inbound_lines WHERE person_lot = ? COLLATE NOCASE AND "
                      "business_lot IS NOT NULL LIMIT 1",
                      {Value(lot_id), Value(lot_id)})
                  .scalar();
    if (v.is_none()) return std::nullopt;
    return v.str();
  } catch (const OperationalError&) {
    return std::nullopt;
  }
}

// Does what the sibling trigger can't: it frees a pair that is recalled or held without a label.
// `status` is the status the first lot is given; the result is the id of the lot made Available,
// or nothing when no row was changed. It doesn't commit, so the change belongs to the caller's
// transaction.
std::optional<std::string> clear_split_pair(Connection& conn, const std::string& lot_id, const std::string& status) {
  if (status.empty()) return std::nullopt;
  // The same statuses as BLOCKING_SQL; the two lists have to stay in step.
  for (const char* b : {"Recalled", "Hold", "Quarantine", "Disposed", "Expired"})
    if (status == b) return std::nullopt;
  auto other = split_sibling(conn, lot_id);
  if (!other) return std::nullopt;
  auto row = conn.execute("SELECT status, status_auto FROM lots WHERE lot_id = ?", {Value(*other)}).fetchone();
  if (!row) return std::nullopt;
  std::string st = (*row)[0].text_or_empty();
  std::string autos = (*row)[1].text_or_empty();
  // A labelled half is left to the trigger, which gives it back its saved status, where this
  // function would make it Available. A pair that is quarantined, disposed of or expired is not
  // touched.
  if ((st != "Recalled" && st != "Hold") || autos.rfind("batch:", 0) == 0) return std::nullopt;
  // This update fires the lot triggers in turn, so split lots that had copied the recall or hold
  // from this half get their own status back.
  conn.execute("UPDATE lots SET status = 'Available', status_auto = NULL WHERE lot_id = ?", {Value(*other)});
  return *other;
}

}  // namespace kr::db
