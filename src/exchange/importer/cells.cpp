/*
 * Turns workbook cells into the text, numbers and dates that the importer stores. Each reader
 * answers nothing for a blank cell. Formula cells are where they part: txt and iso refuse them,
 * while num evaluates those that are pure arithmetic. For that the formula is cut into tokens by
 * tokens_of and worked out by Arith, a recursive descent parser whose failures all end as an empty
 * result.
 */
#include "exchange/importer/cells.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "calc/base/values.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::importer {

namespace {

const std::string* text_of(const CellValue& v) { return std::get_if<std::string>(&v); }

bool is_date(const CellValue& v) {
  return std::holds_alternative<clock::Day>(v) || std::holds_alternative<sheet::DateTime>(v);
}

// Call only after is_date: on any other kind of value std::get throws.
clock::Day day_of(const CellValue& v) {
  if (const auto* d = std::get_if<clock::Day>(&v)) return *d;
  return std::get<sheet::DateTime>(v).day;
}

// The value as a spreadsheet cell, for the shared text form.
sheet::Cell as_cell(const CellValue& v) {
  return std::visit(
      [](const auto& x) -> sheet::Cell {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Formula>)
          return x.text;
        else
          return x;
      },
      v);
}

// A number or a flag as a double.
std::optional<double> number_of(const CellValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

// ---- The arithmetic reader ----

struct Token {
  enum Kind { NUMBER, OP, STRAY } kind;
  char op = 0;
  double value = 0;
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Cuts `s` into tokens; white space between them is skipped.
std::vector<Token> tokens_of(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (text::is_space(text::next_cp(s, j))) {
      i = j;
      continue;
    }
    const size_t start = i;
    size_t k = i;
    bool number = false;
    if (ascii_digit(s[k])) {
      while (k < s.size() && ascii_digit(s[k])) ++k;
      // Digits may be missing on one side of the point: "12." and ".5" are both numbers, while a
      // lone "." ends up as a stray token.
      if (k < s.size() && s[k] == '.') {
        ++k;
        while (k < s.size() && ascii_digit(s[k])) ++k;
      }
      number = true;
    } else if (s[k] == '.' && k + 1 < s.size() && ascii_digit(s[k + 1])) {
      ++k;
      while (k < s.size() && ascii_digit(s[k])) ++k;
      number = true;
    }
    if (number) {
      // An exponent only when digits follow it.
      if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        // The exponent is tried with its own index, and k moves only once a digit is seen. "2e3"
        // is one number, 2000; "2e" gives the number 2 and a stray "e", which makes the expression
        // fail.
        size_t e = k + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < s.size() && ascii_digit(s[e])) {
          while (e < s.size() && ascii_digit(s[e])) ++e;
          k = e;
        }
      }
      out.push_back({Token::NUMBER, 0, num::parse_float(s.substr(start, k - start)).value_or(0)});
      i = k;
      continue;
    }
    if (std::string_view("-+*/()").find(s[i]) != std::string_view::npos) {
      out.push_back({Token::OP, s[i], 0});
      ++i;
      continue;
    }
    // Anything else is kept as a stray token rather than skipped, so "A1+2" fails as a whole
    // instead of being read as 1+2.
    out.push_back({Token::STRAY, 0, 0});
    i = j;  // one whole code point
  }
  return out;
}

// Thrown at any depth of the parser and caught in Arith::run, so it doesn't leave the class.
struct Fail {};

class Arith {
 public:
  explicit Arith(std::vector<Token> t) : t_(std::move(t)) {}
  std::optional<double> run() {
    try {
      double v = total();
      // Tokens left over mean the text wasn't one expression: "2 3" gives nothing, not 2.
      if (pos_ != t_.size()) return std::nullopt;
      return v;
    } catch (const Fail&) {
      return std::nullopt;
    }
  }

 private:
  // Deeper than any 60-character formula can nest; a bound all the same.
  static constexpr int MAX_DEPTH = 200;

