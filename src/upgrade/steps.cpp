// Data steps that bring an older file's records into line with newer rules:
// the one-time steps (each marked done in meta), the two that run at every
// start, and the repair of dates saved as Excel day numbers.
#include <algorithm>

#include "calc/money/promo.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "upgrade/upgrade.h"
#include "vocab/vocab.h"

namespace kr::upgrade {

namespace {

// Answers yes only when all the wanted columns are there. A database error while reading the
// column list counts as no, so a step guarded by this returns quietly instead of stopping the
// start. `once` can't tell that from a step that did its work: it marks both as done.
bool has_columns(Connection& conn, std::string_view table, std::initializer_list<std::string_view> wanted) {
  std::vector<std::string> cols;
  try {
    cols = table_columns(conn, table);
  } catch (const db::DbError&) {
    return false;
  }
  for (auto w : wanted)
    if (!has_column(cols, w)) return false;
  return true;
}

// Present, not empty text and not zero: what counts as a test result.
bool is_set(const Value& v) {
  if (v.is_none()) return false;
  if (v.is_string()) return !v.str().empty();
  // Text was already judged by whether it is empty, so the text "0" counts as a result while the
  // number 0 does not.
  if (v.is_number()) return v.as_real() != 0;
  return true;
}

// An order still being put together by a sales person: no code discount yet,
// a code, Pending, not sent, not invoiced, nothing paid, not in closed books.
const char* const OPEN_ORDER =
    "o.sales_person_id IS NOT NULL AND o.code_discount IS NULL AND COALESCE(o.promo_code, '') <> '' "
    "AND o.status = 'Pending' AND o.ship_date IS NULL AND COALESCE(o.invoice_number, '') = '' "
    "AND NOT EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.order_id) "
    "AND NOT (COALESCE(o.order_date, '') <> '' "
    "AND o.order_date <= COALESCE((SELECT v FROM meta WHERE k = 'books_closed_through'), ''))";

}  // namespace

// The mark goes in after the step has returned, so a step that throws leaves no mark and is tried
// again at the next start. A step therefore has to cope with records it has already been over. The
// key is the only thing compared: two steps sharing one key would mean the second never runs.
void once(Connection& conn, std::string_view key, const Step& step) {
  if (conn.execute_plain("SELECT 1 FROM meta WHERE k = ?", {Value(key)}).fetchone()) return;
  step(conn);
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, datetime('now'))", {Value(key)});
  conn.commit();
}

void sync_lot_purity(Connection& conn) {
  // The EXISTS repeats the condition of the inner SELECT on purpose. Without it, a lot with no
  // purity on its COA would get NULL from the subquery and lose the figure it already has.
  conn.execute(
      "UPDATE lots SET purity_pct = (SELECT c.purity_pct FROM coa c WHERE c.lot_id = lots.lot_id "
      "AND c.purity_pct IS NOT NULL LIMIT 1) "
      "WHERE EXISTS (SELECT 1 FROM coa c WHERE c.lot_id = lots.lot_id AND c.purity_pct IS NOT NULL)");
}

// Turns each COA row that holds some result into a first entry in coa_reports. A lot that already
// has a report is passed over, and because that is asked inside the loop, it also covers a report
// added a moment earlier in the same run.
void seed_coa_reports(Connection& conn) {
  auto rows = conn.execute(
                      "SELECT c.*, l.tested_mg AS lot_mg, l.cdmo_lot_number AS lot_batch "
                      "FROM coa c JOIN lots l ON l.lot_id = c.lot_id "
                      "WHERE c.purity_pct IS NOT NULL OR c.coa_date IS NOT NULL OR c.endotoxin_result IS NOT NULL "
                      "OR c.identity_result IS NOT NULL OR c.sterility_result IS NOT NULL "
                      "OR c.heavy_metals_result IS NOT NULL OR c.verify_url IS NOT NULL OR l.tested_mg IS NOT NULL")
                  .fetchall();
  static const char* const kTests[] = {"endotoxin", "identity", "sterility", "heavy_metals"};
  for (const auto& r : rows) {
    Value lot = r["lot_id"];
    if (conn.execute("SELECT 1 FROM coa_reports WHERE lot_id = ?", {lot}).fetchone()) continue;
    // Of several COA or Retest files, the one with the lowest id is tied to the report.
    Value file = conn.execute(
                         "SELECT id FROM coa_files WHERE lot_id = ? AND doc_type IN ('COA', 'Retest') "
                         "ORDER BY id LIMIT 1",
                         {lot})
                     .scalar();
    std::vector<std::string> tests;
    // Mass and purity count as tested as soon as they are not NULL, so a purity of 0 is listed.
    // The four tests below go through is_set, where the number 0 is no result.
    if (!r["lot_mg"].is_none()) tests.push_back("mass");
    if (!r["purity_pct"].is_none()) tests.push_back("purity");
    for (const char* t : kTests) {
      // The names in kTests double as column prefixes: "endotoxin" reads endotoxin_result and
      // endotoxin_value. A name added there needs both columns in coa.
      std::string n(t);
      if (is_set(r[n + "_result"]) || is_set(r[n + "_value"])) tests.push_back(n);
    }
    std::string joined;
    // Mass and purity alone give "mass, purity". With no test at all the text stays empty and is
    // stored as NULL below.
    for (const auto& t : tests) joined += (joined.empty() ? "" : ", ") + t;
    // The values are matched to the columns by position alone: seventeen marks, then created_at
    // from the database clock. A column added to the list needs its value at the same place in the
    // braces.
    conn.execute(
        "INSERT INTO coa_reports (lot_id, file_id, test_date, tests, batch, tested_mg, purity_pct, "
        "endotoxin_value, endotoxin_result, identity_value, identity_result, sterility_value, sterility_result, "
        "heavy_metals_value, heavy_metals_result, verify_url, notes, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))",
        {lot, file, r["coa_date"], joined.empty() ? Value() : Value(joined), r["lot_batch"], r["lot_mg"],
         r["purity_pct"], r["endotoxin_value"], r["endotoxin_result"], r["identity_value"], r["identity_result"],
         r["sterility_value"], r["sterility_result"], r["heavy_metals_value"], r["heavy_metals_result"],
         r["verify_url"], Value("The COA results this lot had before reports were kept one by one.")});
  }
}

