// Stamping custom COAs as sent.
#include "custom_coa/sent.h"

#include "core/clock.h"
#include "core/text.h"

namespace kr::custom_coa {

void mark_sent(db::Connection& conn, const std::vector<int64_t>& ids, const std::vector<std::string>& addresses) {
  const std::string to = text::cut(text::join(addresses, ", "), SENT_TO_MAX);
  // Each record gets the moment it was stamped.
  for (const int64_t id : ids)
    conn.execute("UPDATE custom_coa_files SET sent_at = ?, sent_to = ? WHERE id = ?",
                 {Value(clock::now_iso()), Value(to), Value(id)});
}

}  // namespace kr::custom_coa
