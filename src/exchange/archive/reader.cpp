/*
 * Opens a zip through libzip, from a file or from memory, and hands out its members by index as a
 * stream or a whole string. A Reader owns the libzip handle and an EntryStream borrows it, so the
 * Reader must outlive its streams. Both turn libzip's failures into exceptions, and the stream
 * also counts what it has unpacked against the declared size.
 */
#include "exchange/archive/reader.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/library.h"

namespace kr::archive {

namespace fs = std::filesystem;

namespace {

#define KR_ZIP(fn) KR_LIBRARY_FUNCTION(platform::libzip(), fn)

// The end-of-directory record alone takes 22 bytes: anything shorter is no
// archive (libzip would open empty input as an empty archive).
constexpr uint64_t SMALLEST_ZIP = 22;

}  // namespace

// The path is checked before libzip sees it, so that a missing file or a folder is reported as
// such and not as a bad archive.
Reader::Reader(const fs::path& file) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec) throw fs::filesystem_error("can't open the file", file, ec);
  if (fs::is_directory(st))
    throw fs::filesystem_error("can't open the file", file, std::make_error_code(std::errc::is_a_directory));
  if (fs::file_size(file) < SMALLEST_ZIP) throw NotAZip();
  int err = 0;
  za_ = KR_ZIP(zip_open)(file.c_str(), ZIP_RDONLY, &err);
  if (!za_) {
    // Just these two codes mean the file itself couldn't be opened, and errno still holds the
    // cause. Other codes mean the content was no good.
    if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT)
      throw fs::filesystem_error("can't open the file", file, std::error_code(errno, std::generic_category()));
    throw NotAZip();
  }
}

Reader Reader::of_bytes(std::string_view bytes) {
  if (bytes.size() < SMALLEST_ZIP) throw NotAZip();
  zip_error_t zerr;
  KR_ZIP(zip_error_init)(&zerr);
  // The 0 tells libzip not to free the bytes, which stay the caller's.
  zip_source_t* src = KR_ZIP(zip_source_buffer_create)(bytes.data(), bytes.size(), 0, &zerr);
  if (!src) {
    KR_ZIP(zip_error_fini)(&zerr);
    throw std::bad_alloc();
  }
  Reader r;
  r.za_ = KR_ZIP(zip_open_from_source)(src, ZIP_RDONLY, &zerr);
  KR_ZIP(zip_error_fini)(&zerr);
  if (!r.za_) {
    // An opened archive takes over the source; after a failed open it is still ours to free.
    KR_ZIP(zip_source_free)(src);
    throw NotAZip();
  }
  return r;
}

// Closes without writing anything. A moved-from Reader holds null and is skipped.
Reader::~Reader() {
  if (za_) KR_ZIP(zip_discard)(za_);
}

int64_t Reader::count() const { return KR_ZIP(zip_get_num_entries)(za_, 0); }

Member Reader::member(int64_t index) const {
  zip_stat_t st;
  KR_ZIP(zip_stat_init)(&st);
  if (KR_ZIP(zip_stat_index)(za_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    throw ReadError(KR_ZIP(zip_strerror)(za_));
  Member m;
  // libzip flags which fields it filled in. Without a size the member counts as 0 bytes, and
  // EntryStream then refuses its first byte.
  if (st.valid & ZIP_STAT_NAME) m.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) m.size = st.size;
  return m;
}

std::optional<int64_t> Reader::find(const std::string& name) const {
  zip_int64_t i = KR_ZIP(zip_name_locate)(za_, name.c_str(), 0);
  if (i < 0) return std::nullopt;
  return i;
}

// Walks upwards and overwrites, so for the names a, b, a the result is a: 2 and b: 1.
std::unordered_map<std::string, int64_t> Reader::last_of_names() const {
  std::unordered_map<std::string, int64_t> last;
  const int64_t n = count();
  last.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
  for (int64_t i = 0; i < n; ++i) {
    const char* name = KR_ZIP(zip_get_name)(za_, static_cast<zip_uint64_t>(i), 0);
    if (name) last[name] = i;
  }
  return last;
}

// Both throws happen while no stream is open, so nothing is left behind although the destructor
// won't run.
EntryStream::EntryStream(const Reader& a, int64_t index) {
  declared_ = a.member(index).size;
  zf_ = KR_ZIP(zip_fopen_index)(a.get(), static_cast<zip_uint64_t>(index), 0);
  if (!zf_) throw ReadError(KR_ZIP(zip_strerror)(a.get()));
}

EntryStream::~EntryStream() {
  if (zf_) KR_ZIP(zip_fclose)(zf_);
}

size_t EntryStream::read(char* buf, size_t len) {
  zip_int64_t n = KR_ZIP(zip_fread)(zf_, buf, len);
  if (n < 0) throw ReadError(KR_ZIP(zip_file_strerror)(zf_));
  // With 10 bytes declared and 8 already read, a read of 4 makes 12 and throws.
  got_ += static_cast<uint64_t>(n);
  // Never read on past what the archive promised: a member that unpacks to
  // more is refused before its extra bytes are used.
  if (got_ > declared_) throw ReadError("a part of it unpacks to more than it declares");
  return static_cast<size_t>(n);
}

std::string read_member(const Reader& a, int64_t index) {
  EntryStream in(a, index);
  std::string out;
  out.reserve(static_cast<size_t>(in.declared()));
  char buf[1 << 16];
  // Reads on until 0 and doesn't stop at the declared size, because libzip checks the checksum
  // when it reaches the member's end.
  for (size_t n; (n = in.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

}  // namespace kr::archive
