// The orders and their lines. A bad value never refuses a row: it is stored
// with a fallback and reported; only a line whose order is missing is left
// out.
#include <algorithm>

#include "core/num.h"
#include "exchange/importer/run.h"
#include "vocab/vocab.h"

namespace kr::importer {

namespace {

// The key as the table stores it (its own collation decides the match).
std::optional<std::string> stored_key(db::Connection& conn, const char* sql, const std::string& key) {
  // Nothing means that no row matched. Otherwise the first column comes back in the table's
  // spelling, which may differ from the key that was asked for.
  auto row = conn.execute(sql, {Value(key)}).fetchone();
  if (!row) return std::nullopt;
  return (*row)[0].str();
}

}  // namespace

// Stores one order for each row and, when something was paid, one payment. The customers have to
// be in the database before this runs, as each order's customer is looked up there.
void Importer::import_orders() {
  for_each_row("orders", 1, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string order_id = *txt(cell(1));
    // A blank status becomes Pending without a finding; only a typed value outside the vocabulary
    // is reported.
    std::string status = txt(cell(5)).value_or("Pending");
    const auto& statuses = vocab::ORDER_STATUSES;
    if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) {
      report("data", order_id, "status", status, "Pending", "error", "Order status outside the closed vocabulary.");
      status = "Pending";
    }
    std::optional<std::string> customer = txt(cell(3));
    if (customer) {
      // The customer's own id, so its figures meet the order whatever case it was typed in.
      auto own = stored_key(conn, "SELECT customer_id FROM customers WHERE customer_id = ? LIMIT 1", *customer);
      // The order is kept with a null customer, so its figures still count in the totals. The
      // finding holds the id as it was typed, which is stored nowhere else on the order.
      if (!own)
        report("data", order_id, "customer_id", *customer, Value(), "error",
               "Order references a customer absent from the Customers sheet.");
      customer = own;
    }
    const auto date = iso(cell(2));
    const auto method = txt(cell(6));
    // A cancelled order may lack its date without a warning.
    if (!date && status != "Cancelled")
      report("data", order_id, "order_date", Value(), Value(), "warn",
             "No order date: the order is left out of every month's and year's P&L. Add it on the order's page "
             "(Exceptions lists it).");
    // A blank or unreadable discount, shipping or tax is stored as 0, not as null.
    _store(conn, "orders",
           Map{{"order_id", order_id},
               {"order_date", stored(date)},
               {"customer_id", stored(customer)},
               {"status", status},
               {"payment_method", stored(method)},
               {"discount", num(cell(10)).value_or(0.0)},
               {"shipping", num(cell(11)).value_or(0.0)},
               {"tax", num(cell(12)).value_or(0.0)},
               {"ship_date", stored(iso(cell(17)))},
               {"tracking_number", stored(txt(cell(18)))},
               {"notes", stored(txt(cell(19)))}});
    // The payment follows its order because it refers to it. A blank, unreadable or zero amount
    // makes no payment row, while a negative one is stored as it stands. The payment takes the
    // order's own date and method, so an undated order gives an undated payment.
    const double paid = num(cell(20)).value_or(0.0);
    if (paid != 0.0)
      _store(conn, "payments",
             Map{{"order_id", order_id},
                 {"date", stored(date)},
                 {"amount", paid},
                 {"method", stored(method)},
                 {"notes", "Imported from the workbook's amount paid"}});
  });
}

// Numbers the lines across the whole tab, not within each order, and counts only the lines it
// stores. With rows 4, 5 and 6 where row 5 names an unknown order, rows 4 and 6 get 1 and 2.
// reconcile_lines repeats this count to pair rows with stored lines, so both must skip the same
// rows.
void Importer::import_order_lines() {
  int64_t seq = 0;
  for_each_row("lines", 1, [&](size_t r, const Sheet& t) {
    auto cell = [&](size_t c) { return t.f(r, c); };
    const std::string order_id = *txt(cell(1));
    const std::string row_no = std::to_string(r);
    if (!conn.execute("SELECT 1 FROM orders WHERE order_id = ? LIMIT 1", {Value(order_id)}).fetchone()) {
      report("data", "row " + row_no, "order_id", order_id, Value(), "error",
             "Order line references an order absent from the Orders sheet; skipped.");
      return;
    }
    ++seq;
    const std::string entity = order_id + " row " + row_no;
    const std::string source = "order line on " + order_id;
    const auto sku_read = txt(cell(3));
    const auto lot_read = txt(cell(5));
    const auto notes = txt(cell(12));
    const auto override_price = num(cell(15));
    const double quantity = num(cell(6)).value_or(0.0);

    std::optional<std::string> sku;
    // A typed SKU wins. Without one, a line is taken for paid testing only if it also has no lot,
    // its note passes TESTING_NOTE, its price override is above zero and a testing product is
    // known. Any other line is stored without a product and reported as an error, since it can
    // still bill its override.
    if (sku_read) {
      sku = _ensure_product(sku_read, source);
    } else if (!lot_read && notes && TESTING_NOTE.search(*notes) && override_price.value_or(0.0) > 0 && testing_sku) {
      sku = testing_sku;
      // Quantities add up per order: tagged lines of 1 and 2 leave 3. reconcile_orders and
      // reconcile_headline use this sum to explain why the workbook counts more vials than the
      // app.
      const Value before = tagged_testing.get(order_id);
      tagged_testing.set(order_id, Value((before.is_none() ? 0.0 : before.as_real()) + quantity));
      report("data", entity, "sku", Value(), *testing_sku, "info",
             "Tagged as Paid testing: the line had no product and its note says \"" + *notes + "\". Its $" +
                 num::fixed_grouped(*override_price, 2) + " charge is unchanged, and no stock is drawn.");
    } else {
      report("data", entity, "sku", Value(), Value(), "error",
             "Order line has no SKU. It bills whatever the price override says and draws stock from no lot.");
    }

    // A lot the database doesn't hold is reported and left null, and the line is still stored. The
    // lot's stored spelling is used where one is found.
    std::optional<std::string> lot;
    if (lot_read) {
      lot = _canon("lots", "lot_id", lot_read, source);
      if (!lot)
        report("data", entity, "lot_id", *lot_read, Value(), "error",
               "Order line references a lot absent from the Inventory sheet.");
    }
    // A blank price override stays null, so it can be told from a typed price of 0; a blank
    // quantity has already become 0.
    _store(conn, "order_lines",
           Map{{"order_id", order_id},
               {"seq", seq},
               {"sku", stored(sku)},
               {"lot_id", stored(lot)},
               {"quantity", quantity},
               {"price_override", stored(override_price)},
               {"notes", stored(notes)}});
  });
}

}  // namespace kr::importer
