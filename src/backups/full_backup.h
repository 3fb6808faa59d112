// The full backup: one zip holding what puts the whole business back.
//
// In order: the database (a copy with the stored secrets left out, and
// with the sign-ins left out in a Manager's copy), every stored document
// (COAs/, Receipts/, Packing photos/, at any depth, without files still
// being saved under a ".part" name), the logo (branding/) and the guide,
// BACKUP_INFO.txt. The live database and the document folders are only
// read.
#pragma once

#include <filesystem>

#include "exchange/archive/zip_writer.h"

namespace kr::db {
class Connection;
}

namespace kr::backups {

namespace fs = std::filesystem;

// Writes the whole zip into `sink` (positioned at the start of what it may
// fill) and finishes it. The database copy is made in the backups folder
// under an "_archive_" name, owner only, and removed on every path. Errors
// reach the caller unchanged; the sink then holds a zip to throw away.
void write_archive(archive::ByteSink& sink, bool sign_ins = true);

// Strips a copy of the database: the stores' consumer secrets, the EZFormz
// key and the mail password go (every other settings member stays, in its
// order); 2-step secrets locked with this computer's key are written plain
// unless the key travels with the data; without `sign_ins`, the sign-ins
// too (leave_out_sign_ins). Then commits and compacts the file. Refuses
// the live database.
void leave_out_secrets(const fs::path& db_file, bool sign_ins = true);

// Every user gets the hash of a fresh random password nobody knows, loses
// 2-step sign-in and backup codes and has every sign-in ended; remembered
// browsers and 2-step set-ups in progress go. A table or column the
// database lacks ends it quietly. The caller commits.
void leave_out_sign_ins(db::Connection& c);

}  // namespace kr::backups
