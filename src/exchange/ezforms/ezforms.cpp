#include "exchange/ezforms/ezforms.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "exchange/forms/lines.h"
#include "exchange/forms/picks.h"

namespace kr::ezforms {

namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>>& KINDS() {
  static const std::vector<std::pair<std::string, std::string>> kinds{
      {"shelf", "Stock on the shelf"},
      {"batch", "A batch on hand (a flash buy, leftovers)"},
      {"presale", "A pre-sale or group buy (not here yet)"},
  };
  return kinds;
}

std::string bare_id(std::optional<std::string_view> form_id) {
  if (!form_id) return {};
  if (text::starts_with(*form_id, "ez:")) return std::string(form_id->substr(3));
  return std::string(*form_id);
}

std::string option_key(std::string_view option_id) { return std::string(forms::EZ_OPTION) + std::string(option_id); }

std::map<std::string, std::string> form_kinds(db::Connection& conn) {
  std::map<std::string, std::string> out;
  for (const auto& r : conn.execute("SELECT form_id, kind FROM ezformz_forms").fetchall())
    out[r[0].text_or_empty()] = r[1].text_or_empty();
  return out;
}

bool remember_kind(db::Connection& conn, std::string_view form_id, std::string_view title,
                   std::optional<std::string_view> kind) {
  bool known_kind = false;
  for (const auto& [k, label] : KINDS()) known_kind = known_kind || (kind && *kind == k);
  if (!known_kind) return false;
  const std::string bare = bare_id(form_id);
  const Value watched = conn.execute("SELECT watched FROM ezformz_forms WHERE form_id = ?", {Value(bare)}).scalar();
  conn.execute("INSERT OR REPLACE INTO ezformz_forms (form_id, title, kind, watched, seen_at) VALUES (?, ?, ?, ?, ?)",
               {Value(bare), Value(std::string(title)), Value(std::string(*kind)),
                watched.is_none() ? Value(int64_t{1}) : watched, Value(clock::now_iso())});
  return true;
}

std::map<std::string, std::string> new_names(const std::vector<forms::ExportForm>& forms,
                                             const std::vector<std::string>& keys,
                                             const std::map<std::string, std::string>& labels) {
  std::map<std::string, const forms::CatalogRow*> rows;
  for (const auto& f : forms)
    if (f.catalog)
      for (const auto& r : *f.catalog) rows[r.key] = &r;
  // Per EZFormz product (by its name), how many of the keys are not 10 Packs.
  std::map<std::string, int> singles;
  for (const auto& k : keys)
    if (auto it = rows.find(k); it != rows.end() && !forms::TEN_PACK().contains(it->second->label))
      ++singles[it->second->product_name];
  std::map<std::string, std::string> out;
  for (const auto& k : keys) {
    auto it = rows.find(k);
    if (it != rows.end() && !it->second->product_name.empty() && singles[it->second->product_name] == 1) {
      out[k] = it->second->product_name;
      continue;
    }
    auto l = labels.find(k);
    out[k] = l == labels.end() ? std::string() : l->second;
  }
  return out;
}

std::vector<forms::ExportForm> read_export(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    throw forms::ExportError("That file couldn't be read (" + why + ").");
  }
  if (size > MAX_BYTES) throw forms::ExportError("That file is too large to be an EZFormz export.");
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string_view body(bytes.data(), static_cast<size_t>(in.gcount()));
  if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!json::parse(body)) throw forms::ExportError("That isn't a JotForm export (.zip) or an EZFormz export (.json).");
  // Reading the forms and orders of the file is the EZFormz data reader's
  // work; until it is here every JSON file is one this program can't use.
  throw forms::ExportError("That isn't an EZFormz export: it has no forms and orders.");
}

}  // namespace kr::ezforms
