// Libraries that only some features use, opened the first time one of them
// is needed instead of at every start: each library the program links costs
// every start its loading time and resident memory. Never closed.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"

namespace kr::platform {

// The library, or a function of it, isn't there; the message says which and
// what needed it.
class LibraryMissing : public Error {
 public:
  using Error::Error;
};

class Library {
 public:
  // `soname`: the library's stable name ("libzip.so.4"); `feature`: what
  // needs it, for the message ("zip archives").
  Library(const char* soname, const char* feature);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of `name`, the library opened on the first call. Throws
  // LibraryMissing when it can't be opened or has no such name.
  void* symbol(const char* name) const;

 private:
  const char* soname_;
  const char* feature_;
  mutable std::once_flag opened_;
  mutable void* handle_ = nullptr;
  mutable std::string why_;
};

// The entry point `entry` of one of the program's own modules (`file`,
// beside the program or in ../lib/kestrum), the module loaded and never
// unloaded; null, with `why` saying what went wrong, when it can't be.
void* module_entry(const char* file, const char* entry, std::string& why);

// Where one of the program's own files that sit with its modules is (`file`
// beside the program, else in ../lib/kestrum), or nothing when it is in
// neither place.
std::optional<std::filesystem::path> module_file(const char* file);

// The libraries some features open on first use.
const Library& libzip();         // zip archives: workbooks, downloads
const Library& libxml2();        // reading workbooks
const Library& libxlsxwriter();  // writing workbooks

}  // namespace kr::platform

// The function `fn` of the library `lib` (an expression a lambda without
// captures can evaluate, such as a call), typed as its header declares it
// and looked up once per place of use: KR_LIBRARY_FUNCTION(libzip(), zip_open)(...).
#define KR_LIBRARY_FUNCTION(lib, fn)                                                           \
  ([]() -> decltype(&fn) {                                                                     \
    static const auto found = reinterpret_cast<decltype(&fn)>((lib).symbol(#fn)); /* NOLINT */ \
    return found;                                                                              \
  }())
