// What tests change of text recognition: where the shipped folder is, and
// the time limit of one helper run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace kr::coa::internal {

// Replaces the shipped folder for the helper's look-up (nothing: the
// program's own again).
void set_shipped_dir(std::optional<std::filesystem::path> dir);
void set_ocr_timeout(std::chrono::milliseconds limit);

}  // namespace kr::coa::internal
