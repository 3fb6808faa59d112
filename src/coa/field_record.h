// The COA field record: what the field parser proposes from a certificate's
// text, one entry per field key, each with its confidence and the evidence it
// was read from. Entries keep the order in which their keys were first set.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kr::coa {

// A proposed value: text, or a number.
using FieldValue = std::variant<std::string, double>;

struct FieldEntry {
  FieldValue value;
  double confidence = 0;  // 0 to 1
  std::string evidence;
};

class FieldRecord {
 public:
  // The parser's proposal writer: an absent value or the empty text is
  // ignored; otherwise the entry is set exactly as given when the key has no
  // entry yet or `conf` is strictly greater than the entry's (so among equal
  // confidences the first proposal stays).
  void put(std::string_view name, const std::optional<FieldValue>& value, double conf, std::string evidence);

  // Adds the entry, or replaces the one already under `name` in place.
  void set(std::string_view name, FieldEntry entry);

  // Removes the entry under `name`, if any; setting it again puts it last.
  void erase(std::string_view name);

  bool has(std::string_view name) const { return find(name) != nullptr; }
  const FieldEntry* find(std::string_view name) const;
  FieldEntry* find(std::string_view name);
  // The value under `name` as text: a text as it is, a number in its
  // shortest round-trip form (num::repr: 5.0, 0.25); "" when there is none.
  std::string text(std::string_view name) const;

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // {"key": {"value": ..., "confidence": ..., "evidence": ...}, ...}
  nlohmann::ordered_json to_json() const;

 private:
  std::vector<std::pair<std::string, FieldEntry>> entries_;
};

}  // namespace kr::coa
