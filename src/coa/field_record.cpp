/*
 * Holds the entries in a vector and finds keys by a linear scan, so iteration and to_json follow
 * the order of insertion. put and set both look for the key before adding, which keeps it single;
 * put weighs confidences, while set replaces outright. Pointers from find lead into the vector, so
 * adding or erasing an entry can invalidate them.
 */
#include "coa/field_record.h"

#include <algorithm>

#include "core/num.h"

namespace kr::coa {

std::string FieldRecord::text(std::string_view name) const {
  const FieldEntry* e = find(name);
  if (!e) return "";
  if (const auto* t = std::get_if<std::string>(&e->value)) return *t;
  return num::repr(std::get<double>(e->value));
}

void FieldRecord::put(std::string_view name, const std::optional<FieldValue>& value, double conf,
                      std::string evidence) {
  if (!value) return;
  // Only an empty text is dropped here; the number 0 is a value and goes on.
  if (const auto* s = std::get_if<std::string>(&*value); s && s->empty()) return;
  if (FieldEntry* old = find(name)) {
    // A NaN confidence fails this comparison too, so it never replaces an entry.
    if (!(conf > old->confidence)) return;
    *old = FieldEntry{*value, conf, std::move(evidence)};
    return;
  }
  entries_.emplace_back(std::string(name), FieldEntry{*value, conf, std::move(evidence)});
}

void FieldRecord::set(std::string_view name, FieldEntry entry) {
  if (FieldEntry* old = find(name)) {
    *old = std::move(entry);
    return;
  }
  entries_.emplace_back(std::string(name), std::move(entry));
}

void FieldRecord::erase(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

const FieldEntry* FieldRecord::find(std::string_view name) const {
  for (const auto& [key, entry] : entries_)
    if (key == name) return &entry;
  return nullptr;
}

FieldEntry* FieldRecord::find(std::string_view name) {
  // Casting const away is sound because this overload runs only on a non-const record.
  return const_cast<FieldEntry*>(static_cast<const FieldRecord*>(this)->find(name));
}

nlohmann::ordered_json FieldRecord::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : entries_) {
    nlohmann::ordered_json value;
    if (const auto* s = std::get_if<std::string>(&entry.value))
      value = *s;
    else
      value = std::get<double>(entry.value);
    out[key] = {{"value", value}, {"confidence", entry.confidence}, {"evidence", entry.evidence}};
  }
  return out;
}

}  // namespace kr::coa
