/*
 * Ranks the lots a certificate may belong to by comparing normalised strings and adding up points.
 * suggest_lots reduces the certificate's lot number, the filename and the COA number to norm form,
 * scores each v_lot row against them, and collects a reason with every award. Rows without points
 * are dropped, and the rest are sorted and cut to six. norm_scan builds on norm, and same_lot
 * applies both forms to a single pair, so all comparisons rest on the same folding.
 */
#include "coa/lot_match.h"

#include <algorithm>

#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"

namespace kr::coa {
namespace {

struct Scored {
  double score = 0;
  db::Row row;
  std::vector<std::string> why;
};

}  // namespace

std::string norm(std::string_view s) {
  std::string out;
  for (char c : text::lower(s))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Folding runs after norm, so only lower-case letters need cases: "LOT-B1O" becomes "lotb1o", then
// "10t810".
std::string norm_scan(std::string_view s) {
  std::string out = norm(s);
  for (char& c : out) {
    switch (c) {
      case 'o':
        c = '0';
        break;
      case 'i':
      case 'l':
        c = '1';
        break;
      case 's':
        c = '5';
        break;
      case 'z':
        c = '2';
        break;
      case 'b':
        c = '8';
        break;
      case 'g':
        c = '9';
        break;
      default:
        break;
    }
  }
  return out;
}

bool same_lot(std::string_view a, std::string_view b) {
  // Two blank lot numbers would otherwise count as the same lot, since both normalise to "".
  if (a.empty() || b.empty()) return false;
  return norm(a) == norm(b) || norm_scan(a) == norm_scan(b);
}

std::vector<LotMatch> suggest_lots(db::Connection& conn, const FieldRecord& parsed_fields, std::string_view filename) {
  const std::string lot_number = parsed_fields.text("cdmo_lot_number");
  // norm also drops the joining spaces, so the three texts become one unbroken string to search.
  const std::string hay = norm(lot_number + " " + std::string(filename) + " " + parsed_fields.text("coa_number"));
  const std::string ln = norm(lot_number);
  const std::string ln_scan = norm_scan(lot_number);
  const std::string prefix = ln.substr(0, 4);
  const std::string fn = norm(filename);
  auto inside = [](const std::string& part, const std::string& whole) { return whole.find(part) != std::string::npos; };

  std::vector<Scored> kept;
  for (auto& row :
       conn.execute("SELECT lot_id, sku, product_name, cdmo, cdmo_lot_number, status, purity_pct, tested_mg FROM v_lot")
           .fetchall()) {
    Scored s;
    const std::string cdmo_lot = row["cdmo_lot_number"].text_or_empty();
    const std::string cln = norm(cdmo_lot);
    const std::string lid = norm(row["lot_id"].text_or_empty());
    auto add = [&](double points, const char* reason) {
      s.score += points;
      s.why.emplace_back(reason);
    };
    if (!lot_number.empty()) {
      // The empty checks matter because find reports an empty string inside any text. Only the
      // first branch that holds scores, so the strongest evidence comes first.
      if (!cln.empty() && cln == ln)
        add(1.0, "CDMO lot number matches exactly");
      else if (!cln.empty() && norm_scan(cdmo_lot) == ln_scan)
        add(0.9, "CDMO lot number matches (allowing for scanning look-alikes)");
      else if (!cln.empty() && (inside(cln, hay) || (!ln.empty() && inside(ln, cln))))
        add(0.7, "CDMO lot number overlaps");
      else if (!ln.empty() && inside(ln, lid))
        add(0.6, "lot number appears in the lot ID");
      // This adds to the branch above: an exact match always contains its own prefix and totals
      // 1.2.
      if (!prefix.empty() && (inside(prefix, cln) || inside(prefix, lid))) add(0.2, "lot prefix matches");
    }
    if (!filename.empty()) {
      const std::string sku = norm(row["sku"].text_or_empty());
      if (!sku.empty() && inside(sku, fn)) add(0.3, "SKU appears in the filename");
      const std::string name = norm(row["product_name"].text_or_empty()).substr(0, 6);
      if (!name.empty() && inside(name, fn)) add(0.2, "product name appears in the filename");
    }
    if (s.score > 0) {
      s.row = std::move(row);
      kept.push_back(std::move(s));
    }
  }
  // Sorting uses the unrounded sums; rounding happens only on the way out.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<LotMatch> out;
  for (size_t i = 0; i < kept.size() && i < 6; ++i)
    out.push_back({num::round(kept[i].score, 2), kept[i].row.to_map(), std::move(kept[i].why)});
  return out;
}

}  // namespace kr::coa
