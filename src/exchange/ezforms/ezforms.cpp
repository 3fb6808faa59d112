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

std::string option_key(std::string_view option_id) { return std::string(forms::EZ_OPTION) + std::string(option_id); }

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