// Puts the three overrides back to NULL on lots that have a parent lot, but only where all three
// are 0. A lot with 0, 0 and 5 keeps all of them, since the 5 shows that somebody entered a
// figure.
void clear_held_overrides(Connection& conn) {
  if (!has_columns(conn, "lots", {"parent_lot_id"})) return;
  // Held in a named local so that it lasts until the function returns, past the UPDATE. As a bare
  // call its result would be gone before the UPDATE ran.
  auto open = books_unlocked(conn);
  conn.execute(
      "UPDATE lots SET test_vials_override = NULL, testing_fee_override = NULL, writeoff_vials_override = NULL "
      "WHERE parent_lot_id IS NOT NULL AND test_vials_override = 0 AND testing_fee_override = 0 "
      "AND writeoff_vials_override = 0");
}

void clear_drafts(Connection& conn) { conn.execute("UPDATE orders SET draft = 0 WHERE draft <> 0"); }

// Matches an empty state and one made of spaces only. A state such as "TX " keeps its trailing
// space, and NULL is left alone because the comparison with it is never true.
void clear_blank_ship_states(Connection& conn) {
  conn.execute("UPDATE orders SET ship_state = NULL WHERE TRIM(ship_state) = ''");
}

// Takes the product's retail price as it stands when the step runs, and only for lines that have
// none. A line whose sku matches no product gets NULL from the subquery and so stays as it was.
void fill_retail_at_sale(Connection& conn) {
  conn.execute(
      "UPDATE order_lines SET retail_at_sale = (SELECT p.retail_price FROM products p WHERE p.sku = order_lines.sku) "
      "WHERE sku IS NOT NULL AND retail_at_sale IS NULL");
}

// Settles the open orders whose code takes nothing off: their discount is 0 and needs no working
// out. The table must keep the alias o here, because OPEN_ORDER names its columns through it. Once
// the 0 is written, OPEN_ORDER no longer matches the order, so the next step passes it by.
void fill_rep_code_discount(Connection& conn) {
  if (!has_columns(conn, "orders", {"code_discount", "sales_person_id", "promo_code"})) return;
  conn.execute(std::string("UPDATE orders AS o SET code_discount = 0 WHERE ") + OPEN_ORDER +
               " AND EXISTS (SELECT 1 FROM promo_codes pc WHERE pc.code = o.promo_code COLLATE NOCASE "
               "AND (pc.discount_type = 'none' OR pc.discount_value IS NULL OR pc.discount_value = 0))");
}

