// Reading a business document back: the inflated content stream of each
// page split into its drawing commands, each parsed to its kind, place
// (top-left origin, as the documents draw) and text; and the fixture
// records of one order and one customer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp1252.h"
#include "core/text.h"
#include "core/value.h"
#include "pdfdoc/pdf_check.h"
#include "pdfdoc/text.h"

namespace kr::docread {

// One drawing command. Text: x, y (baseline), size, bold, s. Line: x, y to
// x2, y2, width. Box and image: x, y (top-left), w, h.
struct Cmd {
  enum Kind { text, line, box, image } kind;
  double x = 0, y = 0, x2 = 0, y2 = 0, w = 0, h = 0, size = 0;
  bool bold = false;
  std::string s;      // text (the PDF string's Windows-1252 codes, as UTF-8)
  std::string color;  // "r g b" as written (fill for text and boxes, stroke for lines)
};

inline std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  std::istringstream in(s);
  std::string tok;
  while (in >> tok) {
    char* end = nullptr;
    double v = std::strtod(tok.c_str(), &end);
    if (end && *end == '\0' && !tok.empty()) out.push_back(v);
  }
  return out;
}

inline Cmd parse_cmd(const std::string& c, double height = 792) {
  Cmd out{};
  if (c.rfind("BT ", 0) == 0) {
    out.kind = Cmd::text;
    out.bold = c.find("/F2 ") != std::string::npos;
    size_t open = c.find(" Td (") + 5, close = c.rfind(") Tj ET");
    auto n = numbers(c.substr(7, open - 7));  // size, r, g, b, x, y
    out.size = n.at(0);
    out.color = c.substr(c.find(" Tf ") + 4, c.find(" rg ") - c.find(" Tf ") - 4);
    out.x = n.at(4);
    out.y = height - n.at(5);
    for (size_t i = open; i < close; ++i) {
      char ch = c[i];
      if (ch == '\\' && i + 1 < close) {
        ch = c[++i];
        if (ch == 'r') ch = '\r';
      }
      int32_t cp = text::cp1252_char(static_cast<unsigned char>(ch));
      text::append_utf8(out.s, cp < 0 ? U'?' : static_cast<char32_t>(cp));
    }
    return out;
  }
  auto n = numbers(c);
  if (c.find(" m ") != std::string::npos) {
    out.kind = Cmd::line;  // r g b RG w w x1 y1 m x2 y2 l
    out.color = c.substr(2, c.find(" RG") - 2);
    out.w = n.at(3);
    out.x = n.at(4);
    out.y = height - n.at(5);
    out.x2 = n.at(6);
    out.y2 = height - n.at(7);
  } else if (c.find(" re ") != std::string::npos) {
    out.kind = Cmd::box;  // r g b rg x y w h re f
    out.color = c.substr(2, c.find(" rg") - 2);
    out.x = n.at(n.size() - 4);
    out.w = n.at(n.size() - 2);
    out.h = n.at(n.size() - 1);
    out.y = height - n.at(n.size() - 3) - out.h;
  } else {
    out.kind = Cmd::image;  // w 0 0 h x y cm
    out.w = n.at(0);
    out.h = n.at(3);
    out.x = n.at(4);
    out.y = height - n.at(5) - out.h;
  }
  return out;
}

// Every page's commands, read from the file's own bytes.
inline std::vector<std::vector<Cmd>> pages(const std::string& pdf) {
  std::vector<std::vector<Cmd>> out;
  for (const auto& [num, body] : pdftest::parse(pdf).objects) {
    if (body.rfind("<< /Length ", 0) != 0) continue;  // page contents: the only streams without /Type
    std::vector<Cmd> page;
    std::istringstream in(pdftest::inflate(pdftest::stream_data(body)));
    std::string line;
    while (std::getline(in, line)) page.push_back(parse_cmd(line));
    out.push_back(std::move(page));
  }
  return out;
}

// The text commands of a page whose text is exactly `s`.
inline std::vector<Cmd> texts(const std::vector<Cmd>& page, const std::string& s) {
  std::vector<Cmd> out;
  for (const Cmd& c : page)
    if (c.kind == Cmd::text && c.s == s) out.push_back(c);
  return out;
}
// The one text command `s` (a failure when there is none or more).
inline Cmd text(const std::vector<Cmd>& page, const std::string& s) {
  auto all = texts(page, s);
  EXPECT_EQ(all.size(), 1u) << "text \"" << s << "\"";
  return all.empty() ? Cmd{} : all[0];
}
inline std::vector<Cmd> of_kind(const std::vector<Cmd>& page, Cmd::Kind k) {
  std::vector<Cmd> out;
  for (const Cmd& c : page)
    if (c.kind == k) out.push_back(c);
  return out;
}
// Where a text ends on the page.
inline double right_end(const Cmd& c) { return c.x + pdfdoc::text_width(c.s, c.size, c.bold); }

