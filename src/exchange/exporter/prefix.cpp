/*
 * Reads the stored company name and reduces it to ASCII letters, digits and underscores for file
 * names.
 */
#include "exchange/exporter/prefix.h"

#include "db/db.h"
#include "paths/paths.h"

namespace kr::exporter {

std::string company(db::Connection& conn) {
  std::string name = db::get_meta(conn, "company_name").text_or_empty();
  return name.empty() ? std::string(paths::APP_NAME) : name;
}

std::string file_prefix(db::Connection& conn) {
  const std::string name = company(conn);
  std::string out;
  bool gap = false;
  for (const char ch : name) {
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (keep) {
      // An underscore is written only once a kept character follows, so "Blue & Co." gives
      // "Blue_Co" with nothing at the end.
      if (gap && !out.empty()) out += '_';
      out += ch;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? std::string(paths::APP_NAME) : out;
}

}  // namespace kr::exporter
