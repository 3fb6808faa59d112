// What each state's sales-tax return asks for, for one filing period: the
// page and the accountant's file.
#include "calc/reports/salestax.h"

#include <cmath>
#include <sstream>

#include "core/num.h"
#include "exchange/exporter/prefix.h"
#include "pages/money/routes.h"
#include "sheet/sheet.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// Rounded to the cent and never "-0.0".
sheet::Cell cents(double x) { return num::round(x, 2) + 0.0; }

// The cells stand in the same order as the twelve headings written in sales_tax_csv, so a column
// added, dropped or moved here has to change there too. A row without a code, as the optional
// allows, gets an empty first cell.
std::vector<sheet::Cell> tax_row(const calc::TaxFigures& f) {
  using S = std::string;
  return {S(f.code.value_or("")),
          S(f.name),
          S(f.registered ? "yes" : ""),
          f.orders,
          cents(f.sales),
          cents(f.refunded),
          cents(f.net),
          cents(f.taxable),
          cents(f.charges),
          cents(f.exempt),
          cents(f.untaxed),
          cents(f.tax)};
}

}  // namespace

// With no period start the report is left out and `r` stays none, but the page is still rendered
// with its period options. The file below answers 404 in that case.
Response sales_tax_page(Request& req) {
  db::Connection& c = req.conn();
  const FilingPeriod fp = _sales_tax_period(req, c);
  Value r;
  if (fp.start) r = calc::sales_tax_report(c, fp.start, fp.end).to_value();
  Map ctx{{"r", r},
          {"period", Value(fp.period)},
          {"of", Value(fp.of)},
          {"period_label", Value(fp.label)},
          {"options", _options_value(fp.options)}};
  return req.app().render(req, "sales_tax.html", std::move(ctx));
}

Response sales_tax_csv(Request& req) {
  db::Connection& c = req.conn();
  const FilingPeriod fp = _sales_tax_period(req, c);
  // The start goes into the title line and the file name, so there is no file without one. An
  // unset end is allowed and becomes empty text.
  if (!fp.start) throw web::HttpError(404);
  const std::string start = *fp.start, end = fp.end.value_or("");
  const calc::SalesTaxReport report = calc::sales_tax_report(c, fp.start, fp.end);
  std::ostringstream out;
  sheet::CsvWriter writer(out);
  sheet::SafeCsv csv(writer);
  using S = std::string;
  csv.writerow({S("Sales tax, " + fp.label + " (" + start + " to " + end +
                  "): sales by order date, refunds by the date they were made")});
  csv.writerow({S("state"), S("state_name"), S("registered"), S("orders"), S("sales_before_tax"), S("refunded"),
                S("net_sales"), S("taxable_sales"), S("shipping_and_fees_not_taxed"), S("exempt_customer_sales"),
                S("no_tax_charged_sales"), S("tax_collected_after_refunds")});
  // A row with no orders and no refund to speak of says nothing; the total
  // is always there.
  auto worth_a_row = [](const calc::TaxFigures& f) { return f.orders != 0 || std::fabs(f.refunded) > 0.005; };
  // A refund counts by its size, whatever its sign: a state with no orders and a refund of 0.004
  // is skipped, one with 3.00 is written. The total comes ready from the report, so skipping rows
  // doesn't change it.
  for (const auto& row : report.rows)
    if (worth_a_row(row)) csv.writerow(tax_row(row));
  csv.writerow(tax_row(report.total));
  if (worth_a_row(report.outside)) csv.writerow(tax_row(report.outside));
  if (worth_a_row(report.missing)) csv.writerow(tax_row(report.missing));
  Response resp = Response::text(out.str(), 200, "text/csv");
  resp.set_header("Content-Disposition", "attachment; filename=\"" + exporter::file_prefix(c) + "_sales_tax_" + start +
                                             "_to_" + end + ".csv\"");
  return resp;
}

}  // namespace kr::pages::money
