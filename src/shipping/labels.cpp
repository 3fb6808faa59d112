/*
 * Builds the CSV text a shipping service imports, in one of three layouts. export_csv reads the
 * orders, their customers and their lines in batches, then walks the requested ids and joins the
 * rows in memory by lower-cased key. ship_to prepares the address, and each row goes through
 * SafeCsv into a string buffer. Column titles come from _HEADERS while the cells are listed in
 * export_csv, so the two must be changed together.
 */
#include "shipping/labels.h"

#include <cstdio>
#include <sstream>

#include "calc/base/base.h"
#include "calc/money/tax.h"
#include "core/num.h"
#include "core/text.h"
#include "sheet/sheet.h"
#include "shipping/batch.h"
#include "wording/wording.h"

namespace kr::shipping {

const std::vector<ExportFormat> EXPORT_FORMATS = {
    {"pirateship", "Pirate Ship", "One row per order. Upload it in Pirate Ship under Ship \u2192 Import spreadsheet."},
    {"shipstation", "ShipStation",
     "One row per item. Upload it in ShipStation under Orders \u2192 Import Orders (CSV)."},
    {"generic", "Any service / carrier site", "One row per order with the address and what's in the box."},
};

// Titles go by position: the n-th one names the n-th cell export_csv writes for that layout, 13
// for pirateship, 18 for shipstation and 15 for generic. An fmt that is neither of the first two
// gets the generic list. The lists are static, so the returned reference stays valid.
const std::vector<std::string>& _HEADERS(const std::string& fmt) {
  static const std::vector<std::string> pirateship = {
      "Order ID", "Name",    "Company", "Address", "Address Line 2", "City",       "State",
      "Zipcode",  "Country", "Email",   "Phone",   "Weight (oz)",    "Description"};
  static const std::vector<std::string> shipstation = {
      "Order Number", "Order Date", "Recipient Name", "Company",         "Address Line 1", "Address Line 2",
      "City",         "State",      "Postal Code",    "Country",         "Email",          "Phone",
      "Item SKU",     "Item Name",  "Quantity",       "Item Unit Price", "Order Total",    "Weight (oz)"};
  static const std::vector<std::string> generic = {"Order", "Order Date", "Name",  "Address Line 1", "Address Line 2",
                                                   "City",  "State",      "ZIP",   "Country",        "Email",
                                                   "Phone", "Items",      "Vials", "Weight (oz)",    "Order Total"};
  if (fmt == "pirateship") return pirateship;
  if (fmt == "shipstation") return shipstation;
  return generic;
}

namespace {

std::string field(const Value& record, std::string_view column) {
  return text::strip(record.get(column).text_or_empty());
}

std::string money2(const Value& v) { return num::fixed(calc::num_or(v, 0.0), 2); }

}  // namespace

std::string _country_code(const Value& country) {
  if (calc::is_us_country(country)) return "US";
  return text::strip(country.text_or_empty());
}

Map ship_to(const Value& customer) {
  // Held on its own because a state that calc::us_state gives no value for is exported as it was
  // typed.
  const std::string typed_state = field(customer, "ship_to_state");
  return Map{
      {"name", Value(field(customer, "name"))},
      {"address1", Value(field(customer, "address_line1"))},
      {"address2", Value(field(customer, "address_line2"))},
      {"city", Value(field(customer, "city"))},
      {"state", Value(calc::us_state(Value(typed_state)).value_or(typed_state))},
      {"zip", Value(field(customer, "postal_code"))},
      {"country", Value(_country_code(Value(field(customer, "country"))))},
      {"email", Value(field(customer, "email"))},
      {"phone", Value(field(customer, "phone"))},
  };
}

// Starts from six decimals, drops trailing zeros, then pads back to at least two: 12.5 goes from
// "12.500000" through "12.5" to "12.50", 3 goes through "3." to "3.00", and 0.125 stays "0.125".
// The trimming removes zeros only, so the point is still there for the length arithmetic that
// follows.
std::string _unit_price(const Value& v) {
  std::string s = num::fixed(calc::num_or(v, 0.0), 6);
  while (!s.empty() && s.back() == '0') s.pop_back();
  const size_t point = s.find('.');
  while (s.size() - point - 1 < 2) s += '0';
  return s;
}

std::string export_stem(const std::string& fmt) {
  if (fmt == "pirateship") return "pirate-ship";
  if (fmt == "shipstation") return "shipstation";
  return "shipping";
}

std::string export_csv(db::Connection& conn, const std::vector<std::string>& order_ids, const std::string& fmt,
                       const Value& weight_oz) {
  const std::string layout = fmt == "pirateship" || fmt == "shipstation" ? fmt : "generic";
  std::ostringstream buf;
  sheet::CsvWriter writer(buf);
  sheet::SafeCsv out(writer);
  std::vector<sheet::Cell> titles;
  for (const auto& t : _HEADERS(layout)) titles.emplace_back(wording::say(t));
  out.writerow(titles);

  // A blank weight has to be caught here, because calc_qty turns "" into "0" and the column would
  // then claim a weight of zero. Text that isn't a number makes calc_qty throw before the orders
  // are read.
  const std::string weight =
      weight_oz.is_none() || (weight_oz.is_text() && weight_oz.str().empty()) ? "" : calc_qty(weight_oz);

  std::vector<Value> ids(order_ids.begin(), order_ids.end());
  const RowsByKey orders = rows_by_key(conn, Source::v_order, ids);
  std::vector<Value> customer_ids;
  // The map has no fixed order, which does no harm here: these ids only select customers, and
  // rows_by_key drops repeats and blanks.
  for (const auto& [_, o] : orders) customer_ids.push_back(o.get("customer_id"));
  const RowsByKey customers = rows_by_key(conn, Source::customers, customer_ids);
  const LinesByOrder lines = lines_by_order(conn, ids);
  static const std::vector<db::Row> no_lines;

  // Walks the ids given rather than the map, so rows keep the caller's order. An id without an
  // order is skipped, and an id given twice is written twice.
  for (const auto& id : order_ids) {
    auto found = orders.find(text::lower(id));
    if (found == orders.end()) continue;
    const db::Row& o = found->second;
    Value customer;
    const std::string cid = o.get("customer_id").text_or_empty();
    if (!cid.empty())
      if (auto c = customers.find(text::lower(cid)); c != customers.end()) customer = c->second.to_value();
    const Map a = ship_to(customer);
    // Address parts are text cells, so a ZIP such as "02134" keeps its leading zero and sheet_safe
    // checks each part.
    auto addr = [&](const char* k) { return sheet::Cell(a.get(k).str()); };
    auto l = lines.find(text::lower(o.get("order_id").text_or_empty()));
    const std::vector<db::Row>& order_lines = l == lines.end() ? no_lines : l->second;
    const std::string order_id = o.get("order_id").text_or_empty();
    const std::string order_date = o.get("order_date").text_or_empty();
    const std::string total = money2(o.get("order_total"));
    if (layout == "pirateship") {
      out.writerow({order_id, addr("name"), std::string(), addr("address1"), addr("address2"), addr("city"),
                    addr("state"), addr("zip"), addr("country"), addr("email"), addr("phone"), weight,
                    items_text(order_lines)});
    } else if (layout == "shipstation") {
      std::vector<sheet::Cell> head = {order_id,         order_date,       addr("name"),  std::string(),
                                       addr("address1"), addr("address2"), addr("city"),  addr("state"),
                                       addr("zip"),      addr("country"),  addr("email"), addr("phone")};
      bool any = false;
      for (const auto& line : order_lines) {
        const Value qty = line.get("quantity");
        if (line.get("is_service").truthy() || !qty.truthy()) continue;
        any = true;
        std::vector<sheet::Cell> row = head;
        const std::string name = line.get("product_name").text_or_empty();
        // The sku stands in for a missing product name. The total is the whole order's, repeated
        // on each of its item rows, so adding up that column counts an order once per item.
        row.insert(row.end(), {line.get("sku").text_or_empty(), name.empty() ? line.get("sku").text_or_empty() : name,
                               calc_qty(qty), _unit_price(line.get("unit_price")), total, weight});
        out.writerow(row);
      }
      // An order with nothing but service lines or lines of no quantity still gets one row, its
      // four item columns empty, so its address reaches the file.
      if (!any) {
        head.insert(head.end(), {std::string(), std::string(), std::string(), std::string(), total, weight});
        out.writerow(head);
      }
    } else {
      out.writerow({order_id, order_date, addr("name"), addr("address1"), addr("address2"), addr("city"), addr("state"),
                    addr("zip"), addr("country"), addr("email"), addr("phone"), items_text(order_lines),
                    calc_qty(o.get("vial_count")), weight, total});
    }
  }
  return buf.str();
}

}  // namespace kr::shipping