  bool peek_op(char a, char b) const {
    return pos_ < t_.size() && t_[pos_].kind == Token::OP && (t_[pos_].op == a || t_[pos_].op == b);
  }
  const Token& take() {
    if (pos_ >= t_.size()) throw Fail{};
    return t_[pos_++];
  }
  // Adds and subtracts from left to right, so "10-2-3" is 5. Products bind tighter because each
  // operand is a whole term.
  double total() {
    double v = term();
    while (peek_op('+', '-')) {
      char op = take().op;
      double r = term();
      v = op == '+' ? v + r : v - r;
    }
    return v;
  }
  double term() {
    double v = factor();
    while (peek_op('*', '/')) {
      char op = take().op;
      double r = factor();
      if (op == '*') {
        v *= r;
      } else {
        // Division by zero fails the expression, so no infinity is carried on into later steps.
        if (r == 0) throw Fail{};
        v /= r;
      }
    }
    return v;
  }
  double factor() {
    // Counts how deeply factor is nested, not how often it is called: the count drops again on
    // return, so "(1)+(2)" reaches 2 and not 4. Signs nest as well, since each one calls factor
    // again.
    struct Deeper {
      int& d;
      explicit Deeper(int& depth) : d(depth) {
        if (++d > MAX_DEPTH) throw Fail{};
      }
      ~Deeper() { --d; }
    } deeper(depth_);
    const Token& tok = take();
    if (tok.kind == Token::NUMBER) return tok.value;
    if (tok.kind != Token::OP) throw Fail{};
    // A sign applies to the next factor alone, so "-2*3" is (-2)*3 and "2*-3" is accepted too.
    if (tok.op == '-') return -factor();
    if (tok.op == '+') return factor();
    if (tok.op == '(') {
      double v = total();
      const Token& close = take();
      if (close.kind != Token::OP || close.op != ')') throw Fail{};
      return v;
    }
    throw Fail{};
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

bool _is_formula(const CellValue& v) {
  // An array formula counts even if its text lacks the "=". Plain text that starts with "=" is
  // also taken for a formula, below.
  if (const auto* f = std::get_if<Formula>(&v)) return f->array || f->text.rfind('=', 0) == 0;
  const auto* t = text_of(v);
  return t && !t->empty() && (*t)[0] == '=';
}

std::string value_text(const CellValue& v) {
  // Only the day is kept; a time of day in the cell is dropped.
  if (is_date(v)) return clock::iso(day_of(v));
  return sheet::cell_text(as_cell(v));
}

std::optional<std::string> txt(const CellValue& v) {
  if (std::holds_alternative<std::monostate>(v) || _is_formula(v)) return std::nullopt;
  if (is_date(v)) return clock::iso(day_of(v));
  std::string s = text::strip(sheet::cell_text(as_cell(v)));
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> zip_text(const CellValue& v) {
  std::optional<double> x;
  if (const auto* i = std::get_if<int64_t>(&v)) x = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) x = *d;
  // Restores the leading zeros a spreadsheet drops from a numeric ZIP code: 2134 becomes "02134".
  // Fractions, negative numbers, numbers of six digits or more and text go through txt unchanged.
  if (x && std::isfinite(*x) && *x == std::floor(*x) && *x >= 0 && *x < 100000) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(*x));
    return std::string(buf);
  }
  return txt(v);
}

std::optional<double> _finite(std::optional<double> x) {
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<double> _arith(std::string_view expr) { return Arith(tokens_of(expr)).run(); }

std::optional<double> num(const CellValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (_is_formula(v)) {
    const std::string& f = std::holds_alternative<Formula>(v) ? std::get<Formula>(v).text : std::get<std::string>(v);
    // Takes off the leading "="; the test for empty keeps substr from throwing on an array formula
    // without text.
    std::string_view body = std::string_view(f).substr(f.empty() ? 0 : 1);
    // Longer formulas are not evaluated and count as no number.
    if (text::length(body) > 60) return std::nullopt;
    return _finite(_arith(body));
  }
  if (auto n = number_of(v)) return _finite(n);
  std::string s = text::strip(value_text(v));
  // Dollar signs and thousands commas go before parsing, so "$1,350.00" is read as 1350.
  std::string kept;
  for (char c : s)
    if (c != '$' && c != ',') kept += c;
  return _finite(num::parse_float(kept));
}

std::optional<std::string> iso(const CellValue& v) {
  if (std::holds_alternative<std::monostate>(v) || _is_formula(v)) return std::nullopt;
  if (is_date(v)) return clock::iso(day_of(v));
  // Stays none for a flag, which then skips the serial-number attempt and goes on as text.
  Value as_value;
  if (const auto* i = std::get_if<int64_t>(&v)) as_value = *i;
  if (const auto* d = std::get_if<double>(&v)) as_value = *d;
  if (const auto* t = text_of(v)) as_value = *t;
  if (!as_value.is_none())
    if (auto day = db::excel_serial_date(as_value)) return day;
  std::string s = text::strip(value_text(v));
  if (s.empty()) return std::nullopt;
  // Slashed dates are read month first: "03/04/2024" is 2024-03-04.
  if (auto day = calc::parse_date_as(s, {"%Y-%m-%d", "%m/%d/%Y", "%m/%d/%y", "%Y/%m/%d", "%d-%b-%Y"})) return day;
  // Text that fits no pattern is returned trimmed rather than dropped, so a caller can't count on
  // getting a real date.
  return s;
}

int64_t _store(db::Connection& conn, std::string_view table, const Map& data) {
  return db::insert(conn, table, data, false);
}

// Meant for the value view: a formula gives nothing, and text isn't parsed, unlike in num. A flag
// counts as 1 or 0.
std::optional<double> cached(const CellValue& v) {
  if (std::holds_alternative<Formula>(v)) return std::nullopt;
  return number_of(v);
}

}  // namespace kr::importer
