/*
 * Reads credit balances and refunds, finds customers with a name like a typed one, and composes
 * product names. The name search is the longest path: similar_customers normalises both names,
 * drops hopeless pairs with the cheap _ratio_bound, scores the others with sequence_ratio, and
 * loads full rows just for those that pass. sequence_ratio gets its count of matching characters
 * from Matcher, which repeatedly takes the longest common run and searches what lies on either
 * side of it.
 */
#include "calc/customers/customers.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/num.h"
#include "core/text.h"

namespace kr::calc {

double credit_balance(db::Connection& conn, const Value& customer_id) {
  if (customer_id.is_none() || !customer_id.truthy()) return 0.0;
  Value sum = conn.execute("SELECT SUM(amount) FROM store_credit WHERE customer_id = ?", {customer_id}).scalar();
  double total = sum.is_number() ? sum.as_real() : 0.0;
  // Rounding removes floating-point residue: 0.1 + 0.2 sums to 0.30000000000000004 and is returned
  // as 0.3.
  return num::round(total, 2);
}

std::vector<Map> refunds_for(db::Connection& conn, const Value& order_id) {
  std::vector<Map> out;
  for (const db::Row& r :
       conn.execute("SELECT * FROM refunds WHERE order_id = ? ORDER BY COALESCE(date,''), id", {order_id}).fetchall())
    out.push_back(r.to_map());
  // Runs one more query per refund. A refund without returned items still gets an empty `items`
  // list, so the key is there to read.
  for (Map& refund : out) {
    List items;
    for (const db::Row& it :
         conn.execute("SELECT ri.*, ol.sku, p.product_name, ol.lot_id AS sold_lot FROM returned_items ri "
                      "JOIN order_lines ol ON ol.id = ri.order_line_id LEFT JOIN products p ON p.sku = ol.sku "
                      "WHERE ri.refund_id = ? ORDER BY ri.id",
                      {refund.get("id")})
             .fetchall())
      items.push_back(it.to_value());
    refund.set("items", Value(std::move(items)));
  }
  return out;
}

namespace {

// Holds views, not copies, so both texts must outlive it. The index over `b` is built once and
// reused for each subrange that matched() searches.
struct Matcher {
  std::u32string_view a, b;
  // Where each character of b occurs, ascending; popular characters of a
  // long b are left out so they cannot start a run.
  std::unordered_map<char32_t, std::vector<size_t>> b2j;

  Matcher(std::u32string_view a_, std::u32string_view b_) : a(a_), b(b_) {
    for (size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
    if (b.size() >= 200) {
      // At 200 characters the limit is 3, so a character occurring four times or more is dropped;
      // at 199 nothing is.
      size_t ntest = b.size() / 100 + 1;
      for (auto it = b2j.begin(); it != b2j.end();) {
        if (it->second.size() > ntest)
          it = b2j.erase(it);
        else
          ++it;
      }
    }
  }

  struct Match {
    size_t i, j, size;
  };

  // Finds the longest common run inside the half-open ranges [alo, ahi) and [blo, bhi). While a[i]
  // is handled, `j2len` holds the lengths of the runs ending at a[i-1], keyed by their end in `b`,
  // so a match at j extends the run stored for j - 1. For "abc" in "xabc" the lengths grow 1, 2, 3
  // and the start works out as 0 in `a` and 1 in `b`.
  Match longest(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    size_t besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<size_t, size_t> j2len, next;
    for (size_t i = alo; i < ahi; ++i) {
      next.clear();
      auto found = b2j.find(a[i]);
      if (found != b2j.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          // Positions are ascending, so nothing after this one can lie in the range.
          if (j >= bhi) break;
          size_t prev = 0;
          // j is unsigned, so j - 1 would wrap round at 0.
          if (j > 0) {
            auto p = j2len.find(j - 1);
            if (p != j2len.end()) prev = p->second;
          }
          size_t k = next[j] = prev + 1;
          // The strict comparison keeps the earliest run among equally long ones, which decides
          // how matched() splits the texts.
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
      }
      // Makes this row the previous one. It is swapped even when a[i] was not found: the empty row
      // then breaks every run.
      std::swap(j2len, next);
    }
    // Widen over equal characters at both ends, popular ones included.
    while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b[bestj + bestsize]) ++bestsize;
    return {besti, bestj, bestsize};
  }

