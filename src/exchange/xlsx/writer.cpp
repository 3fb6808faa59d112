/*
 * Writes a workbook through libxlsxwriter into a private temporary folder, and reopens the
 * finished file with libzip when sheets must be very hidden. A Writer creates the folder and file,
 * hands out sheet numbers, and sends each cell through the sheet check and the cache of formats.
 * close() comes once, after all cells; bytes() and keep_as() work only after it. Destroying the
 * Writer removes the folder with whatever is still in it.
 */
#include "exchange/xlsx/writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "exchange/xlsx/internal/parts.h"
#include "platform/library.h"

namespace kr::xlsx {

namespace fs = std::filesystem;

namespace {

// Both opened the first time a workbook is written.
#define KR_XLSX(fn) KR_LIBRARY_FUNCTION(platform::libxlsxwriter(), fn)
#define KR_ZIP(fn) KR_LIBRARY_FUNCTION(platform::libzip(), fn)

const char* const CANT_WRITE = "couldn't write the workbook";

// The refusal with the writer's own reason beside it.
[[noreturn]] void refused(lxw_error e) { throw Error(std::string(CANT_WRITE) + " (" + KR_XLSX(lxw_strerror)(e) + ")"); }

void check(lxw_error e) {
  if (e != LXW_NO_ERROR) refused(e);
}

// A cell's reference as a spreadsheet shows it: B7 for row 6, column 1.
std::string cell_ref(int row, int col) {
  std::string letters;
  // Columns have no zero digit, hence the c - 1. Column 27 starts as c = 28: 27 % 26 = 1 gives B,
  // then c = 1 gives A in front, so "AB".
  for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// The workbook part's <sheet> elements of the named sheets marked very
// hidden. The writer names every sheet with its attributes in one order and
// the names given are plain (no characters the XML escapes).
std::string very_hidden_part(std::string xml, const std::set<std::string>& names) {
  size_t at = 0;
  // The space after the tag name keeps `<sheets>` from matching.
  while ((at = xml.find("<sheet ", at)) != std::string::npos) {
    const size_t end = xml.find("/>", at);
    if (end == std::string::npos) break;
    std::string element = xml.substr(at, end - at);
    const size_t n = element.find(" name=\"");
    if (n != std::string::npos) {
      // 7 is the length of ` name="`, so the value starts at n + 7 and runs to the next quote.
      const size_t q = element.find('"', n + 7);
      const std::string name = element.substr(n + 7, q - n - 7);
      if (names.count(name)) {
        const std::string hidden = " state=\"hidden\"";
        const size_t s = element.find(hidden);
        // A sheet to be very hidden must already have been hidden with hide(); otherwise there is
        // no state to replace and the call fails.
        if (s == std::string::npos) throw Error(CANT_WRITE);
        element.replace(s, hidden.size(), " state=\"veryHidden\"");
        xml.replace(at, end - at, element);
      }
    }
    // Searched again from `at`, because the replacement made the element longer and `end` no
    // longer fits.
    at = xml.find("/>", at) + 2;
  }
  return xml;
}

// The archive is local, so it is gone before close() goes on to rewrite the same file.
std::string read_entry(const fs::path& file, const std::string& name) {
  internal::Archive archive(Source::path(file.string()));
  auto index = archive.find(name);
  if (!index) throw Error(CANT_WRITE);
  internal::EntryStream in(archive, *index);
  std::string out;
  char buf[1 << 14];
  for (size_t n; (n = in.read(buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

void replace_entry(const fs::path& file, const std::string& name, const std::string& bytes) {
  int err = 0;
  zip_t* za = KR_ZIP(zip_open)(file.c_str(), 0, &err);
  if (!za) throw Error(CANT_WRITE);
  const zip_int64_t index = KR_ZIP(zip_name_locate)(za, name.c_str(), 0);
  // The final 0 leaves the memory with the caller. libzip reads it only in zip_close, so `bytes`
  // must stay unchanged until then.
  zip_source_t* src = index < 0 ? nullptr : KR_ZIP(zip_source_buffer)(za, bytes.data(), bytes.size(), 0);
  if (!src || KR_ZIP(zip_file_replace)(za, static_cast<zip_uint64_t>(index), src, 0) != 0) {
    // The archive takes over the source only when the replacement succeeds; until then it has to
    // be freed here.
    if (src) KR_ZIP(zip_source_free)(src);
    KR_ZIP(zip_discard)(za);
    throw Error(CANT_WRITE);
  }
  // The file is written at this point. A failed close leaves the archive open, so it must still be
  // discarded.
  if (KR_ZIP(zip_close)(za) != 0) {
    KR_ZIP(zip_discard)(za);
    throw Error(CANT_WRITE);
  }
  ::chmod(file.c_str(), 0600);
}

}  // namespace

std::string cell_cut(std::string_view text) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so a text this short in bytes needs no
  // counting.
  if (text.size() <= MAX_CELL_TEXT) return std::string(text);
  size_t units = 0, i = 0;
  while (i < text.size()) {
    size_t next = i;
    const char32_t cp = text::next_cp(text, next);
    // Code points above 0xFFFF take two units. With 32766 units used, such a character no longer
    // fits and is left out whole.
    const size_t w = cp > 0xFFFF ? 2 : 1;
    if (units + w > MAX_CELL_TEXT) break;
    units += w;
    i = next;
  }
  return std::string(text.substr(0, i));
}

struct Writer::Impl {
  fs::path dir;   // private folder holding the file and the scratch files
  fs::path file;  // the workbook
  lxw_workbook* wb = nullptr;
  std::vector<lxw_worksheet*> sheets;
  std::vector<std::string> names;
  // One format per distinct look, made on first use: the formats grow with
  // the looks a workbook uses, never with its cells.
  std::map<Look, lxw_format*> looks;
  // Holds the characters `opt.tmpdir` points to, so that they last as long as the workbook.
  std::string tmpdir;
  bool closed = false;

  // Gives null for a plain look, which libxlsxwriter reads as the default format. Other looks are
  // made once and found again by value. The workbook owns the formats, so the pointers are dead
  // once it is closed.
  lxw_format* format(const Look& l) {
    if (l.plain()) return nullptr;
    if (const auto it = looks.find(l); it != looks.end()) return it->second;
    lxw_format* f = KR_XLSX(workbook_add_format)(wb);
    if (!f) refused(LXW_ERROR_MEMORY_MALLOC_FAILED);
    if (l.bold) KR_XLSX(format_set_bold)(f);
    if (l.font_colour >= 0) KR_XLSX(format_set_font_color)(f, static_cast<lxw_color_t>(l.font_colour));
    if (l.size > 0) KR_XLSX(format_set_font_size)(f, l.size);
    if (l.fill >= 0) {
      KR_XLSX(format_set_pattern)(f, LXW_PATTERN_SOLID);
      KR_XLSX(format_set_bg_color)(f, static_cast<lxw_color_t>(l.fill));
    }
    if (l.centre_wrap) {
      KR_XLSX(format_set_align)(f, LXW_ALIGN_VERTICAL_CENTER);
      KR_XLSX(format_set_text_wrap)(f);
    }
    // If both wraps are set, this one is applied last and its alignment wins.
    if (l.top_wrap) {
      KR_XLSX(format_set_align)(f, LXW_ALIGN_VERTICAL_TOP);
      KR_XLSX(format_set_text_wrap)(f);
    }
    if (!l.number_format.empty()) KR_XLSX(format_set_num_format)(f, l.number_format.c_str());
    looks.emplace(l, f);
    return f;
  }
  // Cell and layout calls get their worksheet here. The test of `closed` matters because the
  // worksheets are freed together with the workbook.
  lxw_worksheet* sheet(int n) const {
    if (closed || n < 0 || static_cast<size_t>(n) >= sheets.size()) throw Error(CANT_WRITE);
    return sheets[static_cast<size_t>(n)];
  }
  ~Impl() {
    // A workbook never closed still owns its scratch files: free it without
    // writing.
    if (wb) KR_XLSX(lxw_workbook_free)(wb);
    // The error code overload keeps a failed removal from throwing out of a destructor. A file
    // that keep_as() moved away is no longer in the folder and survives.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Writer::Writer(const fs::path& folder) : impl_(std::make_unique<Impl>()) {
  std::string tmpl = (folder / ".workbook-XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the folder for its owner only. `dir` is set
  // right after, so if a later step throws, the destructor of Impl still removes it.
  if (!::mkdtemp(tmpl.data())) throw Error(CANT_WRITE);
  impl_->dir = tmpl;
  impl_->file = impl_->dir / "book.xlsx";
  {
    // Made 0600 before the writer opens it, so it is private from the first byte.
    std::string path = impl_->file.string();
    // O_EXCL makes the call fail if the name already exists, rather than reuse that file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(CANT_WRITE);
    ::close(fd);
  }
  impl_->tmpdir = impl_->dir.string();
  lxw_workbook_options opt{};
  // libxlsxwriter then keeps only the current row in memory and flushes it when a later one
  // starts. This is why a sheet's rows must come in order.
  opt.constant_memory = LXW_TRUE;
  opt.tmpdir = impl_->tmpdir.data();
  opt.use_zip64 = LXW_FALSE;
  impl_->wb = KR_XLSX(workbook_new_opt)(impl_->file.c_str(), &opt);
  if (!impl_->wb) throw Error(CANT_WRITE);
}

Writer::~Writer() = default;

Look Writer::look_of(Style style) {
  switch (style) {
    case Style::Heading:
      return {.bold = true, .font_colour = 0xFFFFFF, .fill = 0x1F3A5F};
    case Style::Title:
      return {.bold = true, .size = 13};
    case Style::Bold:
      return {.bold = true};
    case Style::Plain:
      break;
  }
  return {};
}

int Writer::add_sheet(const std::string& name) {
  if (impl_->closed) throw Error(CANT_WRITE);
  // Asked first, so that a bad name is refused with the library's own reason; adding the sheet
  // would only return null.
  check(KR_XLSX(workbook_validate_sheet_name)(impl_->wb, name.c_str()));
  lxw_worksheet* ws = KR_XLSX(workbook_add_worksheet)(impl_->wb, name.c_str());
  if (!ws) throw Error(CANT_WRITE);
  // Both lists grow together, so the number returned is an index into either.
  impl_->sheets.push_back(ws);
  impl_->names.push_back(name);
  return static_cast<int>(impl_->sheets.size() - 1);
}

void Writer::set_width(int sheet, int first_col, int last_col, double width) {
  check(KR_XLSX(worksheet_set_column)(impl_->sheet(sheet), static_cast<lxw_col_t>(first_col),
                                      static_cast<lxw_col_t>(last_col), width, nullptr));
}

void Writer::freeze_header(int sheet) { freeze(sheet, 1, 0); }

void Writer::freeze(int sheet, int rows, int cols) {
  KR_XLSX(worksheet_freeze_panes)(impl_->sheet(sheet), static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(cols));
}

void Writer::hide(int sheet) { KR_XLSX(worksheet_hide)(impl_->sheet(sheet)); }

void Writer::text(int sheet, int row, int col, std::string_view value, Style style) {
  text(sheet, row, col, value, look_of(style));
}

void Writer::number(int sheet, int row, int col, double value, Style style) {
  number(sheet, row, col, value, look_of(style));
}

void Writer::text(int sheet, int row, int col, std::string_view value, const Look& look) {
  // Checks the sheet number before it is used as an index into `names` below.
  lxw_worksheet* ws = impl_->sheet(sheet);
  // Repaired before the cut, as cell_cut() decodes code points. Comparing with the repaired text
  // means that a replaced byte is not reported as a cut.
  const std::string whole = text::valid_utf8_or_replaced(value);
  const std::string s = cell_cut(whole);
  if (s.size() < whole.size())
    log::warning("A text in sheet \"" + impl_->names[static_cast<size_t>(sheet)] + "\" cell " + cell_ref(row, col) +
                 " was longer than a cell holds and was cut to 32,767 characters.");
  check(KR_XLSX(worksheet_write_string)(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), s.c_str(),
                                        impl_->format(look)));
}

void Writer::number(int sheet, int row, int col, double value, const Look& look) {
  lxw_worksheet* ws = impl_->sheet(sheet);
  check(KR_XLSX(worksheet_write_number)(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                        impl_->format(look)));
}

void Writer::date(int sheet, int row, int col, int year, int month, int day, const Look& look) {
  lxw_worksheet* ws = impl_->sheet(sheet);
  // The time is left at zero, so the cell holds a whole day number.
  lxw_datetime dt{year, month, day, 0, 0, 0.0};
  check(KR_XLSX(worksheet_write_datetime)(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), &dt,
                                          impl_->format(look)));
}

void Writer::blank(int sheet, int row, int col, const Look& look) {
  lxw_worksheet* ws = impl_->sheet(sheet);
  // With a plain look the format is null, and libxlsxwriter then writes no cell.
  check(KR_XLSX(worksheet_write_blank)(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                       impl_->format(look)));
}

size_t Writer::formats_made() const { return impl_->looks.size(); }

const std::vector<std::string>& Writer::sheet_names() const { return impl_->names; }

void Writer::close(const std::vector<std::string>& very_hidden) {
  if (impl_->closed) throw Error(CANT_WRITE);
  // Set before anything can fail, so that close() can't run twice and sheet() hands out no
  // worksheet that has been freed.
  impl_->closed = true;
  lxw_workbook* wb = impl_->wb;
  impl_->wb = nullptr;  // workbook_close frees it, whatever it answers
  check(KR_XLSX(workbook_close)(wb));
  if (very_hidden.empty()) return;
  const std::string part = "xl/workbook.xml";
  const std::set<std::string> names(very_hidden.begin(), very_hidden.end());
  // The argument is complete, and the file closed again, before replace_entry() opens it. Names
  // that match no sheet are ignored.
  replace_entry(impl_->file, part, very_hidden_part(read_entry(impl_->file, part), names));
}

// Loads the whole file into memory and leaves it in place, so keep_as() can still follow.
std::string Writer::bytes() const {
  if (!impl_->closed) throw Error(CANT_WRITE);
  std::ifstream in(impl_->file, std::ios::binary);
  if (!in) throw Error(CANT_WRITE);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Writer::keep_as(const fs::path& path) {
  if (!impl_->closed) throw Error(CANT_WRITE);
  std::error_code ec;
  // Rename can't cross file systems, so a failure falls back to copying; the original then goes
  // with the folder. Either way a file already at `path` is replaced. After a successful rename,
  // path() names a file that has moved.
  fs::rename(impl_->file, path, ec);
  if (ec) {
    fs::copy_file(impl_->file, path, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error(CANT_WRITE);
  }
}

const fs::path& Writer::path() const { return impl_->file; }

}  // namespace kr::xlsx
