// Numbers, money, quantities, order-line figures, address lines and typed
// form values.
#include <cctype>
#include <cmath>
#include <string>

#include "calc/base/base.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/privacy/privacy.h"
#include "helpers/helpers.h"
#include "site/tables.h"
#include "wording/wording.h"

namespace kr::helpers {

namespace {

// A text read as a decimal number, finite results only: blanks around it
// are dropped, and underscores may stand only between two digits (they are
// dropped before the strict parse).
std::optional<double> finite_from_text(std::string_view raw) {
  std::string s = text::strip(raw);
  if (s.empty()) return std::nullopt;
  std::string plain;
  plain.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "1_000" is read as 1000, while "_5", "5_" and "1__0" are refused because an underscore there
    // lacks a digit on one side.
    if (s[i] == '_') {
      bool digit_before = i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]));
      bool digit_after = i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
      if (!digit_before || !digit_after) return std::nullopt;
      continue;
    }
    plain += s[i];
  }
  // The spellings of infinity and not-a-number, and overflow, are not
  // finite, so they read as nothing here; parse_number refuses them all.
  auto x = num::parse_number(plain);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::string field_text(const Value& record, std::string_view key) {
  Value v = record.get(key);
  if (v.is_none()) return "";
  return text::strip(v.str());
}

}  // namespace

// The filters below use this to tell a figure from anything else, so a change in what it accepts
// changes what they show as a dash.
std::optional<double> _number(const Value& v) {
  if (v.is_number()) {
    double x = v.as_real();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  }
  if (v.is_string()) return finite_from_text(v.is_markup() ? v.markup_html() : v.str());
  return std::nullopt;
}

std::string money_text(const Value& v) {
  auto x = _number(v);
  if (!x) return DASH;
  std::string sign = *x <= -0.005 ? MINUS : "";
  // The amount is formatted without its sign because the minus belongs before the dollar sign:
  // -1234.5 becomes "−$1,234.50".
  return sign + "$" + num::fixed_grouped(std::fabs(*x), 2);
}

std::string money0_text(const Value& v) {
  auto x = _number(v);
  if (!x) return DASH;
  // The sign follows the rounded amount, so -0.5 (which rounds to 0) never
  // shows as a negative zero.
  double whole = num::round(std::fabs(*x));
  std::string sign = (*x < 0 && whole != 0) ? MINUS : "";
  return sign + "$" + num::fixed_grouped(whole, 0);
}

std::string f_money(const Value& v, const access::Viewer& viewer) {
  if (!_number(v)) return DASH;
  // A hidden amount looks the same as an unreadable one.
  return viewer.no_amounts() ? DASH : money_text(v);
}

std::string f_money0(const Value& v, const access::Viewer& viewer) {
  if (!_number(v)) return DASH;
  return viewer.no_amounts() ? DASH : money0_text(v);
}

std::string f_pct(const Value& v) {
  auto x = _number(v);
  if (!x) return DASH;
  // Without this cut, -0.0004 would become -0.04 and print as "-0.0%".
  double figure = std::fabs(*x) < 0.0005 ? 0.0 : *x * 100;
  return num::fixed(figure, 1) + "%";
}

std::string f_qty(const Value& v) {
  auto x = _number(v);
  if (!x) return DASH;
  // Zero has its own case so that a negative zero doesn't print with a sign. 2.999 isn't whole and
  // shows as "3.00".
  if (*x == std::trunc(*x)) return *x == 0 ? "0" : num::fixed(*x, 0);
  return num::fixed(*x, 2);
}

std::optional<double> _kit(const Value& line) {
  if (!line.is_map()) return std::nullopt;
  auto k = _number(line.get("kit_size"));
  // Refusing 0 here also protects f_line_units, which divides by the kit size.
  if (!k || *k == 0) return std::nullopt;
  return k;
}

std::string f_line_qty(const Value& line, bool vials) {
  Value q = line.get("quantity");
  auto kit = _kit(line);
  if (!kit) return f_qty(q);
  // A missing quantity goes on to kits_text; only a stored value that can't be read as a number
  // gives the dash.
  if (!q.is_none() && !_number(q)) return DASH;
  std::string out = calc::kits_text(q, *kit);
  // The figure is put in after wording::say, so that call gets the same phrase for every line.
  if (vials) out += text::replace(wording::say(" ({} vials)"), "{}", f_qty(q));
  return out;
}

