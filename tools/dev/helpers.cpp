// kestrum-dev helpers: the page filters from the command line.
//
//   helpers FILTER VALUE [ARG]         prints the filter of VALUE (as a form posts it)
//   helpers FILTER --json JSON [ARG]   the value given as JSON (numbers, null, records)
//
// Values print as Python would print them.
#include "helpers/helpers.h"

#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "calc/base/base.h"
#include "dev.h"
#include "helpers/pills.h"
#include "page_context/context.h"

namespace helpers_verbs {

namespace {

namespace h = kr::helpers;
using kr::Value;

// A filter gets the value and its argument, when one is given.
using Filter = std::function<Value(const Value&, const std::optional<std::string>&)>;

// Holds the one table of filter names and adapters that run, filter_names and usage all read, so a
// new pair here is enough to make a filter callable and listed. The static sits inside the
// function because the registration at the end of the file needs the table while namespace-scope
// objects are still being set up; it is built on the first call, then shared. Names should stay
// unique, since run stops at the first match.
const std::vector<std::pair<std::string, Filter>>& filters() {
  static const std::vector<std::pair<std::string, Filter>> all = {
      {"money", [](const Value& v, auto&) { return h::f_money(v, {}); }},
      {"money0", [](const Value& v, auto&) { return h::f_money0(v, {}); }},
      {"pct", [](const Value& v, auto&) { return h::f_pct(v); }},
      {"qty", [](const Value& v, auto&) { return h::f_qty(v); }},
      {"bytes", [](const Value& v, auto&) { return h::f_bytes(v); }},
      {"blank", [](const Value& v, auto&) { return h::f_blank(v); }},
      {"date", [](const Value& v, auto& arg) { return h::f_date(v, arg.value_or("")); }},
      {"shortdate", [](const Value& v, auto&) { return h::f_date(v, "short"); }},
      {"longdate", [](const Value& v, auto&) { return h::f_longdate(v); }},
      {"dayname", [](const Value& v, auto&) { return h::f_dayname(v); }},
      {"keepunits", [](const Value& v, auto&) { return h::f_keepunits(v); }},
      {"weblink", [](const Value& v, auto&) { return h::f_weblink(v); }},
      {"flag_label", [](const Value& v, auto&) { return h::f_flag_label(v); }},
      {"address_lines", [](const Value& v, auto&) { return h::f_address_lines(v); }},
      {"line_qty", [](const Value& v, auto& arg) { return h::f_line_qty(v, arg.value_or("") != "0"); }},
      {"line_units", [](const Value& v, auto&) { return h::f_line_units(v); }},
      {"line_unit_price",
       [](const Value& v, auto& arg) {
         // A missing and an empty argument both fall back to "unit_price", so an empty string is
         // not passed on as the third argument.
         return h::f_line_unit_price(v, arg && !arg->empty() ? *arg : std::string("unit_price"));
       }},
      {"customer_notes", [](const Value& v, auto&) { return h::_customer_notes_filter(v); }},
      {"is_date", [](const Value& v, auto&) { return h::_is_date(v); }},
      {"in_future", [](const Value& v, auto&) { return kr::calc::in_future(v); }},
      {"num_or_none", [](const Value& v, auto&) { return Value(h::num_or_none(v)); }},
      {"order_pill", [](const Value& v, auto& arg) { return h::order_pill(v, arg ? Value(*arg) : Value()); }},
      {"stock_pill", [](const Value& v, auto& arg) { return Value(h::stock_pill(v, arg == "sent")); }},
      {"initials", [](const Value& v, auto&) { return kr::page_context::_initials(v); }},
  };
  return all;
}

// Returns 0 after printing a result, 1 when the filter throws, and 2 for too few words or a name
// not in the table.
int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  size_t at = 1;
  Value v;
  if (a[1] == "--json") {
    if (a.size() < 3) return 2;
    // ordered_json keeps a record's keys in the order they were typed.
    v = Value::from_json(nlohmann::ordered_json::parse(a[2]));
    at = 3;
  } else {
    // Without --json the value stays text: "money 12" hands the filter the string "12", not a
    // number.
    v = Value(a[1]);
    at = 2;
  }
  // at is the index just past the value. "date 2024-05-01 short" has three words and at is 2, so
  // arg is "short"; with --json the argument is the fourth word. Later words are ignored.
  std::optional<std::string> arg = a.size() > at ? std::optional<std::string>(a[at]) : std::nullopt;
  for (const auto& [name, filter] : filters()) {
    if (name != a[0]) continue;
    try {
      Value out = filter(v, arg);
      // Strings bypass repr so that their text prints as it is.
      std::cout << (out.is_string() ? out.str() : out.repr()) << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  return 2;
}

std::vector<std::string> filter_names() {
  std::vector<std::string> names;
  for (const auto& [name, filter] : filters()) names.push_back(name);
  return names;
}

std::string usage() {
  std::string text = "FILTER VALUE [ARG]\nFILTER --json JSON [ARG]\nFILTER:";
  for (const auto& name : filter_names()) text += " " + name;
  return text;
}

// Constructing this object registers the command during static initialization, with names and
// usage text taken from the table.
const ::kr::dev::Registration registered("helpers", filter_names(), usage(), run);

}  // namespace

}  // namespace helpers_verbs
