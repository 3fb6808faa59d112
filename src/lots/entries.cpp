// Manual movements and QC entries.
#include "lots/entries.h"

#include <algorithm>

#include "calc/base/base.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/errors.h"
#include "lots/lots.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::lots {

Map manual_movement(const Map& posted) {
  Map data = db::clean("movements", posted);
  // Set after db::clean, so a posted source can't stand. delete_movement goes by this value to
  // tell rows typed by hand from rows another record made.
  data.set("source", Value(MANUAL_MOVEMENT));
  const auto qty = helpers::num_or_none(data.get("qty_signed"));
  if (!qty || *qty == 0)
    throw LotError(wording::say("Nothing recorded: enter the vials as a number, e.g. 2 to add or -2 to take off."));
  data.set("qty_signed", Value(*qty));
  // Unlike the count, a price that isn't a number doesn't refuse the movement; it is stored empty.
  const auto price = helpers::num_or_none(data.get("unit_price"));
  data.set("unit_price", price ? Value(*price) : Value());
  if (!data.get("transaction_type").truthy()) data.set("transaction_type", Value("Adjustment"));
  return data;
}

// The row goes in as given. The rules on count and source are kept by manual_movement, so pass its
// result. The commit also ends whatever the caller has pending on `conn`.
void add_movement(db::Connection& conn, const Map& movement) {
  db::insert(conn, "movements", movement);
  conn.commit();
}

void delete_movement(db::Connection& conn, int64_t movement_id) {
  auto row = conn.execute("SELECT source FROM movements WHERE id = ?", {Value(movement_id)}).fetchone();
  if (row && (*row)["source"].text_or_empty() != MANUAL_MOVEMENT)
    throw LotError("This row comes from an order, lot or QC entry: change that record instead.");
  // The source is tested again in the DELETE itself, so the statement can only take a manual row,
  // whatever the read above found.
  conn.execute("DELETE FROM movements WHERE id = ? AND source = ?", {Value(movement_id), Value(MANUAL_MOVEMENT)});
  conn.commit();
}

QcEntry record_qc(db::Connection& conn, const Map& posted) {
  auto typed = [&](const char* field) { return posted.get(field).text_or_empty(); };
  Map data = db::clean("qc_entries", posted);
  const std::string lot_id = data.get("lot_id").text_or_empty();
  const std::string category = data.get("category").text_or_empty();
  const auto& categories = vocab::QC_CATEGORIES;
  if (lot_id.empty() || std::find(categories.begin(), categories.end(), category) == categories.end())
    throw LotError("A lot and a valid category are required.");
  const auto vials = helpers::num_or_none(Value(typed("vials")));
  if (!vials || *vials <= 0)
    throw LotError(wording::say("Nothing recorded: enter the vials as a number more than 0, e.g. 2."));

  // Nobody else writes between the stock check and the insert.
  db::_write_lock(conn);
  if (auto lot = conn.execute("SELECT vials_on_hand FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone()) {
    const double on_hand = figure((*lot)[0]);
    // A lot below zero counts as empty: with -3 on hand the limit is SLACK, not -3 + SLACK. SLACK
    // lets a count through that passes the stock only by a rounding difference.
    if (*vials > std::max(0.0, on_hand) + SLACK)
      throw LotError(text::fill(wording::say("Nothing recorded: lot {} has {} vials on hand, fewer than {}."),
                                {lot_id, helpers::calc_qty(Value(on_hand)), helpers::calc_qty(Value(*vials))}));
  }
  std::string day = text::strip(typed("date"));
  if (day.empty()) day = clock::today();
  if (calc::in_future(Value(day))) throw LotError("Nothing recorded: the date can't be in the future.");
  const std::string came =
      conn.execute("SELECT date_received FROM lots WHERE lot_id = ?", {Value(lot_id)}).scalar().text_or_empty();
  // Compared as text, which follows the calendar for zero-padded, year-first dates: "2024-03-09" <
  // "2024-03-10". An entry on the day of receipt passes, and a lot with no received date sets no
  // lower limit.
  if (!came.empty() && day < came)
    throw LotError(text::fill("Nothing recorded: {} is before lot {} came in ({}).",
                              {helpers::f_date(Value(day)).str(), lot_id, helpers::f_date(Value(came)).str()}));
  QcEntry out{lot_id, 0};
  const num::TypedMoney typed_fee = num::typed_money(Value(typed("lab_fee")));
  if (typed_fee.bad()) throw LotError(num::not_a_number("lab fee") + " Nothing was recorded.");
  double fee = std::max(0.0, typed_fee.amount.value_or(0.0));
  // The entry is still saved, with the fee reported back: 25 typed on another category stores 0
  // and returns 25 as dropped_fee. A blank or negative fee is already 0 here and isn't reported.
  if (category != "QC / Testing" && fee > 0) {
    out.dropped_fee = fee;
    fee = 0;
  }
  // The checked values replace the cleaned ones, so the row holds exactly what passed the checks
  // above.
  data.set("date", Value(day));
  data.set("vials", Value(*vials));
  data.set("lab_fee", Value(fee));
  db::insert(conn, "qc_entries", data);
  conn.commit();
  // The entry is already committed here, so an error in the rebuild doesn't take it back.
  calc::regenerate_movements(conn, std::nullopt, calc::Ids{lot_id});
  return out;
}

void delete_qc(db::Connection& conn, int64_t qc_id) {
  // The lot has to be read before the delete, since the row that names it is gone afterwards.
  auto row = conn.execute("SELECT lot_id FROM qc_entries WHERE id = ?", {Value(qc_id)}).fetchone();
  conn.execute("DELETE FROM qc_entries WHERE id = ?", {Value(qc_id)});
  conn.commit();
  calc::regenerate_movements(conn, std::nullopt, row ? calc::Ids{(*row)[0].str()} : calc::Ids{});
}

}  // namespace kr::lots
