// The archive and the XML parts of a workbook: libzip with every unpacked
// stream capped at its entry's declared size, and libxml2's streaming reader
// over such a stream (no DTD, no outside entities, no network).
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/archive/reader.h"
#include "exchange/xlsx/xlsx.h"

typedef struct _xmlTextReader xmlTextReader;

namespace kr::xlsx::internal {

inline const char* const UNREADABLE = "it isn't a readable .xlsx file";

using EntryInfo = archive::Member;

// The workbook's archive (kr::archive), its refusals in this module's words:
// no zip at all is Error(UNREADABLE), any other failure Error with the
// archive's reason. A path that can't be opened: std::system_error. For
// bytes, `source.data` must outlive the archive.
class Archive {
 public:
  explicit Archive(const Source& source);
  int64_t count() const { return zip_.count(); }
  EntryInfo entry(int64_t index) const;
  // The index of the entry called `name`, if there is one.
  std::optional<int64_t> find(const std::string& name) const { return zip_.find(name); }
  const archive::Reader& reader() const { return zip_; }

 private:
  archive::Reader zip_;
};

// One entry unpacked as it is read. More bytes than the entry declares, a
// damaged stream or a checksum mismatch throw Error with the reason.
class EntryStream {
 public:
  EntryStream(const Archive& a, int64_t index);
  // Fills up to `len` bytes; 0 at the end.
  size_t read(char* buf, size_t len);

 private:
  std::optional<archive::EntryStream> in_;
};

// libxml2's pull parser over one entry. Parse errors and a document type
// declaration throw Error(UNREADABLE); a failure of the stream below throws
// its own error.
class XmlReader {
 public:
  explicit XmlReader(EntryStream& in);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Moves to the next node; false at the end of the document.
  bool next();
  int type() const { return type_; }  // libxml2's node types: 1 element, 3 text, 15 end of element...
  bool empty_element() const;
  std::string_view local_name() const;
  std::string_view prefix() const;
  // The attribute with this local name (any namespace), if present.
  std::optional<std::string> attribute(std::string_view local) const;
  // Several attributes in one pass: out[i] for names[i], if present.
  void attributes(std::initializer_list<std::string_view> names, std::optional<std::string>* out) const;
  std::string_view value() const;  // of a text node
  // The text inside the current element, up to its end (the element must
  // not be empty); nested elements' text included.
  std::string inner_text();

  EntryStream& in;
  std::exception_ptr failed;

 private:
  xmlTextReader* r_ = nullptr;
  int type_ = 0;  // of the current node, read once per node
};

// One worksheet's cells counted from its parse events, stopping with Error at
// the first cell past a limit: a row of more than ROW_CELLS cells, or more
// than `room` cells in the worksheet ("it has too many cells").
int64_t cells_ok(XmlReader& events, int64_t room);

enum NodeType {
  ELEMENT = 1,
  TEXT = 3,
  CDATA = 4,
  DOCTYPE = 10,
  WHITESPACE = 13,
  SIGNIFICANT_WHITESPACE = 14,
  END = 15
};

}  // namespace kr::xlsx::internal
