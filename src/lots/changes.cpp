// The lot pages' changes: waiting orders given a lot, a new lot, the edit,
// the status and receiving.
#include "lots/changes.h"

#include <algorithm>
#include <set>

#include "calc/base/base.h"
#include "calc/stock/movements.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/errors.h"
#include "lots/facts.h"
#include "lots/form.h"
#include "lots/guards.h"
#include "lots/lots.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::lots {

namespace {

bool one_of(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The posted field's text; "" when it wasn't posted.
std::string typed(const Map& posted, const std::string& field) { return posted.get(field).text_or_empty(); }

std::string qty(double v) { return helpers::calc_qty(Value(v)); }

}  // namespace

// ---------------------------------------------------------------- waiting orders

std::optional<WaitingFill> fill_waiting(db::Connection& conn, const std::string& lot_id) {
  // The lock comes before the reads, so the stock counted by _lot_left still holds when the lines
  // are given out.
  db::_write_lock(conn);
  const auto found = find_lot(conn, lot_id);
  if (!found) return std::nullopt;
  const Map& lot = *found;
  WaitingFill out;
  // From here on the id is used as stored, not as the caller wrote it.
  out.lot_id = lot.get("lot_id").str();
  out.sku = lot.get("sku").text_or_empty();
  auto [left, sellable] = _lot_left(conn, lot);
  if (!sellable) {
    out.refused =
        "Lot " + out.lot_id + " is " + lot.get("status").text_or_empty() + ", so orders can't take stock from it.";
    return out;
  }
  // A set, so an order with several lines is listed once, and the ids come out sorted.
  std::set<std::string> given;
  for (const auto& line : _waiting_lines(conn, out.sku, out.lot_id)) {
    const double q = figure(line.get("quantity"));
    // A line too big for what is left is skipped without ending the loop, so a smaller one after
    // it can still fit. With 10 vials left and lines of 6, 5 and 4, the first and third are given
    // and the second counts as skipped.
    if (q > left + SLACK) {
      ++out.skipped;
      continue;
    }
    // The lot_id IS NULL test makes the update a no-op for a line that already has a lot; such a
    // line then takes nothing from left and isn't counted.
    auto cur = conn.execute("UPDATE order_lines SET lot_id = ? WHERE id = ? AND lot_id IS NULL",
                            {Value(out.lot_id), line.get("id")});
    if (cur.rowcount() > 0) {
      left -= q;
      out.vials += q;
      given.insert(line.get("order_id").str());
    }
  }
  conn.commit();
  calc::regenerate_movements(conn, std::nullopt, calc::Ids{out.lot_id});
  out.orders.assign(given.begin(), given.end());
  return out;
}

// ---------------------------------------------------------------- a new lot

Map new_lot_values(const Map& posted) {
  Map data = db::clean("lots", posted);
  // Presale overrides whatever status was posted, so the lot starts On Order.
  if (typed(posted, "presale") == "1") {
    data.set("presale", Value(1));
    data.set("status", Value("On Order"));
  }
  return data;
}

// Answers the first problem found. lot_id_clash is asked only about an id that no lot has exactly.
std::optional<std::string> new_lot_id_problem(db::Connection& conn, const std::string& lot_id) {
  if (lot_id.empty()) return "A lot ID is required.";
  if (conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    return "Lot " + lot_id + " already exists.";
  if (auto clash = lot_id_clash(lot_id)) return "Not saved: " + *clash;
  return std::nullopt;
}

void create_lot(db::Connection& conn, Map data, const Map& posted) {
  // The id isn't checked here; that is new_lot_id_problem's part.
  const std::string lot_id = data.get("lot_id").text_or_empty();
  if (auto label = _lot_negative(posted)) throw LotError("Not saved: " + *label + " can't be below zero.");
  // A new lot has no earlier row, so a map with its id and no store serves as the before state.
  if (auto why = _lot_store_blocked(conn, Map{{"lot_id", Value(lot_id)}, {"store_id", Value()}}, posted))
    throw LotError("Not saved: " + *why);
  _cost_per_vial(conn, data, posted);
  db::insert(conn, "lots", data);
  // The opening stock is a figure of v_lot, so it can only be read once the row is in. A negative
  // one is then undone by the rollback.
  if (auto made = conn.execute("SELECT vials_on_hand FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone()) {
    const double on_hand = figure((*made)[0]);
    if (on_hand < -SLACK) {
      conn.rollback();
      throw LotError(text::fill(wording::say("Not saved: lot {} would start at {} vials. Check vials received and the "
                                             "overrides."),
                                {lot_id, qty(on_hand)}));
    }
  }
  calc::regenerate_movements(conn, std::nullopt, calc::Ids{lot_id});
}

// ---------------------------------------------------------------- a lot's edit

LotEdit edit_lot(db::Connection& conn, const Map& before, const Map& posted, const access::Viewer& viewer) {
  // Most refusals come before the lot's main update and judge the row the caller passed in. The
  // last two come after it, since they test stock figures that only the updated row shows, and so
  // they must roll back before throwing.
  const std::string id = before.get("lot_id").str();
  auto no = [](const std::string& why) { return LotError("Not saved: " + why); };
  const std::string old_status = before.get("status").text_or_empty();
  // Keeps a status that wasn't posted apart from one posted blank: _held_lot_problem can tell them
  // apart, while new_status is empty for both and counts as no change.
  const std::optional<std::string> posted_status =
      posted.contains("status") ? std::optional(typed(posted, "status")) : std::nullopt;
  const std::string new_status = posted_status.value_or("");

  if (auto why = _held_lot_problem(conn, before, posted_status, &posted)) throw no(*why);
  // Either sign of arrival is enough: a lot with sales but no date received is refused too.
  if (new_status == "On Order" && old_status != "On Order" &&
      (!before.get("date_received").text_or_empty().empty() || figure(before.get("vials_sold")) > 0))
    throw no(id + " has already come in, so it can't be On Order again.");
  const std::string received = text::strip(typed(posted, "date_received"));
  // Only a changed date is tested, so a lot stored with a later date can still be edited in its
  // other fields.
  if (!received.empty() && received != before.get("date_received").text_or_empty() && calc::in_future(Value(received)))
    throw no("the date received can't be in the future.");
  const std::string sku = text::strip(typed(posted, "sku"));
  const std::string old_sku = before.get("sku").text_or_empty();
  // A change of letter case alone is no change of product: abc-1 to ABC-1 passes even when the lot
  // is in use.
  if (!sku.empty() && text::lower(sku) != text::lower(old_sku) && _lot_in_use(conn, id))
    throw no(
        text::fill("lot {} already has orders, QC entries, COAs or a sales person's stock for {}, so its product "
                   "can't change. Add a new lot for {} instead.",
                   {id, old_sku, sku}));
  if (auto label = _lot_negative(posted)) throw no(*label + " can't be below zero.");
  if (auto why = _lot_store_blocked(conn, before, posted)) throw no(*why);

  const std::string dead_since = text::strip(typed(posted, "dead_since"));
  // The old status decides, so the lot must have been written off before this edit. For a viewer
  // without admin rights the whole block is skipped, and the posted date is neither checked nor
  // written by it.
  if (!dead_since.empty() && viewer.can("admin") && one_of(vocab::DEAD_STATUSES, old_status)) {
    // The date posted with this edit goes ahead of the stored one. Ten characters keep the
    // YYYY-MM-DD part, which compares correctly as text: 2026-03-09 comes before 2026-03-10.
    std::string came = received.empty() ? before.get("date_received").text_or_empty() : received;
    came = came.substr(0, 10);
    if (!helpers::_is_date(Value(dead_since)) || dead_since > clock::today() || (!came.empty() && dead_since < came))
      throw no("'Written off on' has to be a date between the lot's date received and today.");
    // The latest date among orders not cancelled, returns and QC entries, with blank dates left
    // out. It is empty for a lot that never moved, and then only the date received sets a lower
    // limit.
    const std::string last =
        conn.execute(
                "SELECT MAX(d) FROM ("
                "SELECT o.order_date AS d FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
                "WHERE ol.lot_id = ?1 AND COALESCE(o.status, '') <> 'Cancelled' "
                "UNION ALL SELECT r.date FROM returned_items ri JOIN refunds r ON r.id = ri.refund_id "
                "WHERE ri.lot_id = ?1 "
                "UNION ALL SELECT date FROM qc_entries WHERE lot_id = ?1) WHERE COALESCE(d, '') <> ''",
                {Value(id)})
            .scalar()
            .text_or_empty();
    // The same day is allowed: after a last sale on 2026-04-10, that date passes and 2026-04-09 is
    // refused.
    if (!last.empty() && dead_since < last.substr(0, 10))
      throw no(
          text::fill("'Written off on' can't be before {}, the lot's last sale, return or write-off. Its stock "
                     "was still moving then.",
                     {last.substr(0, 10)}));
    conn.execute("UPDATE lots SET dead_since = ? WHERE lot_id = ?", {Value(dead_since), Value(id)});
  }

  db::_write_lock(conn);
  LotEdit out;
  const bool status_changes = !new_status.empty() && new_status != old_status;
  // Done while the lot's row still has its old status; the partner's id is kept for the movements
  // rebuild at the end.
  if (status_changes) out.pair = db::clear_split_pair(conn, id, new_status);
  Map data = db::clean("lots", posted);
  _cost_per_vial(conn, data, posted);
  db::update(conn, "lots", data, "lot_id", Value(id));
  if (status_changes) conn.execute("UPDATE lots SET status_auto = NULL WHERE lot_id = ?", {Value(id)});
  // Runs before the lot is read back, so the figures tested below take in what was released.
  if (old_status == "On Order") out.released = _release_oversold(conn, id);

  const Map after = *find_lot(conn, id);
  const double on_before = figure(before.get("vials_on_hand")), on_after = figure(after.get("vials_on_hand"));
  // Only an edit that makes a shortage worse is refused. Going from -2 to -5 vials is stopped,
  // while going from -5 to -2 is saved although it is still below zero.
  if (on_after < -SLACK && on_after < on_before - SLACK) {
    conn.rollback();
    throw no(text::fill(wording::say("that leaves lot {} at {} vials. It has sold, tested and written off {} more "
                                     "than that allows."),
                        {id, qty(on_after), qty(-on_after)}));
  }
  const double held_before = figure(before.get("vials_reserved")), held_after = figure(after.get("vials_reserved"));
  // A lot still On Order holds nothing yet: what it may hold back is what
  // it is expected to bring, less what was sold ahead of it.
  const bool coming = after.get("status").text_or_empty() == "On Order";
  // A lot that isn't On Order uses its available vials. One still On Order with an open presale
  // gets 0, which can't fail the test below, and any other gets what presale_left gives.
  const double free_after = !coming                     ? figure(after.get("vials_available"))
                            : calc::presale_open(after) ? 0.0
                                                        : calc::presale_left(after);
  if (held_after > held_before + SLACK && free_after < -SLACK) {
    conn.rollback();
    // The free figure already has the new hold taken off, so adding the hold back gives the most
    // that can be held: 8 held with -3 free means at most 5.
    throw no(text::fill(wording::say("lot {} can hold back at most {} vials (what it has, less its orders)."),
                        {id, qty(std::max(0.0, free_after + held_after))}));
  }
  // Overselling is reported and not refused: with presale_left at -4 the edit is saved and
  // oversold comes back as 4.
  if (calc::is_presale(conn, id) && !calc::presale_open(after)) {
    const double left = calc::presale_left(after);
    if (left < -SLACK) out.oversold = -left;
  }
  conn.commit();
  calc::Ids touched{id};
  if (out.pair) touched.push_back(*out.pair);
  calc::regenerate_movements(conn, std::nullopt, touched);
  return out;
}

// ---------------------------------------------------------------- status and receiving

StatusChange set_lot_status(db::Connection& conn, const Map& lot, const std::string& status) {
  const std::string id = lot.get("lot_id").str();
  const std::string current = lot.get("status").text_or_empty();
  if (auto why = _held_lot_problem(conn, lot, status)) throw LotError("Not changed: " + *why);
  if (status == "On Order" && current != "On Order" &&
      (!lot.get("date_received").text_or_empty().empty() || figure(lot.get("vials_sold")) > 0))
    throw LotError(id + " has already come in, so it can't be On Order again.");
  // Leaving On Order for whatever other status counts as coming in, which dates the lot and
  // releases what was oversold.
  const bool came_in = current == "On Order" && status != "On Order";
  const bool same = status == current;
  StatusChange out;
  if (!same) out.pair = db::clear_split_pair(conn, id, status);
  // Setting the status the lot already has leaves status_auto alone. On coming in, today's date
  // goes only into a NULL or empty date_received, so a date already stored is kept.
  conn.execute(
      "UPDATE lots SET status = ?1, status_auto = CASE WHEN ?2 THEN status_auto ELSE NULL END, "
      "date_received = CASE WHEN ?3 THEN COALESCE(NULLIF(date_received, ''), ?4) ELSE date_received END "
      "WHERE lot_id = ?5",
      {Value(status), Value(same ? 1 : 0), Value(came_in ? 1 : 0), Value(clock::today()), Value(id)});
  if (came_in) out.released = _release_oversold(conn, id);
  conn.commit();
  calc::Ids touched{id};
  if (out.pair) touched.push_back(*out.pair);
  calc::regenerate_movements(conn, std::nullopt, touched);
  return out;
}

std::optional<Map> find_lot_row(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT * FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

Receipt receive_lot(db::Connection& conn, const Map& lot, const std::string& target, const Map& posted) {
  const std::string id = lot.get("lot_id").str();
  const std::string status = lot.get("status").text_or_empty();
  const std::string parent = lot.get("parent_lot_id").text_or_empty();
  // Tested ahead of the status, so a share is sent back to its batch whatever state it is in.
  if (!parent.empty())
    throw LotError(id + " is a sales person's share of batch " + parent +
                   ": receive the batch itself; their lot follows it.");
  // Quarantine is accepted too, so a lot already taken in can be moved on from there.
  if (status != "On Order" && status != "Quarantine")
    throw LotError(id + " is " + status + ", so there's nothing to receive. Use Edit on the lot page to change it.");
  std::string day = text::strip(typed(posted, "date_received"));
  if (day.empty()) day = clock::today();
  if (!helpers::_is_date(Value(day)))
    throw LotError("Type the date received as a date (YYYY-MM-DD). Nothing was changed.");
  if (calc::in_future(Value(day))) throw LotError("The date can't be in the future. Nothing was changed.");
  // A quarantined lot keeps the date it has. One received on 2026-03-02 and released on 2026-03-09
  // still shows the 2nd as received, and the 9th goes into released_date when a releaser is named.
  const bool came_before = status != "On Order" && !lot.get("date_received").text_or_empty().empty();
  // With no number typed the stored count stays as it is, while a typed 0 is a number and is
  // written.
  const auto amount = helpers::num_or_none(Value(typed(posted, "vials_received")));
  if (amount && *amount < 0) throw LotError(wording::say("Vials received can't be below zero. Nothing was changed."));

  // Just the columns put in this map are written, so a blank released_by leaves an earlier release
  // in place.
  Map fields{{"status", Value(target)}};
  if (!came_before) fields.set("date_received", Value(day));
  if (const std::string by = typed(posted, "released_by"); !by.empty()) {
    fields.set("released_by", Value(by));
    fields.set("released_date", Value(day));
  }
  if (amount) {
    fields.set("vials_received", Value(*amount));
    _received_in_vials(conn, fields, posted);
  }
  db::update(conn, "lots", fields, "lot_id", Value(id));
  Receipt out;
  // Comes after the update, so it sees the new status, and ahead of the commit below.
  out.released = _release_oversold(conn, id);
  conn.commit();
  calc::regenerate_movements(conn, std::nullopt, calc::Ids{id});

  // Read back from the table because the date kept may be an earlier one than the day typed, and
  // the count may not have been posted at all.
  auto now = conn.execute("SELECT vials_received, date_received FROM lots WHERE lot_id = ?", {Value(id)}).fetchone();
  out.vials_received = (*now)[0];
  out.date_received = (*now)[1].text_or_empty();
  return out;
}

}  // namespace kr::lots
