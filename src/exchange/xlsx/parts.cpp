/*
 * Turns a workbook file, or its bytes in memory, into streamed XML nodes. An Archive finds and
 * describes zip entries, an EntryStream reads one of them, and an XmlReader has libxml2 pull bytes
 * from that stream on demand. Callers then step with next() and ask about the node they stand on.
 * Zip read errors leave here as this module's Error.
 */
#include "exchange/xlsx/internal/parts.h"

#include <libxml/xmlreader.h>

#include <filesystem>

#include "platform/library.h"

namespace kr::xlsx::internal {

namespace {

#define KR_XML(fn) KR_LIBRARY_FUNCTION(platform::libxml2(), fn)

archive::Reader open_archive(const Source& source) {
  try {
    if (source.is_path) return archive::Reader(std::filesystem::path(source.data));
    return archive::Reader::of_bytes(source.data);
  } catch (const archive::NotAZip&) {
    throw Error(UNREADABLE);
  }
}

}  // namespace

Archive::Archive(const Source& source) : zip_(open_archive(source)) {}

EntryInfo Archive::entry(int64_t index) const {
  try {
    return zip_.member(index);
  } catch (const archive::ReadError& e) {
    throw Error(e.what());
  }
}

EntryStream::EntryStream(const Archive& a, int64_t index) {
  try {
    in_.emplace(a.reader(), index);
  } catch (const archive::ReadError& e) {
    throw Error(e.what());
  }
}

size_t EntryStream::read(char* buf, size_t len) {
  try {
    return in_->read(buf, len);
  } catch (const archive::ReadError& e) {
    throw Error(e.what());
  }
}

namespace {

// libxml2 calls this from C code, which an exception must not cross. The exception is parked in
// `failed` and -1 ends the parse; next() throws it again.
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

// A null pointer becomes an empty view. A view points into libxml2's memory, so copy it before the
// reader moves on.
std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

XmlReader::XmlReader(EntryStream& stream) : in(stream) {
  // `this` is the callback's context, so the reader must keep its address while libxml2 holds it.
  // NOCDATA delivers CDATA sections as plain text nodes.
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
  // Checked before `rc`, because a parked read error also gives a negative `rc` and would lose its
  // own message.
  if (failed) std::rethrow_exception(failed);
  if (rc < 0) throw Error(UNREADABLE);
  if (rc == 0) return false;
  type_ = KR_XML(xmlTextReaderNodeType)(r_);
  // A workbook part never declares a document type; one that does may be
  // trying to define entities.
  if (type_ == DOCTYPE) throw Error(UNREADABLE);
  return true;
}
// `<t/>` gives no END node, so a loop that waits for one must ask this first.
bool XmlReader::empty_element() const { return KR_XML(xmlTextReaderIsEmptyElement)(r_) == 1; }
std::string_view XmlReader::local_name() const { return sv(KR_XML(xmlTextReaderConstLocalName)(r_)); }
std::string_view XmlReader::prefix() const { return sv(KR_XML(xmlTextReaderConstPrefix)(r_)); }
std::string_view XmlReader::value() const { return sv(KR_XML(xmlTextReaderConstValue)(r_)); }

// Matches without the namespace prefix, so "id" finds `r:id`; the first match wins.
std::optional<std::string> XmlReader::attribute(std::string_view local) const {
  std::optional<std::string> found;
  if (KR_XML(xmlTextReaderMoveToFirstAttribute)(r_) != 1) return found;
  do {
    if (sv(KR_XML(xmlTextReaderConstLocalName)(r_)) == local) {
      found = std::string(sv(KR_XML(xmlTextReaderConstValue)(r_)));
      break;
    }
  } while (KR_XML(xmlTextReaderMoveToNextAttribute)(r_) == 1);
  // Back to the element, or type, name and depth questions would be answered for the attribute.
  KR_XML(xmlTextReaderMoveToElement)(r_);
  return found;
}

// Fetches several attributes in one walk. `out` needs a slot for each name; absent ones end up
// empty.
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

// Call it on a non-empty start element. It joins the text at any depth and consumes the matching
// end tag, recognised by its depth.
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
