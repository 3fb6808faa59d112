/*
 * Turns record values into printable text and lays out the blocks that business documents have in
 * common. A Writer carries the document and the running position y; the heading band and the
 * footer draw at y and move it down, while the seller block only reports where it ended. The
 * constructor starts no page, so new_page comes before any drawing. Text is measured by the fit
 * functions before it is drawn, and need decides when a page is full.
 */
#include "docpdf/frame.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "pdfdoc/text.h"

namespace kr::docpdf {

namespace field {

double amount(const Value& v) {
  if (v.is_none()) return 0.0;
  if (v.is_number()) return v.as_real();
  // Only a text with nothing in it counts as zero; a blank " " or a numeric "12" goes on to the
  // throw.
  if (v.is_text() && v.text().empty()) return 0.0;
  throw Error("An amount on this document is not a number: " + v.repr());
}

// Tells a missing field from an empty one: a key that is there with none or "" is returned as it
// is, and only an absent key, or a record that isn't a map, throws.
Value must(const Value& record, std::string_view key) {
  const Value* got = record.is_map() ? record.as_map().find(key) : nullptr;
  if (!got) throw Error("The document's record has no " + std::string(key) + ".");
  return *got;
}

}  // namespace field

std::string money(const Value& v) {
  double x = field::amount(v);
  // The sign comes from x and the digits from its absolute value, which puts the minus before the
  // dollar sign: -12.3 gives "-$12.30", and -0.003 gives "$0.00".
  return (x < -0.004 ? "-$" : "$") + num::fixed_grouped(std::fabs(x), 2);
}

std::string day(const Value& v) {
  if (!v.truthy()) return "";
  std::string s = v.text_or_empty();
  // Parses only the date part, so "2026-10-04T09:30" still reads as a day; on failure the whole
  // text is returned, not the cut one.
  auto d = clock::parse_day(text::cut(s, 10));
  if (!d) return s;
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string year = std::to_string(d->year);
  // to_string drops leading zeros, so year 987 is padded back to "0987".
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return std::string(MONTHS[d->month - 1]) + " " + std::to_string(d->day) + ", " + year;
}

std::string qty(const Value& v) {
  double x = field::amount(v);
  // Whole numbers print as digits (never through an integer cast, which a
  // value such as 1e20 would overflow); 0 and -0.0 both print "0".
  if (x == 0) return "0";
  if (std::trunc(x) == x) return num::fixed(x, 0);
  return num::general(x);
}

std::vector<std::string> _contact(const Value& meta) {
  std::vector<std::string> out;
  for (const char* key : {"company_address", "company_email", "company_phone", "company_website"}) {
    Value v = meta.get(key);
    if (v.truthy()) out.push_back(v.text_or_empty());
  }
  return out;
}

std::vector<std::string> _address(const Value& customer) {
  std::vector<std::string> out;
  // Leaves before the required fields are read, so an absent customer gives no lines instead of an
  // Error.
  if (!customer.truthy()) return out;
  for (const char* key : {"address_line1", "address_line2"}) {
    Value v = customer.get(key);
    if (v.truthy()) out.push_back(v.text_or_empty());
  }
  std::vector<std::string> place;
  for (const char* key : {"city", "ship_to_state"}) {
    Value v = field::must(customer, key);
    if (v.truthy()) place.push_back(v.text_or_empty());
  }
  std::string joined = text::join(place, ", ");
  Value postal = field::must(customer, "postal_code");
  // Stripping removes the joining space when one side is empty: "Austin, TX" and "78701" give
  // "Austin, TX 78701", and a postal code alone gives "78701".
  if (!joined.empty() || postal.truthy()) out.push_back(text::strip(joined + " " + postal.text_or_empty()));
  Value country = field::must(customer, "country");
  std::string c = country.text_or_empty();
  // The three spellings are matched exactly, so "us" in small letters is printed.
  if (country.truthy() && c != "US" && c != "USA" && c != "United States") out.push_back(c);
  return out;
}

// doc is declared before meta in the class and so is built first; it reads company_name from meta_
// before meta_ is moved away. Reordering those members would break this.
Writer::Writer(const std::string& title, Value meta_, pdfdoc::ImagePtr logo_, std::string accent_)
    : doc(pdfdoc::LETTER, title, meta_.get("company_name").truthy() ? meta_.get("company_name").text_or_empty() : "",
          "Kestrum"),
      meta(std::move(meta_)),
      logo(std::move(logo_)),
      accent(std::move(accent_)) {}

void Writer::new_page() {
  doc.page();
  y = TOP;
}

void Writer::need(double h, const std::function<void()>* header) {
  // A block that ends exactly on BOTTOM still fits. The header runs after new_page because it
  // draws at the new y.
  if (y + h > BOTTOM) {
    new_page();
    if (header && *header) (*header)();
  }
}

double Writer::seller() {
  double at = y;
  // An image of no width or height never gets here: load_image refuses it.
  if (logo && logo->width > 0 && logo->height > 0) {
    // The 1.0 keeps a small logo from being enlarged. One of 380 x 46 takes the smallest of 0.5, 1
    // and 1, and is drawn 190 x 23.
    double scale = std::min({190.0 / logo->width, 46.0 / logo->height, 1.0});
    doc.image(logo, LEFT, at, logo->width * scale, logo->height * scale);
    at += logo->height * scale + 10;
  }
  Value name = meta.get("company_name");
  // The seller's lines keep to the left half: the document's title and
  // facts stand on the right.
  doc.text(LEFT, at + 14, fit(name.truthy() ? name.text_or_empty() : "Kestrum", 280, 16, true),
           {.size = 16, .bold = true, .color = INK});
  at += 22;
  for (const std::string& line : _contact(meta)) {
    for (const std::string& piece : fit_lines(line, 250, 9, false, 4)) {
      at += 12;
      doc.text(LEFT, at, piece, {.size = 9, .color = SOFT});
    }
  }
  return at + 6;
}

std::string fit(std::string_view s, double width, double size, bool bold) {
  // The whole text is tried against the full width first; room for the dots is set aside only when
  // it has to be cut.
  if (pdfdoc::text_width(s, size, bold) <= width) return std::string(s);
  static constexpr std::string_view MORE = "...";
  const double room = width - pdfdoc::text_width(MORE, size, bold);
  // Widths add up character by character (no kerning), so the cut is found
  // in one pass.
  double used = 0;
  size_t i = 0, fits = 0;
  while (i < s.size()) {
    const size_t from = i;
    text::next_cp(s, i);
    used += pdfdoc::text_width(s.substr(from, i - from), size, bold);
    if (used > room) break;
    // fits holds the end of the last whole character that had room, so a character of several
    // bytes is not split. If even the first is too wide, the result is the dots alone.
    fits = i;
  }
  // Trailing space goes before the dots are added, so a cut after a word gives "word..." and not
  // "word ...".
  return text::rstrip(s.substr(0, fits)) + std::string(MORE);
}

std::vector<std::string> fit_lines(std::string_view s, double width, double size, bool bold, size_t max_lines) {
  std::vector<std::string> lines = pdfdoc::wrap(s, width, size, bold);
  if (max_lines == 0) max_lines = 1;
  const bool more = lines.size() > max_lines;
  if (more) lines.resize(max_lines);
  // With lines left over, the loop stops one short, as the last line is fitted separately below.
  // Adding to k instead of subtracting from the unsigned size avoids wrapping below zero.
  for (size_t k = 0; k + (more ? 1 : 0) < lines.size(); ++k) lines[k] = fit(lines[k], width, size, bold);
  if (more) {
    // The last line shown says there was more.
    std::string last = fit(lines.back(), width - pdfdoc::text_width("...", size, bold), size, bold);
    if (!text::ends_with(last, "...")) last += "...";
    lines.back() = last;
  }
  return lines;
}

void heading_band(Writer& w, const std::vector<Column>& columns) {
  w.doc.rect(LEFT, w.y, RIGHT - LEFT, 18, pdfdoc::Color(SHADE));
  for (const Column& c : columns)
    w.doc.text(c.x, w.y + 12, c.label, {.size = 7.5, .bold = true, .color = SOFT, .align = c.align});
  // The band is 18 high, so this leaves 6 points between it and the first row.
  w.y += 24;
}

namespace {

// The research-use line as printed: its wording in capitals, and the terms
// address that follows " Terms: " (always added last) kept as typed, since
// an address may be case-sensitive.
std::string ruo_printed(const std::string& ruo) {
  static constexpr std::string_view TERMS = " Terms: ";
  // Takes the last " Terms: ", so the same words earlier in the text are upper-cased with the
  // rest: "Lab use. Terms: Ab/c" prints as "LAB USE. Terms: Ab/c".
  size_t at = ruo.rfind(TERMS);
  if (at == std::string::npos) return text::upper(ruo);
  return text::upper(std::string_view(ruo).substr(0, at)) + ruo.substr(at);
}

}  // namespace

void _footer(Writer& w, const std::optional<std::string>& note, const std::optional<std::string>& ruo) {
  // Keeps the rule with what follows it: the two steps down take 34 of the 60 points, leaving 26
  // for the first line of text.
  w.need(60);
  w.y += 18;
  w.doc.line(LEFT, w.y, RIGHT, w.y, 0.5, LINE);
  w.y += 16;
  if (note && !note->empty()) {
    for (const std::string& line : pdfdoc::wrap("Notes. " + *note, RIGHT - LEFT, 9)) {
      // Asked line by line, so a long note runs on to the next page instead of moving there whole.
      w.need(12);
      w.doc.text(LEFT, w.y, line, {.size = 9, .color = SOFT});
      w.y += 12;
    }
    w.y += 4;
  }
  if (ruo && !ruo->empty()) {
    // Drawn bold, so measured bold: no line passes the right margin.
    for (const std::string& line : pdfdoc::wrap(ruo_printed(*ruo), RIGHT - LEFT, 8.5, true)) {
      w.need(13);
      w.doc.text(LEFT, w.y, line, {.size = 8.5, .bold = true, .color = FAINT});
      w.y += 13;
    }
  }
  w.doc.text(LEFT, w.y, "Thank you. Product records describe compound identity, strength, purity and storage only.",
             {.size = 8.5, .color = SOFT});
}

}  // namespace kr::docpdf
