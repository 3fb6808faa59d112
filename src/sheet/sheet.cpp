/*
 * Carries values from storage to CSV text: a Value becomes a Cell, a Cell becomes its text form,
 * and rows of cells go out as quoted lines. SafeCsv first copies the row with an apostrophe before
 * formula-like text, then hands it to the CsvWriter it refers to, so the apostrophe lands inside
 * any quotes. Both writers hold only references, so the stream and the wrapped writer must outlive
 * them.
 */
#include "sheet/sheet.h"

#include "core/num.h"
#include "core/text.h"

namespace kr::sheet {

namespace {

// The characters a signed number or phone may hold after its sign: digits,
// white space, ( ) . + -
bool number_like(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    char32_t c = text::next_cp(rest, i);
    bool ok = (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '.' || c == '+' || c == '-' || text::is_space(c) ||
              (c > 127 && text::is_digit(text::from_u32(std::u32string(1, c))));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Cell cell_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Undefined:
      return std::monostate{};
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int();
    case Value::Kind::Real:
      return v.as_real();
    default:
      return v.str();
  }
}

std::string cell_text(const Cell& c) {
  struct V {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return num::repr(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const clock::Day& d) const { return clock::iso(d); }
    std::string operator()(const DateTime& t) const { return clock::iso(t.day, t.hour, t.minute, t.second, ' '); }
  };
  return std::visit(V{}, c);
}

bool is_formula(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (c == '=' || c == '@' || c == '\t' || c == '\r') return true;
  // A sign is ambiguous, so the rest decides: "-5.25" holds only number characters and stays,
  // while "-SUM(A1)" stops at the S and counts as a formula. A lone "-" has an empty rest and
  // stays too.
  if (c == '+' || c == '-') return !number_like(s.substr(1));
  return false;
}

std::string sheet_safe(std::string_view text) {
  if (is_formula(text)) return "'" + std::string(text);
  return std::string(text);
}

Cell sheet_safe(const Cell& c) {
  // Only string cells can change; a double of -5.25 passes with its type intact. The explicit
  // string_view picks the text overload, since a bare std::string would convert to either.
  if (auto* s = std::get_if<std::string>(&c)) return sheet_safe(std::string_view(*s));
  return c;
}

void CsvWriter::writerow(const std::vector<Cell>& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) line += ',';
    std::string t = cell_text(row[i]);
    bool quote = t.find_first_of(",\"\r\n") != std::string::npos;
    // A row of one empty field is written as "" so it reads back as a row.
    if (row.size() == 1 && t.empty()) quote = true;
    if (quote) {
      line += '"';
      for (char ch : t) {
        // A quote is doubled inside the quoted field, so a"b is written as "a""b".
        if (ch == '"') line += '"';
        line += ch;
      }
      line += '"';
    } else {
      line += t;
    }
  }
  line += "\r\n";
  out_ << line;
}

void SafeCsv::writerow(const std::vector<Cell>& row) {
  std::vector<Cell> safe;
  safe.reserve(row.size());
  for (const auto& c : row) safe.push_back(sheet_safe(c));
  _w.writerow(safe);
}

}  // namespace kr::sheet