// Works out the discount for the open orders still without one, leaving out those tied to a store
// order, an EzFormz order or a form submission whose id starts with "ez:". It reads v_order, so it
// can run only after the views are installed.
void fill_rep_code_discount_own(Connection& conn) {
  if (!has_columns(conn, "orders", {"code_discount", "sales_person_id", "promo_code"})) return;
  auto rows = conn.execute(std::string("SELECT o.order_id, v.subtotal, pc.discount_type, pc.discount_value "
                                       "FROM orders o JOIN v_order v ON v.order_id = o.order_id "
                                       "JOIN promo_codes pc ON pc.code = o.promo_code COLLATE NOCASE WHERE ") +
                           OPEN_ORDER +
                           " AND NOT EXISTS (SELECT 1 FROM woo_orders w WHERE w.order_id = o.order_id)"
                           " AND NOT EXISTS (SELECT 1 FROM ezformz_orders e WHERE e.order_id = o.order_id)"
                           " AND NOT EXISTS (SELECT 1 FROM jotform_submissions j WHERE j.order_id = o.order_id"
                           " AND j.submission_id LIKE 'ez:%')")
                  .fetchall();
  for (const auto& r : rows) {
    // The calculation gets just the code's type and value, with the order's subtotal from v_order.
    // The rows were all fetched beforehand, so filling in code_discount can't disturb the query
    // that chose them.
    Map code;
    code.set("discount_type", r["discount_type"]);
    code.set("discount_value", r["discount_value"]);
    double d = calc::code_discount(Value(code), r["subtotal"]);
    conn.execute("UPDATE orders SET code_discount = ? WHERE order_id = ?", {Value(d), r["order_id"]});
  }
}

std::string order_in_note(std::string_view note) {
  // The last "order " wins, and the 6 is its length with the space. "Reorder for Ann, order A-12."
  // gives "A-12." and then "A-12" once the full stop is stripped. A note without the word comes
  // back whole, and the caller's lookup decides whether it is an order at all.
  size_t at = note.rfind("order ");
  std::string_view rest = at == std::string_view::npos ? note : note.substr(at + 6);
  return text::rstrip(text::strip(rest), ".");
}

// Ties upfront stock moves to the order named in their note. Only moves without an order are read,
// so running at every start doesn't touch a link already made. It doesn't commit:
// merge_expense_categories, which init_db calls next, does that.
void link_upfront_moves(Connection& conn) {
  if (!has_columns(conn, "stock_moves", {"order_id"})) return;
  auto moves = conn.execute(
                       "SELECT id, note, sales_person_id, from_lot FROM stock_moves WHERE kind = 'out' "
                       "AND money_mode = 'upfront' AND order_id IS NULL AND note LIKE '%order %'")
                   .fetchall();
  for (const auto& m : moves) {
    std::string order = order_in_note(m["note"].str());
    // A note is free text, so the order it names has to fit the move in three ways: it exists, its
    // customer is the sales person's own customer record, and one of its lines uses the lot the
    // stock left from. Otherwise the move stays unlinked and is looked at again at the next start.
    bool ok = conn.execute(
                      "SELECT 1 FROM orders o JOIN sales_people sp ON sp.id = ? "
                      "WHERE o.order_id = ? AND o.customer_id = sp.customer_id "
                      "AND EXISTS (SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id AND l.lot_id = ?)",
                      {m["sales_person_id"], Value(order), m["from_lot"]})
                  .fetchone()
                  .has_value();
    if (ok) conn.execute("UPDATE stock_moves SET order_id = ? WHERE id = ?", {Value(order), m["id"]});
  }
}

void merge_expense_categories(Connection& conn) {
  for (const auto& [old_name, new_name] : vocab::EXPENSE_CATEGORY_MERGED)
    conn.execute("UPDATE expenses SET category = ? WHERE category = ?", {Value(new_name), Value(old_name)});
  conn.commit();
}

// ---- Excel day numbers ----

std::vector<std::string> date_columns(Connection& conn, std::string_view table) {
  std::vector<std::string> out;
  for (const auto& r : conn.execute_plain("PRAGMA main.table_info(" + db::quote_ident(table) + ")").fetchall()) {
    std::string name = r[1].str();
    std::string type = text::upper(r[2].text_or_empty());
    // Columns declared as numbers are skipped, whatever their name, since a number belongs there.
    // "INTEGER" is caught by INT; a column declared "TEXT" goes on to the name test.
    if (type.find("INT") != std::string::npos || type.find("REAL") != std::string::npos ||
        type.find("NUM") != std::string::npos)
      continue;
    // Takes "date", names ending in "_date" such as ship_date, and names starting with "date_".
    // "update" and "created_at" don't match, so a new date column under another kind of name is
    // not repaired.
    bool dated = name == "date" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_date") == 0) ||
                 name.compare(0, 5, "date_") == 0;
    if (dated) out.push_back(name);
  }
  return out;
}

