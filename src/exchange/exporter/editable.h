// The editable workbook: every tab of the round-trip with its stored rows,
// the read-me and the column guide, and, very hidden, the data mark and a
// copy of every tab as downloaded so that an upload knows what was changed.
#pragma once

#include <filesystem>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::exporter {

// The value as a workbook can hold it: text with a vertical tab or a page
// break gets a line break there, and the other control characters a
// workbook can't store (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F) are
// removed; everything else comes back unchanged.
Value xl_text(const Value& v);

// The workbook's bytes. Unless it is the blank template (the visible sheets
// with header rows only), the data mark is made first on `conn` (committed,
// and kept even when the build then fails) and every tab is read from one
// private copy of the data taken next (with_snapshot), closed on every path.
// Written as a stream to a private file in the data folder that is removed
// before returning. Texts are string cells, never formulas; a text longer
// than a cell holds is cut the same way on a tab and on its copy.
std::string to_editable_xlsx(db::Connection& conn, bool blank_template = false);
// The same saved at `path`, which is returned.
std::filesystem::path to_editable_xlsx(db::Connection& conn, const std::filesystem::path& path,
                                       bool blank_template = false);

}  // namespace kr::exporter