std::string f_line_units(const Value& line) {
  Value q = line.get("quantity");
  auto kit = _kit(line);
  if (!kit) return f_qty(q);
  // On a kit line a missing quantity counts as 0, while on a vial line f_qty shows it as the dash.
  if (q.is_none()) return f_qty(0.0);
  auto n = _number(q);
  if (!n) return DASH;
  // The quantity is stored in vials: 25 vials in kits of 10 give 2.5, shown as "2.50".
  return f_qty(*n / *kit);
}

Value f_line_unit_price(const Value& line, std::string_view field) {
  Value price = line.get(field);
  auto kit = _kit(line);
  if (!kit || price.is_none()) return price;
  auto p = _number(price);
  if (!p) return price;
  // The stored price is per vial: 4.25 with a kit size of 10 gives 42.5.
  return num::round(*p * *kit, 2);
}

Value f_box_money(const Value& v) {
  if (v.is_none() || (v.is_string() && v.str().empty())) return Value("");
  std::optional<double> x;
  if (v.is_number())
    x = v.as_real();
  else if (v.is_string())
    x = _number(v);
  if (!x || !std::isfinite(*x)) return v;
  const double hundred = *x * 100;
  // The tolerance absorbs floating-point noise: 0.1 + 0.2 shows as "0.30". 0.125 is 12.5 cents, so
  // it keeps all its digits and saving the form unchanged doesn't round it.
  if (std::fabs(hundred - std::nearbyint(hundred)) < 1e-6) return Value(num::fixed(*x, 2));
  return Value(num::repr(*x));
}

Value f_blank(const Value& v) {
  if (v.is_none() || (v.is_string() && v.str().empty())) return Value(DASH);
  return v;
}

std::string f_code_terms(const Value& code, const access::Viewer& viewer) {
  if (!code.is_map()) return "";
  return calc::describe_code(code, viewer.can("view_money"));
}

std::string human_bytes(double n) {
  // Negative sizes end here too and show as plain bytes.
  if (n < 1024) return num::fixed(n, 0) + " B";
  static const char* const units[] = {" KB", " MB", " GB"};
  double size = n;
  int unit = -1;
  // A finite size that gets here is at least 1024, so the loop runs at least once and unit is no
  // longer -1 when it indexes the table. It stops at GB however large the size: 5 TB shows as
  // "5120.0 GB".
  while (unit < 2 && size >= 1024) {
    size /= 1024;
    ++unit;
  }
  // A size just under the next step stays in the smaller unit even when its
  // one decimal rounds up to 1024.0.
  return num::fixed(size, 1) + units[unit];
}

std::string f_bytes(const Value& v) {
  // No value shows as "0 B"; only text or another kind that can't be read as a number gives the
  // dash.
  if (v.is_none()) return human_bytes(0);
  auto x = _number(v);
  if (!x) return DASH;
  return human_bytes(*x);
}

Value _customer_notes_filter(const Value& notes) {
  std::string text = notes.is_none() ? "" : notes.str();
  return Value(privacy::customer_notes(text));
}

// The country is lowered before the lookup, so an entry in the table must be in lower case to
// match.
bool is_us(std::string_view country) { return site::US().count(text::lower(country)) > 0; }

List f_address_lines(const Value& record) {
  List out;
  if (!record.is_map() || record.as_map().empty()) return out;
  std::string street = field_text(record, "address_line1");
  std::string city = field_text(record, "city");
  std::string zip = field_text(record, "postal_code");
  // A state, a suite or a country alone doesn't make an address.
  if (street.empty() && city.empty() && zip.empty()) return out;
  std::string state = field_text(record, "ship_to_state");
  // The separators appear only between parts that exist: Austin, TX and 78701 give "Austin, TX
  // 78701", and without the state "Austin, 78701".
  std::string state_zip = state.empty() ? zip : zip.empty() ? state : state + " " + zip;
  std::string town = city.empty() ? state_zip : state_zip.empty() ? city : city + ", " + state_zip;
  std::string country = field_text(record, "country");
  if (is_us(country)) country.clear();
  for (const std::string& line : {street, field_text(record, "address_line2"), town, country})
    if (!line.empty()) out.push_back(Value(line));
  return out;
}

bool _is_date(const Value& text) {
  if (!text.is_string()) return false;
  std::string s = text.str();
  // The text isn't stripped, and the compact and week forms that iso_day takes are refused.
  return clock::parse_day(s).has_value();
}

std::optional<double> num_or_none(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return _number(v);
}

}  // namespace kr::helpers
