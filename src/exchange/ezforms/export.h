// The EZForms export file, and EZFormz API orders grouped the same way:
// export forms of submissions with their catalogue rows, the shape the
// form-order import takes from either kind of export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "exchange/ezforms/zone.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// The largest EZForms export read, in bytes.
inline constexpr uint64_t MAX_BYTES = 209715200;

// The forms of an EZForms export file that have a submission or a
// catalogue row, ordered by each form's earliest order day (a form without
// orders last; ties in file order), every submission with `paid`. Orders
// without an id are left out (and counted in one warning). Throws
// forms::ExportError with the owner's message when the file can't be read,
// is over MAX_BYTES, isn't UTF-8 JSON, holds no forms and orders, or no
// order; an entry that isn't a record throws another error. Reads the
// file and nothing else.
std::vector<forms::ExportForm> read_export(const std::filesystem::path& path);

// The same for the file's bytes already read (after the size test).
std::vector<forms::ExportForm> read_export_text(std::string bytes);

// A new EZFormz export form "ez:" + fid: titled by `title`, else `slug`
// (each squeezed), else "EZFormz form", its stock kind guessed from that
// title; no submissions, no catalogue rows, no read_at.
forms::ExportForm _form(const Value& fid, const Value& title, const Value& slug = Value());

// Unix seconds of an export time: a number (above 1e12 in milliseconds) or
// ISO 8601 text, "Z" read as UTC and no offset as this computer's local
// time (a date alone its local midnight); none for anything else.
std::optional<double> _epoch(const Value& v);

// API orders (each in full) grouped into export forms in the order of each
// form's first order, every submission with `paid`. `catalogs`, `titles`
// and `kinds` are by bare form id; a form's lines are limited to known
// options exactly when its catalogue isn't empty; a non-empty kind replaces
// the guessed stock kind as it is. Orders that aren't records or have no
// id are passed over.
std::vector<forms::ExportForm> subs_from_api(const Value& orders,
                                             const std::map<std::string, std::vector<forms::CatalogRow>>& catalogs,
                                             const date::time_zone* tz,
                                             const std::map<std::string, std::string>* titles = nullptr,
                                             const std::map<std::string, std::string>* kinds = nullptr);

}  // namespace kr::ezforms
