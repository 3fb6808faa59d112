/*
 * Turns the bytes of a text file into UTF-8, guesses how a CSV text is delimited and quoted, and
 * splits it into records. decode_text_file tries the strict decoders before the tolerant ones and
 * ends with one that takes any bytes. sniff looks for evidence in quoted fields first and counts
 * delimiters per line second. CsvReader::next reads one record a call with the dialect it holds,
 * going on from the position the last call left.
 */
#include "sheet/csv_read.h"

#include <algorithm>
#include <map>

#include "core/cp1252.h"
#include "core/re.h"
#include "core/text.h"

namespace kr::sheet {

// ---- decoders ----

std::optional<std::string> decode_utf16(std::string_view bytes) {
  // Without a byte order mark the byte order is unknown, so such input is refused, as is an odd
  // number of bytes.
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  bool little;
  if (b0 == 0xFF && b1 == 0xFE)
    little = true;
  else if (b0 == 0xFE && b1 == 0xFF)
    little = false;
  else
    return std::nullopt;
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (char32_t(b) << 8 | a) : (char32_t(a) << 8 | b);
  };
  for (size_t i = 2; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      char32_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600. A half without its partner makes the whole result none.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    text::append_utf8(out, u);
  }
  return out;
}

std::optional<std::string> decode_utf8_sig(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!text::valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {

// Windows-1252 with `empty` standing for the bytes the code page leaves
// empty; none when `empty` is 0 and such a byte occurs.
std::optional<std::string> cp1252(std::string_view bytes, char32_t empty) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    int32_t c = text::cp1252_char(b);
    if (c < 0 && !empty) return std::nullopt;
    text::append_utf8(out, c < 0 ? empty : static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_cp1252(std::string_view bytes) { return cp1252(bytes, 0); }

std::string decode_cp1252_replacing(std::string_view bytes) { return *cp1252(bytes, U'\uFFFD'); }

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) text::append_utf8(out, b);
  return out;
}

std::string decode_text_file(std::string_view bytes) {
  // A UTF-16 mark settles the matter: if the rest is damaged the answer is empty and no other
  // decoder is tried.
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16(bytes).value_or("");
  // UTF-8 comes before Windows-1252, which accepts nearly any bytes and would read a two-byte "é"
  // as two characters. Latin-1 takes every byte value, so it has to be last.
  if (auto t = decode_utf8_sig(bytes)) return *t;
  if (auto t = decode_cp1252(bytes)) return *t;
  return decode_latin1(bytes);
}

// ---- the dialect ----

namespace {

std::string escaped(char c) { return re::escape(std::string(1, c)); }

// From quoted fields: a quote right after a delimiter or a line start, the
// same quote right before a delimiter or a line end.
std::optional<Dialect> from_quotes(std::string_view data, std::string_view delimiters) {
  static const char* const forms[] = {
      R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?P=delim))",
      R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?P<delim>[^\w\n"'])(?P<space> ?))",
      R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
      R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
  };
  // The first form that matches anywhere decides alone. The last one has no delimiter group, so it
  // can only name the quote character.
  for (const char* form : forms) {
    const re::Pattern& p = re::compiled(form, re::DOTALL | re::MULTILINE);
    auto found = p.finditer(data);
    if (found.empty()) continue;
    std::map<std::string, int> quotes, delims;
    int spaces = 0;
    const bool has_delim = p.group_index("delim").has_value();
    for (const auto& m : found) {
      std::string q = m.group("quote");
      if (!q.empty()) ++quotes[q];
      if (!has_delim) continue;
      std::string d = m.group("delim");
      if (!d.empty() && delimiters.find(d) != std::string_view::npos) ++delims[d];
      if (!m.group("space").empty()) ++spaces;
    }
    Dialect out;
    std::string quote = "\"";
    int best = 0;
    for (const auto& [q, n] : quotes)
      if (n > best) best = n, quote = q;
    out.quotechar = quote[0];
    out.delimiter = 0;  // none decided yet
    if (delims.empty()) return out;
    // The most frequent delimiter; a tie goes to the earlier one of `delimiters`.
    char delim = 0;
    best = 0;
    for (char c : delimiters) {
      auto it = delims.find(std::string(1, c));
      if (it != delims.end() && it->second > best) best = it->second, delim = c;
    }
    out.delimiter = delim;
    // True when the delimiters counted and the spaces seen beside them are equal in number: 3 and
    // 3 say yes, 3 and 2 say no.
    out.skipinitialspace = delims[std::string(1, delim)] == spaces;
    const std::string d = escaped(delim), q = escaped(out.quotechar);
    // Looks for a further quote inside one quoted field, as in ,"a""b", where a doubled quote
    // stands for a literal one.
    const std::string dq =
        "((" + d + ")|^)\\W*" + q + "[^" + d + "\\n]*" + q + "[^" + d + "\\n]*" + q + "\\W*((" + d + ")|$)";
    out.doublequote = re::Pattern(dq, re::MULTILINE).contains(data);
    return out;
  }
  return std::nullopt;
}

// From a delimiter that occurs the same number of times on (nearly) every
// non-empty line: the share of lines wanted steps down from all to 90%.
std::optional<Dialect> from_counts(std::string_view data, std::string_view delimiters) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= data.size();) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) lines.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;
  struct Fit {
    char c;
    double share;
  };
  std::vector<Fit> fits;
  for (char c : delimiters) {
    std::map<size_t, size_t> freq;
    for (auto line : lines) ++freq[static_cast<size_t>(std::count(line.begin(), line.end(), c))];
    // The most common count per line; on a tie the larger count.
    size_t mode = 0, seen = 0;
    // Counts come in rising order, so >= lets the larger of two equally common ones win: two lines
    // with 2 and two with 3 give 3.
    for (const auto& [count, n] : freq)
      if (n >= seen) mode = count, seen = n;
    if (mode == 0) continue;
    fits.push_back({c, static_cast<double>(seen) / static_cast<double>(lines.size())});
  }
  // A better share beats the order of `delimiters`, which only settles fits within the same step.
  // 19 of 20 lines (95%) pass at the sixth step; 8 of 9 (88.9%) never do. The 1e-9 absorbs
  // rounding.
  for (int pct = 100; pct >= 90; --pct)
    for (const auto& f : fits)  // in the order of `delimiters`
      if (f.share * 100 + 1e-9 >= pct) {
        Dialect out;
        out.delimiter = f.c;
        // Only the first non-empty line is looked at: "a, b, c" has a space after both commas, so
        // leading spaces will be skipped.
        std::string_view first = lines.front();
        size_t all = 0, spaced = 0;
        for (size_t i = 0; i < first.size(); ++i)
          if (first[i] == f.c) {
            ++all;
            if (i + 1 < first.size() && first[i + 1] == ' ') ++spaced;
          }
        out.skipinitialspace = all == spaced;
        return out;
      }
  return std::nullopt;
}

}  // namespace

