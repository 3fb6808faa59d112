/*
 * Works out who received vials of a recalled batch and mails them. recall_batch turns one lot ID
 * into the batch and its related lots, recall_rows reads the order and own-sale lines on those
 * lots, and recall_people folds the lines into one entry per person, beside the notices already on
 * record. The page facts, the workbook and the mailing each start from the batch and read the rows
 * afresh. The batch's own ID must stay first in ids, because notices are filed and looked up under
 * it. Only recall_send writes to the database, committing after each person's mail.
 */
#include "lots/recall.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "exchange/exporter/editable.h"
#include "exchange/xlsx/writer.h"
#include "lots/lots.h"
#include "paths/paths.h"

namespace kr::lots {
namespace {

std::string lowered(const Value& v) { return text::lower(v.text_or_empty()); }

// Letter case is ignored, so a lot spelled two ways is gathered once, in the spelling met first.
bool among(const std::vector<std::string>& ids, const std::string& id) {
  const std::string low = text::lower(id);
  for (const auto& have : ids)
    if (text::lower(have) == low) return true;
  return false;
}

std::optional<Map> lot_row(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

std::string product_of(const Map& lot) {
  const std::string name = lot.get("product_name").text_or_empty();
  return name.empty() ? lot.get("sku").text_or_empty() : name;
}

// A person's key: the customer id lower-cased, or the order for a row
// without a customer.
std::string person_key(const Value& row) {
  const std::string id = row.get("customer_id").text_or_empty();
  return id.empty() ? "order:" + row.get("order_id").text_or_empty() : text::lower(id);
}

}  // namespace

// Goes up to the parent, across to the paired halves, then down to the splits. If L1 is paired
// with L1-P and split into L1-a, the ids are L1, L1-P, L1-a, and asking for L1-a gives the same
// list.
std::optional<RecallBatch> recall_batch(db::Connection& conn, const std::string& lot_id) {
  auto asked = lot_row(conn, lot_id);
  if (!asked) return std::nullopt;
  const std::string parent = asked->get("parent_lot_id").text_or_empty();
  // A lot without a parent is its own batch; so is a lot whose parent has no row.
  auto batch_lot = parent.empty() ? asked : lot_row(conn, parent);
  if (!batch_lot) batch_lot = asked;
  RecallBatch out{std::move(*batch_lot), {}};
  // Read from the row and not from the argument, which may name a split.
  const std::string id = out.lot.get("lot_id").str();
  out.ids.push_back(id);
  for (const auto& r : conn.execute("SELECT business_lot, person_lot FROM inbound_lines WHERE business_lot = ? OR "
                                    "person_lot = ?",
                                    {Value(id), Value(id)})
                           .fetchall()) {
    const std::vector<std::string> before = out.ids;
    for (const char* col : {"business_lot", "person_lot"}) {
      const std::string half = r[col].text_or_empty();
      // Each inbound row names the batch in at least one half; that half is already in the list,
      // so only the other is added.
      if (!half.empty() && !among(before, half) && !among(out.ids, half)) out.ids.push_back(half);
    }
  }
  // Splits are sought for the paired halves as well as the batch. The list holds at least the
  // batch's own ID, so the IN clause is never empty.
  const std::vector<std::string> gathered = out.ids;
  for (const auto& r : conn.execute("SELECT lot_id FROM lots WHERE parent_lot_id IN (" +
                                        db::placeholders(gathered.size()) + ") ORDER BY lot_id",
                                    db::Params(gathered.begin(), gathered.end()))
                           .fetchall()) {
    const std::string split = r["lot_id"].text_or_empty();
    if (!among(out.ids, split)) out.ids.push_back(split);
  }
  return out;
}

// Both halves of the UNION give the same columns in the same order, so the callers treat an order
// line and an own-sale line alike. A column added to one half has to be added to the other at the
// same place.
List recall_rows(db::Connection& conn, const std::vector<std::string>& ids) {
  const std::string marks = db::placeholders(ids.size());
  db::Params params(ids.begin(), ids.end());
  // The ids go in twice because each half of the UNION has its own IN list.
  params.insert(params.end(), ids.begin(), ids.end());
  // An order that settles an own sale is left out, since its vials are listed under the sale and
  // would count twice. A sent own sale is given the status Delivered and any other Pending, so
  // recall_sent and recall_to_hold work on both kinds. The columns own and seller_id are NULL for
  // ordinary orders. The sort by customer also sets the order in which recall_people lists people.
  return conn
      .execute(
          "SELECT * FROM (SELECT ol.order_id, o.order_date, o.ship_date, o.status, ol.lot_id, ol.quantity, "
          "o.customer_id, cu.name AS customer, cu.email, cu.phone, sp.name AS seller, (SELECT "
          "COALESCE(SUM(ri.quantity), 0) FROM returned_items ri WHERE ri.order_line_id = ol.id) AS returned, NULL AS "
          "own, NULL AS seller_id FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id LEFT JOIN customers "
          "cu ON cu.customer_id = o.customer_id LEFT JOIN sales_people sp ON sp.id = o.sales_person_id WHERE "
          "ol.lot_id IN (" +
              marks +
              ") AND o.status <> 'Cancelled' AND NOT EXISTS (SELECT 1 FROM own_sales x WHERE x.settlement_order_id = "
              "o.order_id) UNION ALL SELECT 'Own sale ' || os.id, os.sale_date, os.ship_date, CASE WHEN os.status = "
              "'Sent' THEN 'Delivered' ELSE 'Pending' END, l.lot_id, l.quantity, os.customer_id, cu.name, cu.email, "
              "cu.phone, sp.name, 0, os.id, os.sales_person_id FROM own_sale_lines l JOIN own_sales os ON os.id = "
              "l.sale_id LEFT JOIN customers cu ON cu.customer_id = os.customer_id LEFT JOIN sales_people sp ON sp.id "
              "= os.sales_person_id WHERE l.lot_id IN (" +
              marks + ") AND os.status <> 'Cancelled') ORDER BY customer COLLATE NOCASE, order_date, order_id",
          params)
      .fetchall_values();
}

// A ship date settles it, whatever came back later. Without one, a refunded line counts as sent
// unless everything was returned: 4 of 10 back means sent, 10 of 10 means not. The 1e-9 absorbs
// rounding in the summed returns.
bool recall_sent(const Map& row) {
  if (!row.get("ship_date").text_or_empty().empty()) return true;
  const std::string status = row.get("status").text_or_empty();
  if (status == "Delivered") return true;
  return status == "Refunded" && figure(row.get("returned")) < figure(row.get("quantity")) - 1e-9;
}

// Not simply the opposite of recall_sent: a refunded line that came back in full is neither sent
// nor to be held.
bool recall_to_hold(const Map& row) { return !recall_sent(row) && row.get("status").text_or_empty() == "Pending"; }

// One bad entry in the box doesn't cost the good ones: what passes is_address is kept in its
// order, without repeats. Only when nothing passes is the box handed to mailer::addresses for its
// own reading.
std::vector<std::string> recall_addresses(const std::optional<std::string>& box) {
  std::vector<std::string> out;
  for (auto& a : mailer::address_list(box.value_or("")))
    if (mailer::is_address(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
  if (!out.empty()) return out;
  return mailer::addresses(box.value_or("")).first;
}

// Reads the notices first, then folds the rows into people, and last settles what each person
// still has to be told. "told_at" keeps the time of the last notice that went, while "notified" is
// emptied again if that person has a sent order no notice named.
List recall_people(db::Connection& conn, const std::string& batch_id, const List& rows) {
  // What one customer has been told in notices that went: the newest time, the order IDs named in
  // lower case, and whether one notice counts for every order.
  struct Told {
    std::string last;
    bool covers_all = false;
    std::set<std::string> orders;
  };
  std::map<std::string, Told> told;
  for (const auto& n :
       conn.execute("SELECT customer_id, sent_at, orders FROM recall_notices WHERE lot_id = ? AND ok = 1",
                    {Value(batch_id)})
           .fetchall()) {
    Told& t = told[lowered(n["customer_id"])];
    const std::string at = n["sent_at"].text_or_empty();
    // Times are compared as text, which works because ISO times in one format sort by age.
    if (at > t.last) t.last = at;
    // A notice with no orders recorded at all covers everything; an empty text would cover
    // nothing.
    if (n["orders"].is_none()) {
      t.covers_all = true;
    } else {
      for (const auto& piece : text::split(n["orders"].text_or_empty(), ",")) {
        const std::string id = text::lower(text::strip(piece));
        if (!id.empty()) t.orders.insert(id);
      }
    }
  }
  // Read oldest first and overwritten as it goes, so the newest failure per customer remains.
  std::map<std::string, std::pair<std::string, std::string>> failures;
  for (const auto& n :
       conn.execute("SELECT customer_id, sent_at, error FROM recall_notices WHERE lot_id = ? AND ok = 0 "
                    "ORDER BY sent_at",
                    {Value(batch_id)})
           .fetchall())
    failures[lowered(n["customer_id"])] = {n["sent_at"].text_or_empty(), n["error"].text_or_empty()};

  // Keeps the people in the order of the rows, which the map, sorted by key, would lose.
  std::vector<std::string> keys;
  std::map<std::string, Map> people;
  for (const auto& row : rows) {
    const std::string key = person_key(row);
    auto [at, made] = people.try_emplace(key);
    Map& p = at->second;
    // Name, email and phone come from the person's first row; later rows add only orders, sellers
    // and quantities.
    if (made) {
      keys.push_back(key);
      const std::string name = row.get("customer").text_or_empty();
      auto t = told.find(key);
      const Value last = t != told.end() && !t->second.last.empty() ? Value(t->second.last) : Value();
      List emails;
      for (auto& a : recall_addresses(row.get("email").is_none() ? std::nullopt
                                                                 : std::optional<std::string>(row.get("email").str())))
        emails.push_back(Value(std::move(a)));
      p = Map{{"customer_id", row.get("customer_id")},
              {"name", Value(name.empty() ? "(no customer)" : name)},
              {"email", row.get("email")},
              {"emails", Value(std::move(emails))},
              {"phone", row.get("phone")},
              {"orders", Value(List{})},
              {"by_order", Value(List{})},
              {"sellers", Value(List{})},
              {"sent", Value(0.0)},
              {"notified", last},
              {"told_at", last},
              {"failed", Value()}};
    }
    p["orders"].as_list().push_back(row);
    const std::string seller = row.get("seller").text_or_empty();
    const Value shown_seller(seller.empty() ? std::string("the business") : seller);
    List& sellers = p["sellers"].as_list();
    if (std::find(sellers.begin(), sellers.end(), shown_seller) == sellers.end()) sellers.push_back(shown_seller);
    const bool sent = recall_sent(row.as_map());
    // Counts what went out; returned vials aren't taken off.
    if (sent) p.set("sent", Value(figure(p.get("sent")) + figure(row.get("quantity"))));
    List& by_order = p["by_order"].as_list();
    // Points into by_order, so it is looked up anew for each row: adding an element may move the
    // others.
    Value* summary = nullptr;
    for (auto& s : by_order)
      if (s.get("order_id") == row.get("order_id")) summary = &s;
    if (!summary) {
      by_order.push_back(Value(Map{{"order_id", row.get("order_id")},
                                   {"vials", Value(0.0)},
                                   {"returned", Value(0.0)},
                                   {"ship_date", row.get("ship_date")},
                                   {"sent", Value(sent)},
                                   {"status", row.get("status")},
                                   {"own", row.get("own")},
                                   {"seller_id", row.get("seller_id")}}));
      summary = &by_order.back();
    }
    Map& s = summary->as_map();
    // Two rows of one order, 6 vials of one lot and 4 of another, end as one summary of 10.
    s.set("vials", Value(figure(s.get("vials")) + figure(row.get("quantity"))));
    s.set("returned", Value(figure(s.get("returned")) + figure(row.get("returned"))));
  }
  List out;
  for (const auto& key : keys) {
    // Notices are filed under the customer's key; a person without a
    // customer ("order:...") has none.
    Map& p = people[key];
    auto t = told.find(key);
    // If the notices named orders 101 and 102 and 103 has been sent since, "notified" is emptied,
    // so recall_send writes to this person again without being told to repeat. Orders not yet sent
    // don't matter here.
    if (!p.get("notified").is_none() && t != told.end() && !t->second.covers_all)
      for (const auto& s : p.get("by_order").as_list())
        if (s.get("sent").truthy() && !t->second.orders.count(lowered(s.get("order_id")))) p.set("notified", Value());
    auto f = failures.find(key);
    // A failure is shown only while it is the latest word: one that a successful notice followed
    // is dropped.
    if (f != failures.end() && (p.get("told_at").is_none() || f->second.first > p.get("told_at").text_or_empty()))
      p.set("failed", Value::tuple({Value(f->second.first), Value(f->second.second)}));
    out.push_back(Value(std::move(p)));
  }
  return out;
}

// The three lists of people answer different questions and may overlap: someone with a failed
// notice can also be in to_email. Someone whose orders are all still to be sent is in neither
// to_email nor to_call, but those orders are in unsent.
Map recall_facts(db::Connection& conn, const RecallBatch& batch) {
  List rows = recall_rows(conn, batch.ids);
  List people = recall_people(conn, batch.ids.front(), rows);
  List shares;
  // Starts at 1 because the first ID is the batch itself, given as "lot".
  for (size_t i = 1; i < batch.ids.size(); ++i) shares.push_back(Value(batch.ids[i]));
  // One row per order to hold, at the place of its first such row, with the
  // values of its last.
  List unsent;
  // Holds places in unsent rather than pointers, as the list grows while it is filled.
  std::map<std::string, size_t> at;
  for (const auto& r : rows) {
    if (!recall_to_hold(r.as_map())) continue;
    const std::string id = r.get("order_id").text_or_empty();
    auto [it, fresh] = at.try_emplace(id, unsent.size());
    if (fresh)
      unsent.push_back(r);
    else
      unsent[it->second] = r;
  }
  List to_email, to_call, failed;
  for (const auto& p : people) {
    const bool went = figure(p.get("sent")) > 0;
    if (went && !p.get("emails").as_list().empty()) to_email.push_back(p);
    if (went && p.get("emails").as_list().empty()) to_call.push_back(p);
    if (!p.get("failed").is_none()) failed.push_back(p);
  }
  return Map{{"lot", Value(batch.lot)},
             {"shares", Value(std::move(shares))},
             {"rows", Value(std::move(rows))},
             {"people", Value(std::move(people))},
             {"unsent", Value(std::move(unsent))},
             {"to_email", Value(std::move(to_email))},
             {"to_call", Value(std::move(to_call))},
             {"failed", Value(std::move(failed))}};
}

// Row 0 holds the title, row 1 the headings, and the data starts at row 2, one row per line of
// recall_rows rather than one per person.
std::string recall_workbook(db::Connection& conn, const RecallBatch& batch, const std::string& today) {
  const List rows = recall_rows(conn, batch.ids);
  xlsx::Writer w(paths::data_dir());
  const int sheet = w.add_sheet("Recall");
  auto cell = [&](int row, int col, const Value& v) {
    // A cell without a value isn't written at all. Numbers go in as numbers so the sheet can add
    // them up; a bool is written as text.
    const Value shown = exporter::xl_text(v);
    if (shown.is_none()) return;
    if (shown.is_number() && !shown.is_bool())
      w.number(sheet, row, col, shown.as_real());
    else
      w.text(sheet, row, col, shown.text_or_empty());
  };
  cell(0, 0, Value(text::fill("Recall list: batch {} ({}), {}", {batch.ids.front(), product_of(batch.lot), today})));
  // The headings and the values array below must keep the same order, and both loops count to 10,
  // so a new column changes all four places.
  const char* heads[] = {"Customer", "Email", "Phone", "Order",    "Order date",
                         "Sent on",  "Lot",   "Vials", "Returned", "Sold by"};
  for (int c = 0; c < 10; ++c) cell(1, c, Value(heads[c]));
  int r = 2;
  for (const auto& row : rows) {
    std::string sent_on = row.get("ship_date").text_or_empty();
    const std::string status = row.get("status").text_or_empty();
    if (sent_on.empty())
      sent_on = status == "Delivered" ? "delivered" : status == "Refunded" ? "refunded, not sent" : "not sent yet";
    const std::string seller = row.get("seller").text_or_empty();
    const Value values[] = {row.get("customer"),
                            row.get("email"),
                            row.get("phone"),
                            row.get("order_id"),
                            row.get("order_date"),
                            Value(sent_on),
                            row.get("lot_id"),
                            row.get("quantity"),
                            row.get("returned").is_none() ? Value(0) : row.get("returned"),
                            Value(seller.empty() ? std::string("the business") : seller)};
    for (int c = 0; c < 10; ++c) cell(r, c, values[c]);
    ++r;
  }
  // The bytes are taken only after close(), which completes the workbook.
  w.close();
  return w.bytes();
}

// Each run of other characters becomes one dash, so "A/ 12_b" gives "A-12_b". A dash of the ID's
// own doesn't start a run: "A-/B" gives "A--B". The ranges are plain ASCII, so an accented
// letter's bytes also end as a single dash.
std::string recall_file_name(const std::string& batch_id, const std::string& today) {
  std::string safe;
  bool in_run = false;
  for (char ch : batch_id) {
    const bool keep =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (keep) {
      safe += ch;
      in_run = false;
    } else if (!in_run) {
      safe += '-';
      in_run = true;
    }
  }
  return "recall_" + safe + "_" + today + ".xlsx";
}

// Only these five words are looked up in fill; for any other word the callback gives none and
// fill_names decides what becomes of it.
std::string _fill_notice(const std::string& text, const Map& fill) {
  static const std::set<std::string, std::less<>> words{"name", "batch", "product", "orders", "company"};
  return text::fill_names(text, [&](std::string_view word) -> std::optional<std::string> {
    if (!words.count(word)) return std::nullopt;
    return fill.get(std::string(word)).text_or_empty();
  });
}

// Rows and people are read once before the first mail, so the loop works on that picture even if
// orders change while it runs. Each person's outcome is recorded and committed before the next
// mail goes out.
RecallSendCounts recall_send(db::Connection& conn, const RecallBatch& batch, const std::string& subject,
                             const std::string& body, bool again, const std::optional<std::string>& who,
                             const std::function<std::vector<std::string>(
                                 const std::vector<std::string>&, const std::string&, const std::string&)>& send) {
  const std::string batch_id = batch.ids.front();
  const std::string product = product_of(batch.lot);
  const std::string company = db::get_meta(conn, "company_name").text_or_empty();
  // Fixed once for the whole run. Anyone told since this moment is skipped below even with again
  // set, so sending the form twice in quick succession doesn't mail people twice.
  const std::string recent = clock::now_iso_plus(-120);
  const List rows = recall_rows(conn, batch.ids);
  const List people = recall_people(conn, batch_id, rows);
  // Nothing of this request stays open while the mail server is waited on.
  conn.commit();
  db::let_go_of_reads();
  RecallSendCounts counts;
  for (const auto& p : people) {
    const List& emails = p.get("emails").as_list();
    // People with nothing sent or without an address are passed over uncounted; skipped is kept
    // for those left out because they were told already.
    if (figure(p.get("sent")) <= 0 || emails.empty()) continue;
    // An empty told_at sorts before any time, so a person never told passes the first test.
    if (p.get("told_at").text_or_empty() >= recent || (!p.get("notified").is_none() && !again)) {
      ++counts.skipped;
      continue;
    }
    // Names only the orders already sent. One that goes out later is then missing from the notice,
    // which is how recall_people sees that the person needs another.
    std::vector<std::string> orders, to;
    for (const auto& s : p.get("by_order").as_list())
      if (s.get("sent").truthy()) orders.push_back(s.get("order_id").text_or_empty());
    for (const auto& e : emails) to.push_back(e.str());
    const Map fill{{"name", p.get("name")},
                   {"batch", Value(batch_id)},
                   {"product", Value(product)},
                   {"orders", Value(text::join(orders, ", "))},
                   {"company", Value(company)}};
    const std::string filled_subject = _fill_notice(subject, fill);
    // A mail that some addresses refused keeps ok at 1 with an error text beside it, so
    // recall_people counts the person as told and not as failed.
    Value ok(1), error;
    try {
      // It went, though perhaps not to every address: the addresses the
      // server refused stay on the record.
      const auto refused = send(to, filled_subject, _fill_notice(body, fill));
      if (!refused.empty()) error = Value(text::cut(mailer::refused_text(refused), 300));
      ++counts.sent;
    } catch (const std::exception& e) {
      // The exception stops here, so one failed mail is recorded and the remaining people still
      // get theirs.
      ok = Value(0);
      error = Value(text::cut(e.what(), 300));
      ++counts.failed;
    }
    // The joined order IDs are what recall_people later splits at the commas, so the separator has
    // to match there. The batch ID, not the lot a person received, is stored as lot_id.
    conn.execute(
        "INSERT INTO recall_notices (lot_id, customer_id, email, subject, ok, error, sent_at, sent_by, orders) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(batch_id), p.get("customer_id"), Value(text::join(to, ", ")), Value(filled_subject), ok, error,
         Value(clock::now_iso()), Value(who), Value(text::join(orders, ", "))});
    // Committed per person: if the run breaks off, the mails already gone are on record and the
    // next run skips those people. It also leaves no transaction open during the next wait for the
    // mail server.
    conn.commit();
    db::let_go_of_reads();
  }
  return counts;
}

}  // namespace kr::lots