// All text of all pages, one command a line.
inline std::string all_text(const std::vector<std::vector<Cmd>>& doc) {
  std::string out;
  for (const auto& page : doc)
    for (const Cmd& c : page)
      if (c.kind == Cmd::text) out += c.s + "\n";
  return out;
}

// Two decimals are what the file holds: compare to the hundredth.
#define EXPECT_AT(cmd, X, Y)                     \
  do {                                           \
    EXPECT_NEAR((cmd).x, (X), 0.006) << (cmd).s; \
    EXPECT_NEAR((cmd).y, (Y), 0.006) << (cmd).s; \
  } while (0)

// The fixture business: two contact lines, so the seller block ends at 104.
inline Value meta() {
  return Value(Map{{"company_name", "Northwind Research Supply"},
                   {"company_address", "12 Harbor Rd, Salem, MA 01970"},
                   {"company_email", "orders@northwind.test"},
                   {"company_phone", ""},
                   {"logo_file", "secret-logo.png"}});
}
// Three detail lines: street, city line, email.
inline Value customer() {
  return Value(Map{{"name", "Dana Whitfield"},
                   {"customer_id", "C-0042"},
                   {"email", "dana@whitfield.test"},
                   {"phone", ""},
                   {"tax_exempt", 0},
                   {"tax_exempt_id", ""},
                   {"address_line1", "400 Elm St"},
                   {"address_line2", ""},
                   {"city", "Portland"},
                   {"ship_to_state", "OR"},
                   {"postal_code", "97201"},
                   {"country", "US"}});
}
// An open invoice: number, invoice date, due date and payment method (four
// fact rows), a subtotal and a tax row, one payment.
inline Value order() {
  return Value(Map{{"order_id", "ORD-1001"},
                   {"invoice_number", "INV-0007"},
                   {"invoice_date", "2026-10-04"},
                   {"order_date", "2026-10-03"},
                   {"due_date", "2026-11-03"},
                   {"status", "Invoiced"},
                   {"ship_date", ""},
                   {"carrier", ""},
                   {"tracking_number", ""},
                   {"payment_method", "Card"},
                   {"customer_id", "C-0042"},
                   {"customer_name", "Dana Whitfield"},
                   {"subtotal", 120.0},
                   {"discount", 0.0},
                   {"promo_code", ""},
                   {"shipping", 0.0},
                   {"payment_fee", 0.0},
                   {"payment_fee_label", ""},
                   {"tax", 9.9},
                   {"tax_rate", 8.25},
                   {"order_total", 129.9},
                   {"balance_due", 29.9},
                   {"payments_total", 100.0},
                   {"refunded", 0.0},
                   {"refunded_out", 0.0},
                   {"notes", ""}});
}
inline Value line(int n = 1) {
  return Value(Map{{"line_number", n},
                   {"product_name", "BPC-157 10mg"},
                   {"sku", "BPC10"},
                   {"is_service", 0},
                   {"lot_id", "L2409A"},
                   {"quantity", 3},
                   {"kit_size", nullptr},
                   {"unit_price", 40.0},
                   {"line_subtotal", 120.0},
                   {"notes", ""},
                   {"custom_coa", 0},
                   {"coa_batch", ""},
                   {"coa_sample", ""},
                   {"coa_manufacturer", ""},
                   {"coa_client", ""}});
}
inline Value payment(const std::string& date, const std::string& method, double amount) {
  return Value(Map{{"date", date}, {"method", method}, {"amount", amount}});
}
// A statement context with nothing in its lists and no amounts.
inline Value bare_statement(const Value& customer, const Value& meta, const std::string& mode = "open") {
  return Value(Map{{"customer", customer},
                   {"mode", mode},
                   {"meta", meta},
                   {"today", "2026-10-24"},
                   {"open_items", Value(List{})},
                   {"buckets", Value(List{})},
                   {"events", Value(List{})},
                   {"recent_payments", Value(List{})},
                   {"billed", 0},
                   {"paid", 0},
                   {"due", 0}});
}

// A copy of `record` with `changes` set.
inline Value with(const Value& record, std::initializer_list<Map::Item> changes) {
  Value out = record.clone();
  for (const auto& [k, v] : changes) out.as_map().set(k, v);
  return out;
}

}  // namespace kr::docread
