// Reading a workbook's rows: the sheet list and its relationships, the
// shared strings, the date styles and the 1904 flag, then one worksheet as a
// stream of rows.
#include <charconv>
#include <cmath>
#include <map>

#include "core/clock.h"
#include "core/num.h"
#include "exchange/xlsx/internal/parts.h"

namespace kr::xlsx {

using internal::Archive;
using internal::EntryStream;
using internal::UNREADABLE;
using internal::XmlReader;

namespace {

// Walks every node of a part, calling `fn` with the reader at each one.
template <typename Fn>
void each_node(const Archive& zip, const std::string& name, Fn fn) {
  // A part the archive lacks counts as one without nodes: `fn` is not called and nothing is
  // thrown. A caller that needs the part has to check for it first.
  auto index = zip.find(name);
  if (!index) return;
  EntryStream part(zip, *index);
  XmlReader x(part);
  while (x.next()) fn(x);
}

// A relationship's target as an archive name, resolved from the xl/ folder;
// empty when it climbs out of the archive.
std::string resolve_target(const std::string& target) {
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", "/xl/styles.xml" becomes
  // "xl/styles.xml" and "../a.xml" becomes "a.xml". "../../a.xml" pops more folders than there are
  // and gives "".
  std::string path = target.rfind('/', 0) == 0 ? target.substr(1) : "xl/" + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (parts.empty()) return "";
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Excel's built-in date and time formats.
bool builtin_date(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A number format shows a date or time when its first section, without
// quoted text, escapes and bracketed parts other than elapsed-time ones,
// still holds one of d m y h s.
bool is_date_format(std::string_view fmt) {
  // Examples: "[Red]0.00" keeps "0.00" and is a number; "[h]:mm" keeps "h:mm" and is a date.
  // Without dropping the bracketed part, the d of "Red" would make the first one a date too.
  fmt = fmt.substr(0, fmt.find(';'));
  std::string kept;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '"') {
      size_t end = fmt.find('"', i + 1);
      // With no closing quote the rest is ignored, and what was kept so far decides.
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Each of these three takes the next character as its operand, so that one is skipped too:
      // `0\d` keeps only "0".
      ++i;
    } else if (c == '[') {
      size_t end = fmt.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inside = fmt.substr(i + 1, end - i - 1);
      if (inside == "h" || inside == "hh" || inside == "m" || inside == "mm" || inside == "s" || inside == "ss")
        kept += inside;
      i = end;
    } else {
      kept += c;
    }
  }
  return kept.find_first_of("dmyhsDMYHS") != std::string::npos;
}

// "AB" of "AB12" as a column number from 1; 0 when there are no letters.
size_t column_of(std::string_view ref) {
  size_t col = 0;
  for (char c : ref) {
    if (c >= 'A' && c <= 'Z')
      col = col * 26 + static_cast<size_t>(c - 'A' + 1);
    else if (c >= 'a' && c <= 'z')
      col = col * 26 + static_cast<size_t>(c - 'a' + 1);
    else
      break;
    // Ends a long run of letters before the number can overflow. The result is then still above
    // 1048576.
    if (col > 1u << 20) break;
  }
  return col;
}

// The entire text has to be the number: "", "12 ", "+5" and values beyond int64_t all give
// nullopt. cell() relies on that last case to fall back to a double.
std::optional<int64_t> whole(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// As strict as whole(), and independent of the locale. It accepts "inf" and "nan", which is why
// date_of() tests for finite values.
std::optional<double> real(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

struct Workbook::Impl {
  Source source;  // the bytes stay here while the archive reads them
  std::unique_ptr<Archive> zip;
  // Parallel lists in workbook order. An empty target marks a sheet that is listed but can't be
  // opened.
  std::vector<std::string> names, targets;
  // Cells of type "s" hold an index into this list, so its order must be the file's.
  std::vector<std::string> shared;
  // One flag for each `xf` of `cellXfs`, in file order; a cell's `s` attribute is the index.
  std::vector<bool> date_style;
  bool date1904 = false;

  void read_workbook();
  void read_shared_strings(const std::string& part);
  void read_styles(const std::string& part);
  sheet::Cell date_of(double serial) const;
  sheet::Cell cell(const std::optional<std::string>& type, const std::optional<std::string>& style, std::string text,
                   bool have_value) const;
};

void Workbook::Impl::read_workbook() {
  // each_node() passes over a missing part in silence, so the one part that must exist is tested
  // here.
  if (!zip->find("xl/workbook.xml")) throw Error(UNREADABLE);
  std::map<std::string, std::string> rels;
  // The usual places, used when the relationships don't name these parts.
  std::string strings_part = "xl/sharedStrings.xml", styles_part = "xl/styles.xml";
  each_node(*zip, "xl/_rels/workbook.xml.rels", [&](XmlReader& x) {
    if (x.type() != internal::ELEMENT || x.local_name() != "Relationship") return;
    auto id = x.attribute("Id"), target = x.attribute("Target"), type = x.attribute("Type");
    // An external target lies outside the archive, so it must not be taken for an entry name.
    if (!id || !target || x.attribute("TargetMode").value_or("") == "External") return;
    std::string path = resolve_target(*target);
    rels[*id] = path;
    // The kind is the last segment of the type's URI. Without a slash, rfind gives npos, npos + 1
    // wraps to 0, and the whole string is used.
    std::string kind = type ? type->substr(type->rfind('/') + 1) : "";
    if (kind == "sharedStrings") strings_part = path;
    if (kind == "styles") styles_part = path;
  });
  std::vector<std::string> ids;
  each_node(*zip, "xl/workbook.xml", [&](XmlReader& x) {
    if (x.type() != internal::ELEMENT) return;
    if (x.local_name() == "workbookPr") {
      std::string d = x.attribute("date1904").value_or("0");
      date1904 = d == "1" || d == "true";
    } else if (x.local_name() == "sheet") {
      names.push_back(x.attribute("name").value_or(""));
      // This is the relationship id, found by its local name; the sheet's own number is `sheetId`
      // and does not match.
      ids.push_back(x.attribute("id").value_or(""));
    }
  });
  // Every sheet gets an entry, even one without a usable relationship, so that `targets` keeps
  // step with `names`. The refusal comes only when that sheet is read.
  for (const auto& id : ids) {
    auto it = rels.find(id);
    // Only parts inside the worksheets folder are ever opened as sheets.
    bool inside = it != rels.end() && it->second.rfind("xl/worksheets/", 0) == 0;
    targets.push_back(inside ? it->second : "");
  }
  read_shared_strings(strings_part);
  read_styles(styles_part);
}

// Each `si` must add exactly one string, even an empty one, or the indexes in all later cells
// would shift. The `t` pieces of a rich text are joined, while those inside `rPh`, the phonetic
// hints, are left out.
void Workbook::Impl::read_shared_strings(const std::string& part) {
  int in_phonetic = 0;
  bool in_item = false;
  std::string item;
  each_node(*zip, part, [&](XmlReader& x) {
    int t = x.type();
    std::string_view name = x.local_name();
    if (t == internal::ELEMENT && name == "si" && !x.empty_element()) {
      in_item = true;
      item.clear();
    } else if (t == internal::ELEMENT && name == "si") {
      // An empty `si` has no END node to push its string, so it is added here.
      shared.emplace_back();
    } else if (t == internal::END && name == "si") {
      shared.push_back(std::move(item));
      // A moved-from string has an unspecified value; clearing makes it empty for the next item.
      item.clear();
      in_item = false;
    } else if (t == internal::ELEMENT && name == "rPh" && !x.empty_element()) {
      // Only non-empty elements are counted, since an empty one brings no END node to count it
      // down again.
      ++in_phonetic;
    } else if (t == internal::END && name == "rPh") {
      --in_phonetic;
    } else if (t == internal::ELEMENT && name == "t" && in_item && !in_phonetic && !x.empty_element()) {
      item += x.inner_text();
    }
  });
}

// Formats are collected first and judged after the walk, so the order of `numFmts` and `cellXfs`
// in the part does not matter. A format defined in the file wins over the built-in meaning of its
// id.
void Workbook::Impl::read_styles(const std::string& part) {
  std::map<int, bool> custom;
  std::vector<int> xf_formats;
  bool in_xfs = false;
  each_node(*zip, part, [&](XmlReader& x) {
    int t = x.type();
    std::string_view name = x.local_name();
    if (t == internal::ELEMENT && name == "numFmt") {
      auto id = whole(x.attribute("numFmtId").value_or(""));
      if (id) custom[static_cast<int>(*id)] = is_date_format(x.attribute("formatCode").value_or(""));
    } else if (name == "cellXfs") {
      // `xf` elements also occur in `cellStyleXfs`. Counting those would shift the indexes that
      // cells use.
      in_xfs = t == internal::ELEMENT && !x.empty_element();
    } else if (t == internal::ELEMENT && name == "xf" && in_xfs) {
      // A missing or unreadable id becomes 0 instead of being skipped, which keeps the later
      // positions right.
      xf_formats.push_back(static_cast<int>(whole(x.attribute("numFmtId").value_or("0")).value_or(0)));
    }
  });
  for (int id : xf_formats) {
    auto it = custom.find(id);
    date_style.push_back(it != custom.end() ? it->second : builtin_date(id));
  }
}

// The whole part of a serial counts days from the base and the fraction is the time. In the 1900
// system 45292.75 is 45292 days and 64800 seconds: 1 January 2024, 18:00.
sheet::Cell Workbook::Impl::date_of(double serial) const {
  // Values no calendar should see stay numbers. The limit also keeps the conversion to int64_t
  // defined.
  if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return serial;
  // floor, not truncation, keeps the time positive for negative serials: -0.25 becomes day -1 and
  // 64800 seconds.
  auto days = static_cast<int64_t>(std::floor(serial));
  auto seconds = static_cast<int64_t>(std::llround((serial - static_cast<double>(days)) * 86400.0));
  // Rounding can fill up the day: the fraction 0.999999 is 86399.9 seconds and rounds to 86400,
  // which is midnight of the next day.
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  // The 1900 system counts a 29 February 1900 that never was.
  clock::Day base = date1904 ? clock::Day{1904, 1, 1} : clock::Day{1899, 12, 30};
  // The base is right for serials from 61, 1 March 1900; lower ones need a day more. Serial 1
  // becomes 2, 1 January 1900, and 59 becomes 60, 28 February. Serial 60, the day that never was,
  // also lands on 28 February.
  if (!date1904 && days > 0 && days < 60) ++days;
  clock::Day day = clock::add_days(base, days);
  if (seconds == 0) return day;
  return sheet::DateTime{day, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                         static_cast<int>(seconds % 60)};
}

sheet::Cell Workbook::Impl::cell(const std::optional<std::string>& type, const std::optional<std::string>& style,
                                 std::string text, bool have_value) const {
  const std::string t = type.value_or("n");
  // Comes before the test for a value, because inline text is gathered from `t` elements and
  // leaves `have_value` false.
  if (t == "inlineStr") return text;
  if (!have_value) return std::monostate{};
  if (t == "s") {
    auto i = whole(text);
    // A bad index means the file contradicts itself, so reading fails rather than giving an empty
    // cell.
    if (!i || *i < 0 || static_cast<size_t>(*i) >= shared.size()) throw Error(UNREADABLE);
    return shared[static_cast<size_t>(*i)];
  }
  if (t == "str" || t == "e") return text;
  if (t == "b") return text == "1" || text == "true";
  if (t == "d") {
    // ISO form, such as 2024-01-01T18:30:00: the day is the first 10 characters and the time
    // starts at offset 11, so a full time needs 19. Midnight gives a plain day, as in date_of().
    // Text that doesn't start with a day is returned as it is.
    if (auto day = clock::parse_day(std::string_view(text).substr(0, 10))) {
      int h = 0, m = 0, s = 0;
      if (text.size() >= 19 && std::sscanf(text.c_str() + 11, "%2d:%2d:%2d", &h, &m, &s) == 3 && (h || m || s))
        return sheet::DateTime{*day, h, m, s};
      return *day;
    }
    return text;
  }
  double v = 0;
  // Text without a point or exponent is kept as an integer where it fits int64_t.
  bool is_whole = text.find_first_of(".eE") == std::string::npos;
  if (is_whole) {
    if (auto i = whole(text)) {
      v = static_cast<double>(*i);
    } else {
      auto r = real(text);
      if (!r) throw Error(UNREADABLE);
      v = *r;
      // Too large for int64_t, so it stays a double. The flag must drop, or the return below would
      // dereference an empty optional.
      is_whole = false;
    }
  } else {
    auto r = real(text);
    if (!r) throw Error(UNREADABLE);
    v = *r;
  }
  // A cell without a style uses entry 0. An index outside the list just means no date.
  auto s = whole(style.value_or("0"));
  if (s && *s >= 0 && static_cast<size_t>(*s) < date_style.size() && date_style[static_cast<size_t>(*s)])
    return date_of(v);
  // Parsed again rather than cast back from `v`, because a double can't hold every integer:
  // 9007199254740993 would come back as 9007199254740992.
  if (is_whole) return *whole(text);
  return v;
}

Workbook::Workbook(const Source& source) : impl_(std::make_unique<Impl>()) {
  // The archive is built from this stored copy, not from the parameter, so the bytes last as long
  // as the archive does.
  impl_->source = source;
  impl_->zip = std::make_unique<Archive>(impl_->source);
  impl_->read_workbook();
}

Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->names; }

bool Workbook::date1904() const { return impl_->date1904; }

// Gives only the rows the file stores, in rising order, and stops when the callback returns false.
// The same StoredRow is reused for each call, so a callback must copy or move out what it wants to
// keep.
void Workbook::each_stored_row(size_t index, size_t width, const std::function<bool(StoredRow&)>& row) const {
  if (index >= impl_->targets.size()) throw Error("it has no worksheet " + std::to_string(index + 1));
  const std::string& target = impl_->targets[index];
  if (target.empty() || !impl_->zip->find(target)) throw Error(UNREADABLE);
  EntryStream part(*impl_->zip, *impl_->zip->find(target));
  XmlReader x(part);
  StoredRow r;
  std::map<std::string, std::string> shared_formulas;  // si to the defining cell's text
  size_t done = 0;                                     // the last row number given
  bool in_data = false;
  while (x.next()) {
    int t = x.type();
    std::string_view name = x.local_name();
    if (name == "sheetData") {
      in_data = t == internal::ELEMENT && !x.empty_element();
      continue;
    }
    if (!in_data || t != internal::ELEMENT || name != "row") continue;
    size_t number = static_cast<size_t>(whole(x.attribute("r").value_or("")).value_or(0));
    // Keeps the numbers rising. A missing, zero or repeated number takes the next one: after row
    // 5, a row marked 3 is given as 6.
    if (number == 0 || number <= done) number = done + 1;
    done = number;
    r.number = number;
    r.cells.clear();
    r.unsaved.clear();
    r.formulas.clear();
    size_t next_col = 1;
    // An empty row has no END node, and the loop would swallow the rows after it.
    if (!x.empty_element()) {
      while (x.next()) {
        if (x.type() == internal::END && x.local_name() == "row") break;
        if (x.type() != internal::ELEMENT || x.local_name() != "c") continue;
        std::optional<std::string> attrs[3];
        x.attributes({"r", "t", "s"}, attrs);
        size_t col = column_of(attrs[0].value_or(""));
        // A cell without a reference sits right after the previous one: after B2 it is column 3.
        if (col == 0) col = next_col;
        next_col = col + 1;
        const auto& type = attrs[1];
        const auto& style = attrs[2];
        std::string text;
        bool have_value = false, formula = false;
        Formula written;
        if (!x.empty_element()) {
          while (x.next()) {
            const int kind = x.type();
            if (kind != internal::ELEMENT && kind != internal::END) continue;
            const std::string_view tag = x.local_name();
            if (kind == internal::END) {
              if (tag == "c") break;
              continue;
            }
            if (tag == "f") {
              formula = true;
              std::optional<std::string> f_attrs[2];
              x.attributes({"t", "si"}, f_attrs);
              const std::string kind = f_attrs[0].value_or("normal");
              written.array = kind == "array";
              if (!x.empty_element()) written.text = x.inner_text();
              // Only the defining cell of a shared formula carries text; the others name its `si`.
              // They get that text as the defining cell wrote it.
              if (kind == "shared" && f_attrs[1]) {
                if (!written.text.empty())
                  shared_formulas[*f_attrs[1]] = written.text;
                else if (auto it = shared_formulas.find(*f_attrs[1]); it != shared_formulas.end())
                  written.text = it->second;
              }
              continue;
            }
            // An empty `v` therefore leaves `have_value` false, and the cell counts as having no
            // value.
            if (x.empty_element()) continue;
            if (tag == "v") {
              text = x.inner_text();
              have_value = true;
            } else if (tag == "t" && type.value_or("") == "inlineStr") {
              // Appended, because rich inline text comes as several `t` pieces.
              text += x.inner_text();
            }
          }
        }
        // Tested only after the cell has been read to its end. The reader then stands at the next
        // cell, and a shared formula defined beyond `width` is still known to the cells that use
        // it.
        if (col > width) continue;
        if (formula) {
          written.col = col - 1;
          r.formulas.push_back(std::move(written));
        }
        // A formula saved without its result (another program than Excel
        // wrote the file) has no value to read.
        const bool unsaved = formula && (!have_value || text.empty());
        sheet::Cell value = unsaved ? sheet::Cell{} : impl_->cell(type, style, std::move(text), have_value);
        if (unsaved) r.unsaved.push_back(col - 1);
        if (std::holds_alternative<std::monostate>(value)) continue;
        // Grows only as far as the last cell with a value, so `cells` may be shorter than `width`.
        if (r.cells.size() < col) r.cells.resize(col);
        r.cells[col - 1] = std::move(value);
      }
    }
    if (!row(r)) return;
  }
}

// Fills the gaps each_stored_row() leaves, so the callback sees every row up to the last stored
// one, each `width` cells long. With 2 rows given and row 5 next, blank rows 3 and 4 come first.
void Workbook::each_row(size_t index, size_t width, const std::function<bool(std::vector<sheet::Cell>&)>& row) const {
  size_t done = 0;  // rows given so far
  std::vector<sheet::Cell> cells;
  each_stored_row(index, width, [&](StoredRow& r) {
    while (done + 1 < r.number) {
      // Made anew each time, since the callback may change or move the row it is given.
      std::vector<sheet::Cell> blank(width);
      ++done;
      if (!row(blank)) return false;
    }
    // Only ever pads: cells beyond `width` were skipped earlier.
    r.cells.resize(width);
    ++done;
    return row(r.cells);
  });
}

std::vector<std::vector<sheet::Cell>> sheet_rows(const Workbook& wb, size_t index) {
  std::vector<std::vector<sheet::Cell>> rows;
  wb.each_row(index, MAX_COLS, [&](std::vector<sheet::Cell>& r) {
    // Blank rows in gaps count as well, so a single cell in a very distant row ends here instead
    // of filling memory.
    if (rows.size() > static_cast<size_t>(MAX_ROWS))
      throw Error("it has more than " + num::grouped(MAX_ROWS) + " rows");
    rows.push_back(r);
    return true;
  });
  return rows;
}

}  // namespace kr::xlsx