  // Adds up the runs with a list of pending ranges instead of recursion, so long texts do not
  // deepen the call stack. The order in which ranges are taken does not change the total.
  size_t matched() const {
    size_t total = 0;
    struct Range {
      size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> todo{{0, a.size(), 0, b.size()}};
    while (!todo.empty()) {
      Range r = todo.back();
      todo.pop_back();
      Match m = longest(r.alo, r.ahi, r.blo, r.bhi);
      if (m.size == 0) continue;
      total += m.size;
      // A side is searched only if both texts have characters left there; otherwise nothing could
      // match.
      if (r.alo < m.i && r.blo < m.j) todo.push_back({r.alo, m.i, r.blo, m.j});
      if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) todo.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
    }
    return total;
  }
};

}  // namespace

// "abxcd" against "abcd" matches "ab", then "cd": 2 * 4 / 9 = 0.889. Two empty texts count as
// equal, which also avoids dividing by zero.
double sequence_ratio(std::u32string_view a, std::u32string_view b) {
  size_t len = a.size() + b.size();
  if (len == 0) return 1.0;
  return 2.0 * static_cast<double>(Matcher(a, b).matched()) / static_cast<double>(len);
}

double _ratio_bound(std::u32string_view a, std::u32string_view b) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  // No more characters can match than the two texts have in common,
  // counted with repeats (and so never more than the shorter one holds).
  std::map<char32_t, long> have;
  // Plain characters are counted in an array, sparing the map lookups, since this runs for nearly
  // every stored name.
  std::array<long, 128> ascii{};
  for (char32_t ch : b) {
    if (ch < 128)
      ++ascii[ch];
    else
      ++have[ch];
  }
  size_t common = 0;
  for (char32_t ch : a) {
    // Each character of `b` can be used up once. For "anna" against "ann" the second "a" finds
    // none left, so 3 are common and the bound is 6 / 7 = 0.857.
    long& left = ch < 128 ? ascii[ch] : have[ch];
    if (left > 0) {
      --left;
      ++common;
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(total);
}

std::vector<SimilarCustomer> similar_customers(db::Connection& conn, const Value& name, double threshold) {
  std::vector<SimilarCustomer> out;
  if (name.is_none()) return out;
  std::string typed = text::lower(text::strip(name.str()));
  if (typed.empty()) return out;
  std::u32string typed32 = text::to_u32(typed);

  // Just the score and the id, so that v_customer is read for the passing customers alone.
  struct Kept {
    double score;
    Value id;
  };
  std::vector<Kept> kept;
  for (const db::Row& r : conn.execute("SELECT customer_id, name FROM customers").fetchall()) {
    const Value& stored_v = r[1];
    if (stored_v.is_none()) continue;
    std::string stored = text::lower(text::strip(stored_v.str()));
    if (stored.empty()) continue;
    double score;
    if (stored == typed) {
      score = 1.0;
    } else {
      const bool contains = stored.find(typed) != std::string::npos || typed.find(stored) != std::string::npos;
      std::u32string stored32 = text::to_u32(stored);
      // The full comparison only where the ratio could reach the threshold
      // or the containment rule decides.
      if (!contains && _ratio_bound(typed32, stored32) < threshold) continue;
      score = sequence_ratio(typed32, stored32);
      // "ann" against "joanna smith" has a ratio of 6 / 15 = 0.4 and is lifted to 0.9. A caller's
      // threshold above 0.9 can still turn it away.
      if (contains) score = std::max(score, 0.9);
    }
    if (score >= threshold) kept.push_back({score, r[0]});
  }
  // A stable sort is needed to keep equal scores in the order read.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.score > y.score; });
  for (const Kept& k : kept) {
    auto row = conn.execute("SELECT * FROM v_customer WHERE customer_id = ?", {k.id}).fetchone();
    // A customer without a v_customer row is left out.
    if (row) out.push_back({k.score, std::move(*row)});
  }
  return out;
}

std::optional<std::string> auto_product_name(const Value& compound, const Value& strength) {
  std::string tidy;
  if (!compound.is_none()) {
    // Joining the pieces with single spaces leaves `tidy` empty for a compound of white space
    // only, which the check below turns into no name.
    for (const std::string& piece : text::split(compound.str())) {
      if (!tidy.empty()) tidy += ' ';
      tidy += piece;
    }
  }
  if (tidy.empty()) return std::nullopt;
  std::optional<double> mg;
  if (strength.is_number()) {
    mg = strength.as_real();
  } else if (strength.is_string()) {
    // Text that does not parse leaves `mg` unset, so the name falls back to the compound alone.
    mg = num::parse_number(strength.str());
  }
  if (mg && *mg != 0.0) return tidy + " " + num::general(*mg) + " mg";
  return tidy;
}

}  // namespace kr::calc
