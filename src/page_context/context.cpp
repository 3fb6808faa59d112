/*
 * Works out small values for pages: the RUO line from the slip settings, the initials of a name,
 * and whether the workbook tools are on.
 */
#include "page_context/context.h"

#include <cstdlib>

#include "calc/customers/ruo.h"
#include "core/text.h"
#include "db/db.h"
#include "slips/slips.h"

namespace kr::page_context {

std::optional<std::string> _ruo_line(db::Connection& c) {
  const Map slip = slips::load(c);
  if (!slip.get("show_ruo").truthy()) return std::nullopt;
  std::string line = text::strip(slip.get("ruo_text").str());
  if (line.empty()) return std::nullopt;
  std::string terms = calc::ruo_terms_url(c);
  if (!terms.empty()) line += " Terms: " + terms;
  return line;
}

std::string _initials(const Value& name) {
  std::string s = name.is_none() ? "" : name.str();
  // Hyphens split like spaces: "Mary-Jane Smith" gives "MJS", while a single word gives its first
  // three letters, "Acme" as "ACM".
  auto words = text::split(text::replace(s, "-", " "));
  if (words.empty()) return "KR";
  if (words.size() == 1) return text::upper(text::cut(words[0], 3));
  std::string out;
  for (size_t i = 0; i < words.size() && i < 3; ++i) out += text::cut(words[i], 1);
  return text::upper(out);
}

bool _workbook_tools(db::Connection& c) {
  const char* env = std::getenv("KR_WORKBOOK_IMPORT");
  // Only the exact value 1 switches them on here; another value doesn't switch them off, as the
  // imported_from mark in the database still counts.
  if (env && std::string(env) == "1") return true;
  return db::get_meta(c, "imported_from").truthy();
}

}  // namespace kr::page_context
