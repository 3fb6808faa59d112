#include "exchange/xlsx/internal/parts.h"

#include <libxml/xmlreader.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/library.h"

namespace kr::xlsx::internal {

namespace fs = std::filesystem;

namespace {

// Both opened the first time a workbook is read.
#define KR_ZIP(fn) KR_LIBRARY_FUNCTION(platform::libzip(), fn)
#define KR_XML(fn) KR_LIBRARY_FUNCTION(platform::libxml2(), fn)

// The end-of-directory record alone takes 22 bytes: anything shorter is no
// archive (libzip would open empty input as an empty archive).
constexpr size_t SMALLEST_ZIP = 22;

}  // namespace

Archive::Archive(const Source& source) {
  int err = 0;
  if (source.is_path) {
    std::error_code ec;
    auto st = fs::status(source.data, ec);
    if (ec) throw fs::filesystem_error("can't open the workbook", source.data, ec);
    if (fs::is_directory(st))
      throw fs::filesystem_error("can't open the workbook", source.data,
                                 std::make_error_code(std::errc::is_a_directory));
    if (fs::file_size(source.data) < SMALLEST_ZIP) throw Error(UNREADABLE);
    za_ = KR_ZIP(zip_open)(source.data.c_str(), ZIP_RDONLY, &err);
    if (!za_) {
      if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT)
        throw fs::filesystem_error("can't open the workbook", source.data,
                                   std::error_code(errno, std::generic_category()));
      throw Error(UNREADABLE);
    }
    return;
  }
  if (source.data.size() < SMALLEST_ZIP) throw Error(UNREADABLE);
  zip_error_t zerr;
  KR_ZIP(zip_error_init)(&zerr);
  zip_source_t* src = KR_ZIP(zip_source_buffer_create)(source.data.data(), source.data.size(), 0, &zerr);
  if (!src) {
    KR_ZIP(zip_error_fini)(&zerr);
    throw std::bad_alloc();
  }
  za_ = KR_ZIP(zip_open_from_source)(src, ZIP_RDONLY, &zerr);
  KR_ZIP(zip_error_fini)(&zerr);
  if (!za_) {
    KR_ZIP(zip_source_free)(src);
    throw Error(UNREADABLE);
  }
}

Archive::~Archive() {
  if (za_) KR_ZIP(zip_discard)(za_);
}

int64_t Archive::count() const { return KR_ZIP(zip_get_num_entries)(za_, 0); }

EntryInfo Archive::entry(int64_t index) const {
  zip_stat_t st;
  KR_ZIP(zip_stat_init)(&st);
  if (KR_ZIP(zip_stat_index)(za_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    throw Error(KR_ZIP(zip_strerror)(za_));
  EntryInfo e;
  if (st.valid & ZIP_STAT_NAME) e.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
  return e;
}

std::optional<int64_t> Archive::find(const std::string& name) const {
  zip_int64_t i = KR_ZIP(zip_name_locate)(za_, name.c_str(), 0);
  if (i < 0) return std::nullopt;
  return i;
}

EntryStream::EntryStream(const Archive& a, int64_t index) {
  declared_ = a.entry(index).size;
  zf_ = KR_ZIP(zip_fopen_index)(a.get(), static_cast<zip_uint64_t>(index), 0);
  if (!zf_) throw Error(KR_ZIP(zip_strerror)(a.get()));
}

EntryStream::~EntryStream() {
  if (zf_) KR_ZIP(zip_fclose)(zf_);
}

size_t EntryStream::read(char* buf, size_t len) {
  zip_int64_t n = KR_ZIP(zip_fread)(zf_, buf, len);
  if (n < 0) throw Error(KR_ZIP(zip_file_strerror)(zf_));
  got_ += static_cast<uint64_t>(n);
  // Never read on past what the archive promised: a part that unpacks to
  // more is refused before its extra bytes are used.
  if (got_ > declared_) throw Error("a part of it unpacks to more than it declares");
  return static_cast<size_t>(n);
}

namespace {

int read_part(void* ctx, char* buf, int len) {
  auto* x = static_cast<XmlReader*>(ctx);
  try {
    return static_cast<int>(x->in.read(buf, static_cast<size_t>(len)));
  } catch (...) {
    x->failed = std::current_exception();
    return -1;
  }
}

void quiet(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

XmlReader::XmlReader(EntryStream& stream) : in(stream) {
  r_ = KR_XML(xmlReaderForIO)(read_part, nullptr, this, nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  if (!r_) throw std::bad_alloc();
  KR_XML(xmlTextReaderSetErrorHandler)(r_, quiet, nullptr);
}

XmlReader::~XmlReader() {
  if (r_) KR_XML(xmlFreeTextReader)(r_);
}

bool XmlReader::next() {
  int rc = KR_XML(xmlTextReaderRead)(r_);
  if (failed) std::rethrow_exception(failed);
  if (rc < 0) throw Error(UNREADABLE);
  if (rc == 0) return false;
  type_ = KR_XML(xmlTextReaderNodeType)(r_);
  // A workbook part never declares a document type; one that does may be
  // trying to define entities.
  if (type_ == DOCTYPE) throw Error(UNREADABLE);
  return true;
}
bool XmlReader::empty_element() const { return KR_XML(xmlTextReaderIsEmptyElement)(r_) == 1; }
std::string_view XmlReader::local_name() const { return sv(KR_XML(xmlTextReaderConstLocalName)(r_)); }
std::string_view XmlReader::prefix() const { return sv(KR_XML(xmlTextReaderConstPrefix)(r_)); }
std::string_view XmlReader::value() const { return sv(KR_XML(xmlTextReaderConstValue)(r_)); }

std::optional<std::string> XmlReader::attribute(std::string_view local) const {
  std::optional<std::string> found;
  if (KR_XML(xmlTextReaderMoveToFirstAttribute)(r_) != 1) return found;
  do {
    if (sv(KR_XML(xmlTextReaderConstLocalName)(r_)) == local) {
      found = std::string(sv(KR_XML(xmlTextReaderConstValue)(r_)));
      break;
    }
  } while (KR_XML(xmlTextReaderMoveToNextAttribute)(r_) == 1);
  KR_XML(xmlTextReaderMoveToElement)(r_);
  return found;
}

void XmlReader::attributes(std::initializer_list<std::string_view> names, std::optional<std::string>* out) const {
  for (size_t i = 0; i < names.size(); ++i) out[i].reset();
  if (KR_XML(xmlTextReaderMoveToFirstAttribute)(r_) != 1) return;
  do {
    const std::string_view name = sv(KR_XML(xmlTextReaderConstLocalName)(r_));
    size_t i = 0;
    for (std::string_view want : names) {
      if (name == want) {
        out[i] = std::string(sv(KR_XML(xmlTextReaderConstValue)(r_)));
        break;
      }
      ++i;
    }
  } while (KR_XML(xmlTextReaderMoveToNextAttribute)(r_) == 1);
  KR_XML(xmlTextReaderMoveToElement)(r_);
}

std::string XmlReader::inner_text() {
  std::string out;
  int depth = KR_XML(xmlTextReaderDepth)(r_);
  while (next()) {
    int t = type();
    if (t == TEXT || t == CDATA || t == WHITESPACE || t == SIGNIFICANT_WHITESPACE) out += value();
    if (t == END && KR_XML(xmlTextReaderDepth)(r_) == depth) break;
  }
  return out;
}

}  // namespace kr::xlsx::internal
