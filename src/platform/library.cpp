/*
 * Loads shared libraries at run time and looks up functions in them by name. A Library opens its
 * file on the first symbol request and throws LibraryMissing on failure. Modules are instead
 * searched for near the running program on each call, and failure comes back as a null or empty
 * result.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace kr::platform {

Library::Library(const char* soname, const char* feature) : soname_(soname), feature_(feature) {}

void* Library::symbol(const char* name) const {
  // A failed load counts as done too: it isn't tried again, and later calls throw with the same
  // stored reason.
  std::call_once(opened_, [this] {
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* e = ::dlerror();
      why_ = e ? e : "not found";
    }
  });
  if (!handle_)
    throw LibraryMissing(std::string(soname_) + ", which " + feature_ + " need, couldn't be loaded: " + why_);
  void* found = ::dlsym(handle_, name);
  if (!found) throw LibraryMissing(std::string(soname_) + ", which " + feature_ + " need, has no " + name);
  return found;
}

namespace {

// The places a module file may be, in the order they are tried.
std::vector<std::filesystem::path> module_places(const char* file) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // For a program at /opt/app/bin/x this gives /opt/app/bin first, then a folder under
  // /opt/app/lib.
  return {exe.parent_path() / file, exe.parent_path().parent_path() / "lib" / "kestrum" / file};
}

}  // namespace

// Judge success by the returned pointer, not by `why`, which may still hold the message of an
// earlier place that failed.
void* module_entry(const char* file, const char* entry, std::string& why) {
  std::error_code ec;
  why.clear();
  for (const auto& path : module_places(file)) {
    if (!std::filesystem::exists(path, ec)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      why = e ? e : path.string() + " could not be loaded";
      continue;
    }
    // The handle stays open because closing it could unload the code the returned pointer refers
    // to.
    if (void* found = ::dlsym(handle, entry)) return found;
    why = path.string() + " has no entry point";
  }
  if (why.empty()) why = std::string(file) + " not found";
  return nullptr;
}

std::optional<std::filesystem::path> module_file(const char* file) {
  std::error_code ec;
  for (const auto& path : module_places(file))
    if (std::filesystem::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

const Library& libzip() {
  static const Library lib("libzip.so.4", "zip archives");
  return lib;
}

const Library& libxml2() {
  static const Library lib("libxml2.so.2", "workbooks being read");
  return lib;
}

const Library& libxlsxwriter() {
  static const Library lib("libxlsxwriter.so.4", "workbooks being written");
  return lib;
}

}  // namespace kr::platform