std::optional<Dialect> sniff(std::string_view sample, std::string_view delimiters) {
  std::optional<Dialect> quoted = from_quotes(sample, delimiters);
  if (quoted && quoted->delimiter != 0) return quoted;
  std::optional<Dialect> d = from_counts(sample, delimiters);
  // Quoted fields of a single column still name the quote character.
  if (d && quoted) d->quotechar = quoted->quotechar;
  return d;
}

// ---- the reader ----

bool CsvReader::next(std::vector<std::string>& fields) {
  fields.clear();
  // False means the end of the text. A blank line gives true with no fields, so an empty record
  // must not be taken for the end.
  if (pos_ >= text_.size()) return false;
  enum { START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED } state = START_FIELD;
  std::string field;
  bool started = false;  // anything read into this record
  auto save = [&] {
    fields.push_back(std::move(field));
    field.clear();
  };
  auto add = [&](char c) {
    if (field.size() >= FIELD_LIMIT)
      throw CsvError("a field is longer than " + std::to_string(FIELD_LIMIT / 1024) + " KB");
    field.push_back(c);
  };
  while (pos_ < text_.size()) {
    const char c = text_[pos_++];
    const bool eol = c == '\n' || c == '\r';
    // Inside quotes a line end is ordinary data, so one record may span several lines.
    if (eol && state != IN_QUOTED) {
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      if (started) save();
      return true;
    }
    started = true;
    switch (state) {
      case START_FIELD:
        if (c == d_.quotechar)
          state = IN_QUOTED;
        else if (c == ' ' && d_.skipinitialspace)
          ;
        else if (c == d_.delimiter)
          save();
        else
          add(c), state = IN_FIELD;
        break;
      case IN_FIELD:
        if (c == d_.delimiter)
          save(), state = START_FIELD;
        else
          add(c);
        break;
      case IN_QUOTED:
        // Without doubled quotes the next quote ends the quoted part, and text up to the delimiter
        // is still added to the field.
        if (c == d_.quotechar)
          state = d_.doublequote ? QUOTE_IN_QUOTED : IN_FIELD;
        else
          add(c);
        break;
      case QUOTE_IN_QUOTED:
        // A second quote in a row is one literal quote: "a""b" reads a"b. Other text after a
        // closing quote joins the field, so "a"b reads ab.
        if (c == d_.quotechar)
          add(c), state = IN_QUOTED;
        else if (c == d_.delimiter)
          save(), state = START_FIELD;
        else
          add(c), state = IN_FIELD;
        break;
    }
  }
  // The text ended without a line end. The last field is saved even when empty or with its quote
  // still open, so "a," gives two fields.
  save();
  return true;
}

}  // namespace kr::sheet
