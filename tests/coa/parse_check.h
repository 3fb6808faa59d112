// What the parser tests share: a record as JSON text, the record of a text
// with the reader's extractors finding nothing, and tables of cases each
// giving a text and the entries expected from it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coa/parse.h"
#include "core/json.h"

namespace kr::coatest {

inline std::string dump(const coa::FieldRecord& r) { return json::dumps(r.to_json(), {.ensure_ascii = false}); }

struct Entry {
  const char* key;
  nlohmann::ordered_json value;
  double confidence;
  std::string evidence;
};

// The record of `text` with the reader's extractors finding nothing, as
// the Parts' own examples assume.
inline std::string bare(const std::string& text) { return dump(coa::parse(text, coa::ParseServices::none())); }

inline std::string record(const std::vector<Entry>& entries) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& e : entries) j[e.key] = {{"value", e.value}, {"confidence", e.confidence}, {"evidence", e.evidence}};
  return json::dumps(j, {.ensure_ascii = false});
}

// Only the entries of `keys`, in the record's order.
inline std::string bare_keys(const std::string& text, const std::vector<std::string>& keys) {
  const coa::FieldRecord all = coa::parse(text, coa::ParseServices::none());
  coa::FieldRecord some;
  for (const auto& [key, entry] : all)
    for (const auto& k : keys)
      if (k == key) some.set(key, entry);
  return dump(some);
}

struct Case {
  const char* name;
  std::string text;
  std::vector<Entry> want;
};

// Whole records.
inline void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(bare(c.text), record(c.want)) << c.name << "\n" << c.text;
}

// The entries of `keys` only.
inline void check_keys(const std::vector<std::string>& keys, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(bare_keys(c.text, keys), record(c.want)) << c.name << "\n" << c.text;
}

}  // namespace kr::coatest
