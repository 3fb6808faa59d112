// Replacement requests: a request names earlier orders by their invoice
// numbers, however the buyer typed them, and coming in notes itself on
// each order it names.
#include <algorithm>
#include <map>

#include "core/clock.h"
#include "core/text.h"
#include "exchange/jotform/jotform.h"

namespace kr::jotform {

namespace {

// Each maximal run of decimal digits (of any script), as ASCII digits.
std::vector<std::string> digit_runs(std::string_view s) {
  // "INV-12/0034" gives "12" and "0034": leading zeros stay, and anything that isn't a digit ends
  // a run.
  std::vector<std::string> runs;
  std::string run;
  for (size_t i = 0; i < s.size();) {
    const int d = text::digit_value(text::next_cp(s, i));
    if (d >= 0) {
      run += static_cast<char>('0' + d);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      // A moved-from string has no promised content, so it is cleared before the next run is
      // built.
      run.clear();
    }
  }
  // A run that reaches the end of the text has no character after it to close it.
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// Digits as a number is written: no leading zeros ("0" for zero). Compared
// as text, an invoice's number has no length limit.
std::string as_number(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

// The numbers come out ascending and without repeats: "0042, 42 and 7" gives 7 and 42. Runs longer
// than seven characters, leading zeros included, are ignored, which also keeps stoll within range.
std::set<int64_t> _numbers(std::string_view text) {
  std::set<int64_t> out;
  for (const auto& run : digit_runs(text))
    if (run.size() <= 7) out.insert(std::stoll(run));
  return out;
}

std::vector<std::string> _replacement_orders(db::Connection& conn, const forms::Submission& s) {
  const std::set<int64_t> numbers = _numbers(s.order_ref);
  std::vector<std::string> found;
  if (numbers.empty()) return found;
  std::map<std::string, int64_t> wanted;
  // to_string writes no leading zeros, the same form as_number gives, so the two can be compared
  // as text.
  for (int64_t n : numbers) wanted[std::to_string(n)] = n;
  struct Candidate {
    std::string order_id, email;
    std::optional<std::string> name;
  };
  std::map<int64_t, std::vector<Candidate>> by_number;
  // Submissions whose order is gone fall out through the join, while orders without a customer
  // stay, with a blank email and no name. Requests never match each other, as _replacement stores
  // them with a blank invoice.
  for (const auto& r :
       conn.execute("SELECT j.invoice, j.order_id, LOWER(COALESCE(c.email, '')) AS email, LOWER(c.name) AS name "
                    "FROM jotform_submissions j JOIN orders o ON o.order_id = j.order_id LEFT JOIN customers c ON "
                    "c.customer_id = o.customer_id WHERE j.invoice <> ''")
           .fetchall()) {
    const auto runs = digit_runs(r["invoice"].text_or_empty());
    if (runs.empty()) continue;
    // The last run is taken as the invoice's number: "INV-2024-0042" is matched as 42, not 2024.
    auto n = wanted.find(as_number(runs.back()));
    if (n == wanted.end()) continue;
    const Value name = r["name"];
    by_number[n->second].push_back(Candidate{r["order_id"].text_or_empty(), r["email"].text_or_empty(),
                                             name.is_none() ? std::nullopt : std::optional<std::string>(name.str())});
  }
  const std::string email = text::lower(s.email), name = text::lower(s.name);
  for (auto& [n, candidates] : by_number) {
    // A number held by one order needs no further match. When several share it, only those with
    // the buyer's email or name stay, and the number counts only if exactly one is left. Blank
    // details match nothing.
    if (candidates.size() > 1) {
      std::erase_if(candidates, [&](const Candidate& c) {
        return !((!email.empty() && c.email == email) || (!name.empty() && c.name && *c.name == name));
      });
    }
    if (candidates.size() == 1 && std::find(found.begin(), found.end(), candidates[0].order_id) == found.end())
      found.push_back(candidates[0].order_id);
  }
  return found;
}

// Notes the request on every order it names, then records the submission whether or not any order
// was found.
void _replacement(db::Connection& conn, const forms::ExportForm& f, const forms::Submission& s, forms::Counts& got) {
  const auto orders = _replacement_orders(conn, s);
  // Builds a line such as "Replacement requested 2024-05-01 on JotForm: 3 to replace. Arrived
  // broken", leaving out the parts that are blank.
  std::string line = "Replacement requested " + s.date + " on JotForm";
  if (!s.qty.empty()) line += ": " + s.qty + " to replace";
  if (!s.note.empty()) line += ". " + s.note;
  for (const auto& oid : orders) {
    const std::string old =
        conn.execute("SELECT notes FROM orders WHERE order_id = ?", {Value(oid)}).scalar().text_or_empty();
    const std::string notes = text::strip(old.empty() ? line : old + "\n" + line);
    conn.execute("UPDATE orders SET notes = ? WHERE order_id = ?", {Value(notes), Value(oid)});
  }
  // The row has room for one order, so it takes the one with the lowest invoice number, or null
  // when none was found.
  conn.execute(
      "INSERT INTO jotform_submissions (submission_id, form_id, form_title, kind, order_id, invoice, imported_at) "
      "VALUES (?, ?, ?, 'replacement', ?, '', ?)",
      {Value(s.sid), Value(f.form_id), Value(f.title), orders.empty() ? Value() : Value(orders.front()),
       Value(clock::now_iso())});
  ++got.replacements;
}

}  // namespace kr::jotform
