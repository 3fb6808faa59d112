// Reading CSV text back: the four decoders a text file from a spreadsheet or
// a label service may need, the guess of its dialect from a sample, and a
// reader that gives one record at a time.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kr::sheet {

// A record the reader can't take (a field past FIELD_LIMIT characters). The
// message is a short lower-case clause meant for the caller's own sentence.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest field read, in bytes of text.
inline constexpr size_t FIELD_LIMIT = 131072;

// ---- decoders: each gives UTF-8 text, or none when the bytes aren't in
// that encoding ----

// UTF-16 in the byte order its byte-order mark names (the mark dropped);
// none without a mark, for an odd length or a lone surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes);
// Strict UTF-8 (no overlongs, surrogates or values past U+10FFFF), a
// leading byte-order mark dropped.
std::optional<std::string> decode_utf8_sig(std::string_view bytes);
// Windows-1252; none when a byte the code page leaves empty (81, 8D, 8F,
// 90, 9D hex) occurs.
std::optional<std::string> decode_cp1252(std::string_view bytes);
// Windows-1252 that never fails: the five empty bytes become U+FFFD.
std::string decode_cp1252_replacing(std::string_view bytes);
// ISO-8859-1: every byte is its own character.
std::string decode_latin1(std::string_view bytes);
// The text of a file: UTF-16 alone when it starts with a UTF-16 mark (empty
// text when that fails), else the first of UTF-8, Windows-1252 and
// ISO-8859-1 that reads it whole.
std::string decode_text_file(std::string_view bytes);

// ---- dialect and reader ----

struct Dialect {
  char delimiter = ',';
  char quotechar = '"';
  bool doublequote = true;        // "" inside a quoted field is one quote
  bool skipinitialspace = false;  // a space right after the delimiter is dropped
  bool operator==(const Dialect&) const = default;
};

// The dialect of `sample` (its first 4,096 characters are enough), the
// delimiter one of `delimiters`: first from quoted fields, then from a
// delimiter that occurs equally often on (nearly) every line, comma before
// tab before semicolon on a tie. None when nothing can be decided.
std::optional<Dialect> sniff(std::string_view sample, std::string_view delimiters = ",\t;");

// Records of `text` one at a time. A record ends at CR, LF or CR LF outside
// quotes; an empty line is an empty record; quoted fields may span lines.
// A quote left open at the end closes there. `text` must outlive the reader.
class CsvReader {
 public:
  CsvReader(std::string_view text, Dialect dialect = {}) : text_(text), d_(dialect) {}
  // The next record into `fields`; false at the end. Throws CsvError.
  bool next(std::vector<std::string>& fields);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  Dialect d_;
};

}  // namespace kr::sheet
