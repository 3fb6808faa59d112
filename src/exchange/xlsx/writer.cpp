#include "exchange/xlsx/writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <set>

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

// The workbook part's <sheet> elements of the named sheets marked very
// hidden. The writer names every sheet with its attributes in one order and
// the names given are plain (no characters the XML escapes).
std::string very_hidden_part(std::string xml, const std::set<std::string>& names) {
  size_t at = 0;
  while ((at = xml.find("<sheet ", at)) != std::string::npos) {
    const size_t end = xml.find("/>", at);
    if (end == std::string::npos) break;
    std::string element = xml.substr(at, end - at);
    const size_t n = element.find(" name=\"");
    if (n != std::string::npos) {
      const size_t q = element.find('"', n + 7);
      const std::string name = element.substr(n + 7, q - n - 7);
      if (names.count(name)) {
        const std::string hidden = " state=\"hidden\"";
        const size_t s = element.find(hidden);
        if (s == std::string::npos) throw Error(CANT_WRITE);
        element.replace(s, hidden.size(), " state=\"veryHidden\"");
        xml.replace(at, end - at, element);
      }
    }
    at = xml.find("/>", at) + 2;
  }
  return xml;
}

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
  zip_source_t* src = index < 0 ? nullptr : KR_ZIP(zip_source_buffer)(za, bytes.data(), bytes.size(), 0);
  if (!src || KR_ZIP(zip_file_replace)(za, static_cast<zip_uint64_t>(index), src, 0) != 0) {
    if (src) KR_ZIP(zip_source_free)(src);
    KR_ZIP(zip_discard)(za);
    throw Error(CANT_WRITE);
  }
  if (KR_ZIP(zip_close)(za) != 0) {
    KR_ZIP(zip_discard)(za);
    throw Error(CANT_WRITE);
  }
  ::chmod(file.c_str(), 0600);
}

}  // namespace

std::string cell_cut(std::string_view text) {
  if (text.size() <= MAX_CELL_TEXT) return std::string(text);
  size_t units = 0, i = 0;
  while (i < text.size()) {
    size_t next = i;
    const char32_t cp = text::next_cp(text, next);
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
  lxw_format* heading = nullptr;
  lxw_format* title = nullptr;
  lxw_format* bold = nullptr;
  std::string tmpdir;
  bool closed = false;

  lxw_format* format(Style s) const { return s == Style::Heading ? heading : s == Style::Title ? title : nullptr; }
  lxw_worksheet* sheet(int n) const {
    if (closed || n < 0 || static_cast<size_t>(n) >= sheets.size()) throw Error(CANT_WRITE);
    return sheets[static_cast<size_t>(n)];
  }
  ~Impl() {
    // A workbook never closed still owns its scratch files: free it without
    // writing.
    if (wb) KR_XLSX(lxw_workbook_free)(wb);
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Writer::Writer(const fs::path& folder) : impl_(std::make_unique<Impl>()) {
  std::string tmpl = (folder / ".workbook-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw Error(CANT_WRITE);
  impl_->dir = tmpl;
  impl_->file = impl_->dir / "book.xlsx";
  {
    // Made 0600 before the writer opens it, so it is private from the first byte.
    std::string path = impl_->file.string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(CANT_WRITE);
    ::close(fd);
  }
  impl_->tmpdir = impl_->dir.string();
  lxw_workbook_options opt{};
  opt.constant_memory = LXW_TRUE;
  opt.tmpdir = impl_->tmpdir.data();
  opt.use_zip64 = LXW_FALSE;
  impl_->wb = KR_XLSX(workbook_new_opt)(impl_->file.c_str(), &opt);
  if (!impl_->wb) throw Error(CANT_WRITE);
  impl_->heading = KR_XLSX(workbook_add_format)(impl_->wb);
  KR_XLSX(format_set_bold)(impl_->heading);
  KR_XLSX(format_set_font_color)(impl_->heading, 0xFFFFFF);
  KR_XLSX(format_set_pattern)(impl_->heading, LXW_PATTERN_SOLID);
  KR_XLSX(format_set_bg_color)(impl_->heading, 0x1F3A5F);
  impl_->title = KR_XLSX(workbook_add_format)(impl_->wb);
  KR_XLSX(format_set_bold)(impl_->title);
  KR_XLSX(format_set_font_size)(impl_->title, 13);
  impl_->bold = KR_XLSX(workbook_add_format)(impl_->wb);
  KR_XLSX(format_set_bold)(impl_->bold);
}

Writer::~Writer() = default;

int Writer::add_sheet(const std::string& name) {
  if (impl_->closed) throw Error(CANT_WRITE);
  lxw_worksheet* ws = KR_XLSX(workbook_add_worksheet)(impl_->wb, name.c_str());
  if (!ws) throw Error(CANT_WRITE);
  impl_->sheets.push_back(ws);
  return static_cast<int>(impl_->sheets.size() - 1);
}

void Writer::set_width(int sheet, int first_col, int last_col, double width) {
  KR_XLSX(worksheet_set_column)
  (impl_->sheet(sheet), static_cast<lxw_col_t>(first_col), static_cast<lxw_col_t>(last_col), width, nullptr);
}

void Writer::freeze_header(int sheet) { KR_XLSX(worksheet_freeze_panes)(impl_->sheet(sheet), 1, 0); }

void Writer::hide(int sheet) { KR_XLSX(worksheet_hide)(impl_->sheet(sheet)); }

void Writer::text(int sheet, int row, int col, std::string_view value, Style style) {
  const std::string s = cell_cut(text::valid_utf8_or_replaced(value));
  const lxw_error e = KR_XLSX(worksheet_write_string)(impl_->sheet(sheet), static_cast<lxw_row_t>(row),
                                                      static_cast<lxw_col_t>(col), s.c_str(), impl_->format(style));
  if (e != LXW_NO_ERROR) throw Error(CANT_WRITE);
}

void Writer::number(int sheet, int row, int col, double value, Style style) {
  const lxw_error e = KR_XLSX(worksheet_write_number)(impl_->sheet(sheet), static_cast<lxw_row_t>(row),
                                                      static_cast<lxw_col_t>(col), value, impl_->format(style));
  if (e != LXW_NO_ERROR) throw Error(CANT_WRITE);
}

void Writer::close(const std::vector<std::string>& very_hidden) {
  if (impl_->closed) throw Error(CANT_WRITE);
  impl_->closed = true;
  lxw_workbook* wb = impl_->wb;
  impl_->wb = nullptr;  // workbook_close frees it, whatever it answers
  if (KR_XLSX(workbook_close)(wb) != LXW_NO_ERROR) throw Error(CANT_WRITE);
  if (very_hidden.empty()) return;
  const std::string part = "xl/workbook.xml";
  const std::set<std::string> names(very_hidden.begin(), very_hidden.end());
  replace_entry(impl_->file, part, very_hidden_part(read_entry(impl_->file, part), names));
}

std::string Writer::bytes() const {
  if (!impl_->closed) throw Error(CANT_WRITE);
  std::ifstream in(impl_->file, std::ios::binary);
  if (!in) throw Error(CANT_WRITE);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Writer::keep_as(const fs::path& path) {
  if (!impl_->closed) throw Error(CANT_WRITE);
  std::error_code ec;
  fs::rename(impl_->file, path, ec);
  if (ec) {
    fs::copy_file(impl_->file, path, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error(CANT_WRITE);
  }
}

const fs::path& Writer::path() const { return impl_->file; }

}  // namespace kr::xlsx
