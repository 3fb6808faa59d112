#include "platform/library.h"

#include <dlfcn.h>

namespace kr::platform {

Library::Library(const char* soname, const char* feature) : soname_(soname), feature_(feature) {}

void* Library::symbol(const char* name) const {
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
