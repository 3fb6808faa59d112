/*
 * Builds the data a packing slip is drawn from, without drawing it. The central step fills the
 * template's texts, pairs each printed lot with its expiry date and lab link, and turns links into
 * records holding a QR code, a host to show and a checked href. The sample slip feeds made-up
 * values through that same step, so the preview follows the template's switches just as a real
 * slip does.
 */
#include "shipping/packing.h"

#include <set>

#include "core/clock.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "qr/qr.h"
#include "slips/slips.h"

namespace kr::shipping {

namespace {

// The code of one link on a slip: url, site, href (http(s) only) and svg
// (none when the link is too long for a code).
Map code_of(const std::string& url) {
  return Map{{"url", Value(url)}, {"site", Value(link_host(url))}, {"href", web_href(url)}, {"svg", slip_qr(url)}};
}

}  // namespace

Value slip_qr(const std::string& text) {
  try {
    // Only TooLong is turned into none; any other failure goes on to the caller.
    return Value::markup(qr::svg(text, 3, 2));
  } catch (const qr::TooLong&) {
    return Value();
  }
}

std::string link_host(const std::string& link) {
  const size_t scheme = link.find("://");
  if (scheme == std::string::npos) return link;
  std::string rest = link.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // A bracketed IPv6 host contains colons itself, so it must be handled before the port is cut:
  // "[::1]:80" gives "::1".
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    rest = close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
  } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
    rest = rest.substr(0, colon);
  }
  return rest.empty() ? link : text::lower(rest);
}

Value web_href(const std::string& link) {
  // Trimming and lower case serve the test alone; the link is returned exactly as given.
  const std::string low = text::lower(text::strip(link));
  if (low.starts_with("http://") || low.starts_with("https://")) return Value(link);
  return Value();
}

Map _slip(const Value& o, const Value& cust, const List& lines, const Map& tpl, const Map& meta,
          const std::map<std::string, Value>& expiry, const std::map<std::string, std::string>* links,
          const std::optional<std::string>& page) {
  const Map values = slips::values_for(o, cust, meta);
  std::map<std::string, std::string> lab;
  // Keys are lowered because lots are compared without case here. If two keys differ only in case,
  // emplace keeps the first in map order.
  if (links)
    for (const auto& [lot, url] : *links) lab.emplace(text::lower(lot), url);
  List coa_qrs;
  std::set<std::string> seen;
  Map expiry_of;
  for (const Value& line : lines) {
    const std::string lot = line.get("lot_id").text_or_empty();
    if (!lot.empty()) {
      // Unlike the links, expiry dates are looked up by the exact lot id. A lot without a date
      // still gets an entry, holding none.
      auto e = expiry.find(lot);
      expiry_of.set(lot, e == expiry.end() ? Value() : e->second);
    }
    const std::string key = text::lower(lot);
    auto link = lab.find(key);
    // The order of the tests matters: a lot is marked as seen only once it has a link, and a lot
    // on several lines gets one code, from its first line.
    if (key.empty() || link == lab.end() || !seen.insert(key).second) continue;
    Map code = code_of(link->second);
    const std::string product = line.get("product_name").text_or_empty();
    code.set("lot_id", Value(lot));
    // The SKU stands in when the line has no product name.
    code.set("product", Value(product.empty() ? line.get("sku").text_or_empty() : product));
    coa_qrs.push_back(Value(std::move(code)));
  }
  Map slip{
      {"o", o},
      {"cust", cust},
      {"addr", Value(cust.is_none() ? List{} : helpers::f_address_lines(cust))},
      {"lines", Value(lines)},
      {"expiry", Value(std::move(expiry_of))},
      {"message", Value(slips::fill(tpl.get("message"), values))},
      {"footer", Value(slips::fill(tpl.get("footer"), values))},
      {"qr", tpl.get("show_qr").truthy() ? slip_qr(o.get("order_id").text_or_empty()) : Value()},
      {"coa_qrs", Value(std::move(coa_qrs))},
      {"coa_page", page ? Value(code_of(*page)) : Value()},
  };
  return slip;
}

// Only a lot link and a results page depend on the template here; the order's own code is decided
// in _slip.
Map _sample_slip(const Map& tpl, const Map& meta) {
  // The amounts must agree with the lines below: 120 + 60 makes the subtotal of 180, and shipping
  // of 8 brings the total to 188.
  const Value order(Map{
      {"order_id", Value("ORD-0001")},
      {"order_date", Value(clock::today())},
      {"customer_id", Value()},
      {"customer_name", Value("Jordan Rivera")},
      {"reship_of", Value()},
      {"notes", Value("Leave at the side door.")},
      {"subtotal", Value(180.0)},
      {"discount", Value(0.0)},
      {"shipping", Value(8.0)},
      {"tax", Value(0.0)},
      {"tax_rate", Value()},
      {"order_total", Value(188.0)},
  });
  const Value customer(Map{
      {"name", Value("Jordan Rivera")},
      {"email", Value("jordan.rivera@example.com")},
      {"phone", Value("(555) 010-0142")},
      {"address_line1", Value("123 Sample Street")},
      {"address_line2", Value()},
      {"city", Value("Springfield")},
      {"ship_to_state", Value("IL")},
      {"postal_code", Value("62704")},
      {"country", Value("USA")},
  });
  // The unit price is fixed at 60, so the total passed in has to be 60 times the quantity.
  auto line = [](const char* name, const char* sku, const char* lot, int64_t qty, double total) {
    return Value(Map{{"product_name", Value(name)},
                     {"sku", Value(sku)},
                     {"lot_id", Value(lot)},
                     {"quantity", Value(qty)},
                     {"unit_price", Value(60.0)},
                     {"line_subtotal", Value(total)},
                     {"is_service", Value(false)}});
  };
  const List lines{line("Sample compound 10 mg", "SMP-10", "LOT-A1", 2, 120.0),
                   line("Sample compound 5 mg", "SMP-5", "LOT-B2", 1, 60.0)};
  const std::map<std::string, Value> expiry{{"LOT-A1", Value("2028-01-31")}, {"LOT-B2", Value("2027-11-30")}};
  // Only the first of the two lots has a link, so the preview shows a single lab code. The
  // optional must outlive the _slip call, which gets a pointer into it, or null when the switch is
  // off.
  std::optional<std::map<std::string, std::string>> links;
  if (tpl.get("show_coa_qr").truthy())
    links = std::map<std::string, std::string>{{"LOT-A1", "https://lab.example.com/verify/K7Q2XM"}};
  std::optional<std::string> page;
  if (tpl.get("show_coa_page").truthy()) page = "https://results.example.com/c/sample";
  Map slip = _slip(order, customer, lines, tpl, meta, expiry, links ? &*links : nullptr, page);
  // Replaces the address lines _slip made from the customer, so these have to be changed along
  // with the sample customer above.
  slip.set("addr", Value(List{Value("123 Sample Street"), Value("Springfield, IL 62704")}));
  return slip;
}

}  // namespace kr::shipping
