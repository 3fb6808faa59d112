// Incoming shipments: the sales person's list and new-shipment form, the
// owner's form on the person's page, and the shipment's own page where it
// is counted and split.
#include "sales/shipments.h"

#include "core/clock.h"
#include "core/text.h"
#include "page_context/toolkit.h"
#include "pages/sales/internal/frame.h"
#include "pages/shared/change.h"
#include "sales/pages.h"
#include "sales/sales.h"
#include "site/viewer.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_sales::internal {

using web::Request;
using web::Response;

namespace {

std::optional<std::string> who(Request& req) { return page_context::_who_name(site::viewer_of(req)); }

std::string shipment_page(Request& req, int64_t sid) {
  return req.app().url_for("sales_shipment", Map{{"sid", Value(sid)}});
}

// The shipment of the address, before any lock or write; 404 when none.
Map shipment_or_404(Request& req) {
  auto s = sales::shipment(req.conn(), req.int_view_arg("sid"));
  if (!s) throw web::HttpError(404);
  return std::move(*s);
}

// Enters the shipment from the form for the person: the one-time code
// claimed before the write lock, and given back on a refusal.
Response enter(Request& req, int64_t pid, const std::string& back, const std::function<std::string(int64_t)>& done,
               const std::optional<std::string>& saved) {
  // Both callers have looked the person up already, so `pid` names an existing one. `back` is
  // where a refusal goes, and `done` turns the new shipment's id into the page shown after a save.
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  const auto& form = req.form();
  int64_t sid = 0;
  try {
    sid = sales::shipment_new(ch.conn(), pid, form.get("tracking"), form.get("supplier"),
                              _shipment_lines_from_form(form), who(req), form.get("notes"));
  } catch (const sales::MoveError& e) {
    return ch.refuse(std::string("Not saved: ") + e.what(), back);
  }
  // This can only run after the save, since the address may need the new id. The same target goes
  // to commit and to go, so a repeated sending and the first one lead to the same page.
  const std::string target = done(sid);
  ch.commit(target);
  // The message is optional because the owner's form lands on the new shipment's own page and
  // passes none.
  if (saved) ch.say(*saved);
  return ch.go(target);
}

// The ids of the shipment's lines, which name its count and split fields.
std::vector<int64_t> line_ids(Request& req, int64_t sid) {
  // The ids come from the stored lines and not from the names of the form's fields, so a field
  // naming a line of another shipment is never read.
  std::vector<int64_t> ids;
  for (const auto& line : sales::shipment_lines(req.conn(), sid)) ids.push_back(line.get("id").as_int());
  return ids;
}

}  // namespace

// Gives one entry for each form row, blank ones included, so row i sits at index i - 1. Row 1 is
// read from sku_1, kits_1 and size_1. A field that was not sent stays empty, and it is left to
// shipment_new to judge the rows.
std::vector<sales::ShipmentRow> _shipment_lines_from_form(const web::MultiDict& form) {
  std::vector<sales::ShipmentRow> rows;
  for (int i = 1; i <= SHIPMENT_ROWS; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({form.get("sku_" + n), form.get("kits_" + n), form.get("size_" + n)});
  }
  return rows;
}

List _vial_products(db::Connection& c) { return sales::vial_products(c); }

Response my_shipments(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  List ships = sales::shipments_of(c, p.get("id").as_int());
  Map lines;
  // The lines are gathered under each shipment's id as a map key, so the template can find them
  // from the shipment it is drawing. This has to happen before `ships` is moved into the page's
  // values.
  for (const auto& s : ships)
    lines.set(Map::key_name(s.get("id")), Value(sales::shipment_lines(c, s.get("id").as_int())));
  return req.app().render(req, "my_shipments.html",
                          Map{{"p", Value(std::move(p))},
                              {"ships", Value(std::move(ships))},
                              {"lines", Value(std::move(lines))},
                              {"products", Value(_vial_products(c))},
                              {"kit", Value(int64_t{vocab::VIALS_PER_KIT})}});
}