// Goes through the text date columns of the ordinary tables, rewrites each cell that
// db::excel_serial_date recognises, and lists every change in the activity log. Days inside the
// closed books are put right too, and their entries say so. The movements table is left out of the
// search and regenerated at the end instead.
void repair_excel_dates(Connection& conn) {
  Value closing = get_meta(conn, "books_closed_through");
  std::string closed = closing.text_or_empty();
  std::vector<std::string> entries;
  auto tables =
      conn.execute_plain(
              "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
              "AND name NOT LIKE 'kept\\_%' ESCAPE '\\' AND name NOT IN ('movements', 'activity_log', 'meta')")
          .fetchall();
  for (const auto& t : tables) {
    std::string table = t[0].str();
    auto dates = date_columns(conn, table);
    if (dates.empty()) continue;
    std::vector<std::pair<int64_t, std::string>> keys;
    // In table_info, field 5 is the column's place in the primary key counted from 1, or 0 outside
    // it. The rows come in table order, so they are sorted by that place: a key declared as (b, a)
    // gives b first in the label.
    for (const auto& r : conn.execute_plain("PRAGMA main.table_info(" + db::quote_ident(table) + ")").fetchall())
      if (r[5].as_int() != 0) keys.emplace_back(r[5].as_int(), r[1].str());
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string key_list;
    for (size_t i = 0; i < keys.size(); ++i)
      key_list += ", " + db::quote_ident(keys[i].second) + " AS _k" + std::to_string(i);
    for (const auto& col : dates) {
      std::string c = db::quote_ident(col);
      std::vector<db::Row> rows;
      try {
        // Finds numbers stored as such and text starting with five digits. "45292", which is 1
        // January 2024 in Excel's count, matches; "2024-01-01" doesn't, because its fifth
        // character is a hyphen. This only gathers candidates: excel_serial_date decides, and a
        // cell it gives no day for is left alone.
        rows = conn.execute_plain("SELECT rowid AS _rid, " + c + " AS _v" + key_list + " FROM main." +
                                  db::quote_ident(table) + " WHERE " + c + " IS NOT NULL AND (typeof(" + c +
                                  ") IN ('integer', 'real') OR TRIM(" + c + ") GLOB '[0-9][0-9][0-9][0-9][0-9]*')")
                   .fetchall();
      } catch (const db::OperationalError&) {
        continue;  // a table without rowid, say
      }
      for (const auto& r : rows) {
        auto day = db::excel_serial_date(r["_v"]);
        if (!day) continue;
        conn.execute("UPDATE main." + db::quote_ident(table) + " SET " + c + " = ? WHERE rowid = ?",
                     {Value(*day), r["_rid"]});
        std::string label;
        // Names the record by its key for the log: a key of A1 and 2 reads "A1/2". A table without
        // a declared key falls back to the rowid, as in "row 7".
        for (size_t i = 0; i < keys.size(); ++i) label += (i ? "/" : "") + r["_k" + std::to_string(i)].str();
        if (label.empty()) label = "row " + r["_rid"].str();
        entries.push_back(table + " " + label + " " + col + ": " + r["_v"].str() + " is " + *day +
                          (!closed.empty() && *day <= closed ? " (in the closed books)" : ""));
      }
    }
  }
  std::string at = clock::now_iso();
  // Ten changes share one log row, so 23 changes make three rows of 10, 10 and 3, all with the
  // same time. The joined text is cut at 2000.
  for (size_t i = 0; i < entries.size(); i += 10) {
    std::string target;
    for (size_t j = i; j < std::min(entries.size(), i + 10); ++j) target += (j > i ? "; " : "") + entries[j];
    conn.execute(
        "INSERT INTO activity_log (at, user_id, username, action, target, outcome) "
        "VALUES (?, NULL, '(upgrade)', 'Dates saved as Excel day numbers put right', ?, 'ok')",
        {Value(at), Value(text::cut(target, 2000))});
  }
  if (!entries.empty()) calc::regenerate_movements(conn);
}

// The step above regenerates movements only when it changed a cell elsewhere. This one looks for
// day numbers in movements itself, where one hit is enough to regenerate the whole table.
void repair_excel_movements(Connection& conn) {
  bool found = conn.execute(
                       "SELECT 1 FROM movements WHERE typeof(date) IN ('integer', 'real') "
                       "OR TRIM(date) GLOB '[0-9][0-9][0-9][0-9][0-9]*' LIMIT 1")
                   .fetchone()
                   .has_value();
  if (found) calc::regenerate_movements(conn);
}

// init_db runs these from top to bottom, and two pairs depend on that: the codes that take nothing
// off are settled before the other discounts are worked out, and the dates in the records are
// repaired before movements is checked. The keys are stored in meta, so renaming one makes its
// step run again on files that already had it.
const std::vector<OnceStep> ONCE_STEPS = {
    {"coa_reports_seeded", seed_coa_reports},
    {"lot_purity_synced", sync_lot_purity},
    {"drafts_backed_out", clear_drafts},
    {"blank_ship_states_cleared", clear_blank_ship_states},
    {"retail_at_sale_filled", fill_retail_at_sale},
    {"held_lot_overrides_cleared", clear_held_overrides},
    {"excel_serial_dates_repaired", repair_excel_dates},
    {"rep_code_discount_filled", fill_rep_code_discount},
    {"rep_code_discount_filled_own", fill_rep_code_discount_own},
    {"excel_serial_movements_rebuilt", repair_excel_movements},
};

}  // namespace kr::upgrade
