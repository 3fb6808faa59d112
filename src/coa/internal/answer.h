// The answer files the reading helpers write their results into.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kr::coa::internal {

// A new empty file, this user's only, closed at once: its path. `what`
// names the answer in the message ("OCR") when none can be made, which
// throws coa::Error.
std::string make_answer_file(const std::string& what);

// The helper's answer, or an empty object when it is gone, empty, not
// UTF-8 or not JSON.
nlohmann::ordered_json read_answer(const std::string& file);

}  // namespace kr::coa::internal