// The person comes from the sign-in, so the form cannot enter a shipment for somebody else. After
// saving, the page goes back to the list whatever the new id is, which is why the function passed
// on ignores it.
Response my_shipment_new(Request& req) {
  Map p = _me_person(req, req.conn());
  const std::string list = req.app().url_for("my_shipments");
  return enter(
      req, p.get("id").as_int(), list, [&](int64_t) { return list; },
      "Saved. The owner marks it received when it comes, with the count.");
}

Response sales_shipment_new(Request& req) {
  const int64_t pid = req.int_view_arg("pid");
  // Called only for its 404; the person it returns is not needed. An unknown pid stops here,
  // before the one-time code is claimed.
  _sp_or_404(req.conn(), pid);
  const std::string back = req.app().url_for("sales_person_detail", Map{{"pid", Value(pid)}}) + "#shipments";
  return enter(
      req, pid, back, [&](int64_t sid) { return shipment_page(req, sid); }, std::nullopt);
}

Response sales_shipment(Request& req) {
  db::Connection& c = req.conn();
  Map s = shipment_or_404(req);
  // Both ids are read from `s` before it is moved into the page's values below.
  const int64_t sid = s.get("id").as_int();
  // The person may not be found. The page is still drawn then, with a null `p`, so the template
  // has to cope with that.
  auto p = sales::person(c, s.get("sales_person_id").as_int());
  return req.app().render(req, "sales_shipment.html",
                          Map{{"s", Value(std::move(s))},
                              {"p", p ? Value(std::move(*p)) : Value()},
                              {"lines", Value(sales::shipment_lines(c, sid))},
                              {"today", Value(clock::today())}});
}

// Records the count of each line. The shipment is looked up before the lock, so an unknown id
// gives its 404 without taking it, while the lines are read after the lock so that they cannot
// change before the counts are saved.
Response sales_shipment_receive(Request& req) {
  const int64_t sid = shipment_or_404(req).get("id").as_int();
  const std::string back = shipment_page(req, sid);
  pages::Change ch(req);
  ch.lock();
  const auto& form = req.form();
  std::map<int64_t, Value> counts;
  for (int64_t id : line_ids(req, sid)) {
    auto got = form.get("got_" + std::to_string(id));
    counts[id] = got ? Value(*got) : Value();
  }
  std::optional<std::string> day = text::strip(form.value("received_on"));
  // A blank date is passed on as no date, not as empty text.
  if (day->empty()) day.reset();
  try {
    sales::shipment_receive(ch.conn(), sid, counts, day, who(req));
  } catch (const sales::MoveError& e) {
    return ch.refuse(std::string("Not received: ") + e.what(), back);
  }
  ch.commit(back);
  ch.say("Received. Now split it: what goes to the business, at what cost, and what's theirs.");
  return ch.go(back);
}

// Follows the same order as receiving: look up, lock, read the lines, write, commit. A MoveError
// leaves before the commit, with its reason in the message.
Response sales_shipment_split(Request& req) {
  const int64_t sid = shipment_or_404(req).get("id").as_int();
  const std::string back = shipment_page(req, sid);
  pages::Change ch(req);
  ch.lock();
  const auto& form = req.form();
  std::map<int64_t, std::pair<Value, Value>> parts;
  for (int64_t id : line_ids(req, sid)) {
    const std::string n = std::to_string(id);
    const std::string biz = form.value("biz_" + n);
    auto cost = form.get("cost_" + n);
    parts[id] = {biz.empty() ? Value(int64_t{0}) : Value(biz), cost ? Value(*cost) : Value()};
  }
  std::vector<std::string> made;
  try {
    made = sales::shipment_split(ch.conn(), sid, parts, who(req));
  } catch (const sales::MoveError& e) {
    return ch.refuse(std::string("Not split: ") + e.what(), back);
  }
  ch.commit(back);
  // An empty result is not an error: when no names come back the message reads "Split into
  // nothing".
  ch.say("Split into " + (made.empty() ? std::string("nothing") : text::join(made, ", ")) +
         ". The business's part waits in Quarantine like any new lot.");
  return ch.go(back);
}

}  // namespace kr::pages::routes_sales::internal
