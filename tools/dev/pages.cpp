// kestrum-dev pages: the page filters from the command line.
//
//   pages FILTER VALUE [ARG]   prints the filter of VALUE (as a form posts it)
//   pages FILTER --json JSON [ARG]   the value given as JSON (numbers, null, records)
//
// Filters: money money0 pct qty bytes blank date shortdate longdate dayname
// keepunits weblink flag_label address_lines line_qty line_units
// line_unit_price customer_notes is_date in_future num_or_none order_pill
// stock_pill initials. Values print as Python would print them.
//
//   pages columns PAGE [detailed|compact]   a list's columns as that view offers them
//   pages cards PAGE                        a list's phone card fields
// One row a line: key, label (in the data folder's count word), whether it
// is ticked by default, and what it needs.
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "dev.h"
#include "helpers/context.h"
#include "helpers/helpers.h"
#include "helpers/pills.h"
#include "site/tables.h"

namespace {

namespace h = kr::helpers;
using kr::Value;

Value filter(const std::string& name, const Value& v, const std::vector<std::string>& extra) {
  std::string arg = extra.empty() ? "" : extra[0];
  if (name == "money") return h::f_money(v);
  if (name == "money0") return h::f_money0(v);
  if (name == "pct") return h::f_pct(v);
  if (name == "qty") return h::f_qty(v);
  if (name == "bytes") return h::f_bytes(v);
  if (name == "blank") return h::f_blank(v);
  if (name == "date") return h::f_date(v, arg);
  if (name == "shortdate") return h::f_date(v, "short");
  if (name == "longdate") return h::f_longdate(v);
  if (name == "dayname") return h::f_dayname(v);
  if (name == "keepunits") return h::f_keepunits(v);
  if (name == "weblink") return h::f_weblink(v);
  if (name == "flag_label") return h::f_flag_label(v);
  if (name == "address_lines") return h::f_address_lines(v);
  if (name == "line_qty") return h::f_line_qty(v, arg != "0");
  if (name == "line_units") return h::f_line_units(v);
  if (name == "line_unit_price") return h::f_line_unit_price(v, arg.empty() ? "unit_price" : arg);
  if (name == "customer_notes") return h::_customer_notes_filter(v);
  if (name == "is_date") return h::_is_date(v);
  if (name == "in_future") return h::_in_future(v);
  if (name == "num_or_none") return Value(h::num_or_none(v));
  if (name == "order_pill") return h::order_pill(v, extra.empty() ? Value() : Value(arg));
  if (name == "stock_pill") return Value(h::stock_pill(v, arg == "sent"));
  if (name == "initials") return h::_initials(v);
  throw kr::Error("no filter named " + name);
}

int print_columns(const kr::site::Columns* cols) {
  if (!cols) {
    std::cerr << "no list of that name\n";
    return 1;
  }
  static const char* shown[] = {"no", "yes", "nomoney"};
  for (const auto& c : *cols) {
    std::cout << c.key << "\t" << c.label.str() << "\t" << shown[static_cast<int>(c.shown)] << "\t"
              << c.needs.value_or("") << "\n";
  }
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[0] == "columns")
    return print_columns(kr::site::columns_for(a[1], a.size() > 2 ? a[2] : "detailed"));
  if (a.size() >= 2 && a[0] == "cards") return print_columns(kr::site::lookup(kr::site::CARD_FIELDS(), a[1]));
  if (a.size() < 2) {
    std::cerr << "usage: kestrum-dev pages FILTER VALUE [ARG] | FILTER --json JSON [ARG]\n";
    return 2;
  }
  size_t at = 1;
  Value v;
  if (a[1] == "--json") {
    if (a.size() < 3) return 2;
    v = Value::from_json(nlohmann::ordered_json::parse(a[2]));
    at = 3;
  } else {
    v = Value(a[1]);
    at = 2;
  }
  std::vector<std::string> extra(a.begin() + static_cast<long>(at), a.end());
  try {
    Value out = filter(a[0], v, extra);
    std::cout << (out.is_string() ? out.str() : out.repr()) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace

KR_DEV_COMMAND("pages", "try the page filters: pages FILTER VALUE [ARG]", run);
