// Libraries opened the first time a feature needs them.
#include "platform/library.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

namespace platform = kr::platform;

namespace {

// Looks functions up by name in libraries opened on demand, and checks both the refusals and real
// calls. A refused lookup comes back as the exception's text and a successful one as an empty
// string, so a name found by mistake fails the searches for words in the message.
std::string message_of(const platform::Library& lib, const char* name) {
  try {
    lib.symbol(name);
  } catch (const platform::LibraryMissing& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Library, MissingLibraryOrNameSaysWhatAndForWhat) {
  // Built outside any try block: naming an absent library must not throw, only asking it for a
  // symbol.
  const platform::Library absent("libkestrum-nothing.so.9", "the test feature");
  std::string m = message_of(absent, "anything");
  EXPECT_NE(m.find("libkestrum-nothing.so.9"), std::string::npos) << m;
  EXPECT_NE(m.find("the test feature"), std::string::npos) << m;
  // Asked again, it says the same rather than passing.
  EXPECT_EQ(message_of(absent, "anything"), m);

  m = message_of(platform::libzip(), "zip_no_such_function");
  EXPECT_NE(m.find("zip_no_such_function"), std::string::npos) << m;
  EXPECT_NE(m.find("libzip.so.4"), std::string::npos) << m;
}

TEST(Library, FunctionsOfTheOpenedLibraryAreCalledAsDeclared) {
  const char* version = KR_LIBRARY_FUNCTION(platform::libzip(), zip_libzip_version)();
  ASSERT_NE(version, nullptr);
  // Only the start of the version is compared, so header and loaded library may differ in their
  // later digits.
  EXPECT_EQ(std::string(version).substr(0, 2), std::string(LIBZIP_VERSION).substr(0, 2));
  zip_error_t e;
  // This call gives e its first value, so it must precede the read and the release below.
  KR_LIBRARY_FUNCTION(platform::libzip(), zip_error_init_with_code)(&e, ZIP_ER_NOENT);
  EXPECT_EQ(KR_LIBRARY_FUNCTION(platform::libzip(), zip_error_code_zip)(&e), ZIP_ER_NOENT);
  KR_LIBRARY_FUNCTION(platform::libzip(), zip_error_fini)(&e);
}
