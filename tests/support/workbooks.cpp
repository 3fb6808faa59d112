/*
 * Builds, reads and edits workbooks as zip files of XML parts. edit_cells() ties the helpers
 * together: sheet_part() finds the part behind a sheet's name, read_part() loads it, the cells are
 * changed in the text, and write_part() puts it back. The XML is searched as plain text, so the
 * code relies on the order of attributes and on rows and cells standing in ascending order. Zip
 * failures are thrown as runtime_error.
 */
#include "support/workbooks.h"

#include <zip.h>

#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>

#include "support/testing.h"

namespace kr::testing {

namespace fs = std::filesystem;

std::string column_letters(size_t col) {
  std::string out;
  // Letters have no zero digit, hence the n - 1. Column 0 gives "A" and 25 gives "Z"; 26 starts
  // with n = 27, which gives 'A', then n = 1 gives another 'A': "AA".
  for (size_t n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string zip_of(const Parts& parts) {
  TempDir dir;
  const fs::path path = dir / "book.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("can't make a zip");
  for (const auto& [name, body] : parts) {
    // The last 0 leaves the bytes with `parts`: libzip doesn't copy them and reads them in
    // zip_close(), so they must live until then.
    zip_source_t* s = zip_source_buffer(za, body.data(), body.size(), 0);
    if (zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("can't add " + name);
  }
  if (zip_close(za) != 0) throw std::runtime_error("can't write a zip");
  return read_file(path);
}

std::string read_part(const fs::path& book, const std::string& part) {
  int err = 0;
  zip_t* za = zip_open(book.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("can't open " + book.string());
  zip_stat_t st;
  zip_file_t* f = zip_stat(za, part.c_str(), 0, &st) == 0 ? zip_fopen(za, part.c_str(), 0) : nullptr;
  if (!f) {
    zip_discard(za);
    throw std::runtime_error("no part " + part);
  }
  std::string out(st.size, '\0');
  const auto n = zip_fread(f, out.data(), st.size);
  zip_fclose(f);
  zip_discard(za);
  // st.size is the unpacked size, so a shorter read means a damaged or unreadable part.
  if (n != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("can't read " + part);
  return out;
}

void write_part(const fs::path& book, const std::string& part, const std::string& xml) {
  int err = 0;
  zip_t* za = zip_open(book.c_str(), 0, &err);
  if (!za) throw std::runtime_error("can't open " + book.string());
  zip_source_t* s = zip_source_buffer(za, xml.data(), xml.size(), 0);
  // An existing part of that name is replaced. A failed zip_close() leaves the archive open, so
  // both failures end in zip_discard().
  if (zip_file_add(za, part.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0 || zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("can't write " + part);
  }
}

std::string sheet_part(const fs::path& book, const std::string& sheet) {
  const std::string wb = read_part(book, "xl/workbook.xml");
  const std::string rels = read_part(book, "xl/_rels/workbook.xml.rels");
  std::smatch m;
  // Characters special to a regex are escaped: "Q1 (new)" is searched as "Q1 \(new\)". The name is
  // compared with the raw XML, so an "&" in it has to be passed as "&amp;".
  const std::regex sheet_re("<sheet [^>]*name=\"" +
                            std::regex_replace(sheet, std::regex(R"([.^$|()\[\]{}*+?\\~])"), R"(\$&)") +
                            "\"[^>]*r:id=\"([^\"]+)\"");
  if (!std::regex_search(wb, m, sheet_re)) throw std::runtime_error("no sheet " + sheet);
  const std::regex rel_re("<Relationship [^>]*Id=\"" + m[1].str() + "\"[^>]*Target=\"([^\"]+)\"");
  std::smatch t;
  if (!std::regex_search(rels, t, rel_re)) throw std::runtime_error("no target for " + sheet);
  const std::string target = t[1].str();
  // "/xl/worksheets/sheet1.xml" counts from the root of the zip and loses its slash;
  // "worksheets/sheet1.xml" is relative to xl/.
  return target.rfind("/", 0) == 0 ? target.substr(1) : "xl/" + target;
}

namespace {

int column_number(const std::string& ref) {
  int n = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    // Counts from 1, unlike column_letters(): "AB12" gives 1, then 1 * 26 + 2 = 28, and stops at
    // the digit.
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

int row_number(const std::string& ref) {
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') ++i;
  return std::stoi(ref.substr(i));
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string cell_xml(const CellEdit& e) {
  // Text wins when both are set; with neither, the empty result makes edit_cells() remove the
  // cell.
  if (e.text)
    return "<c r=\"" + e.ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + escape(*e.text) + "</t></is></c>";
  if (e.number) {
    char buf[64];
    // 17 significant digits bring back the same double when read.
    std::snprintf(buf, sizeof buf, "%.17g", *e.number);
    return "<c r=\"" + e.ref + "\"><v>" + buf + "</v></c>";
  }
  return "";
}

// The end of the element starting at `at` (<c .../> or <c ...>...</c>).
size_t element_end(const std::string& xml, size_t at, const std::string& tag) {
  const size_t close = xml.find('>', at);
  if (xml[close - 1] == '/') return close + 1;
  // The 3 covers "</" and ">". The first closing tag is taken, so an element must not hold another
  // of its own kind.
  return xml.find("</" + tag + ">", close) + tag.size() + 3;
}

}  // namespace

void edit_cells(const fs::path& book, const std::string& sheet, const std::vector<CellEdit>& edits) {
  const std::string part = sheet_part(book, sheet);
  std::string xml = read_part(book, part);
  for (const auto& e : edits) {
    const int row = row_number(e.ref), col = column_number(e.ref);
    const std::string row_open = "<row r=\"" + std::to_string(row) + "\"";
    // row_open ends with the closing quote, so row 1 doesn't match row 12.
    size_t r = xml.find(row_open + " ");
    if (r == std::string::npos) r = xml.find(row_open + ">");
    if (r == std::string::npos) r = xml.find(row_open + "/");
    if (r == std::string::npos) {
      // A new row goes before the first row with a higher number.
      size_t at = xml.find("</sheetData>");
      // p + 8 skips <row r=" and stoi stops at the quote after the number.
      for (size_t p = xml.find("<row r=\""); p != std::string::npos; p = xml.find("<row r=\"", p + 1))
        if (std::stoi(xml.substr(p + 8)) > row) {
          at = p;
          break;
        }
      if (at == std::string::npos) {
        const size_t empty = xml.find("<sheetData/>");
        xml.replace(empty, 12, "<sheetData></sheetData>");
        at = xml.find("</sheetData>");
      }
      xml.insert(at, row_open + ">" + cell_xml(e) + "</row>");
      continue;
    }
    size_t row_end = element_end(xml, r, "row");
    if (xml[xml.find('>', r) - 1] == '/') {
      // <row r="3" .../>: open it up.
      const size_t slash = xml.find('>', r) - 1;
      xml.replace(slash, 2, "></row>");
      // The row has grown by five characters, so its end is found again.
      row_end = element_end(xml, r, "row");
    }
    size_t insert_at = row_end - 6;  // before </row>
    bool done = false;
    for (size_t c = xml.find("<c ", r); c != std::string::npos && c < row_end; c = xml.find("<c ", c + 1)) {
      const size_t q = xml.find("r=\"", c) + 3;
      const std::string ref = xml.substr(q, xml.find('"', q) - q);
      const int here = column_number(ref);
      if (here == col) {
        xml.replace(c, element_end(xml, c, "c") - c, cell_xml(e));
        done = true;
        break;
      }
      // Keeps cells in column order: a new B goes before an existing C. With no higher column,
      // insert_at stays at the row's end.
      if (here > col) {
        insert_at = c;
        break;
      }
    }
    if (!done) xml.insert(insert_at, cell_xml(e));
  }
  // Written once, after the last edit, so an exception on the way leaves the book as it was.
  write_part(book, part, xml);
}

}  // namespace kr::testing
