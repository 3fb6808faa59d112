// The file-system steps the store's writes share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kr::files::internal {

namespace fs = std::filesystem;

// Creates `dir` and every missing folder above it, each the owner's only
// (0700); a folder already there is no error. Errors throw
// std::filesystem::filesystem_error.
void make_folders(const fs::path& dir);

// Writes `bytes` to `target` whole: into a temporary file of its own in the
// same folder ("<target>.<random>.part", or ".<name>.<random>.part" when
// `hidden_temp`), synced, then renamed over `target` in one step. The file
// is the owner's only (0600). On failure the temporary is removed, `target`
// is untouched and std::system_error is thrown.
void write_whole(const fs::path& target, std::string_view bytes, bool hidden_temp = false);

// The whole content of a file (std::system_error when it can't be read).
std::string read_whole(const fs::path& path);

// The containment test on real paths: `path` equals `root` or lies below it
// ("COAs2" is not below "COAs").
bool within(const fs::path& path, const fs::path& root);

// The real path of `p` (made absolute): every link on the way resolved,
// dangling ones too, "." and ".." folded, no trailing separator.
fs::path real(const fs::path& p);

}  // namespace kr::files::internal
