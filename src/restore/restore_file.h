// Replacing the whole business, records and documents, with a staged
// backup file the owner has confirmed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kr::restore {

struct FileRestored {
  std::optional<std::string> snapshot;  // the safety snapshot's file name; none without a live file
  bool signed_out = false;              // every sign-in ended
  std::vector<std::string> redo;        // what to set up again, "sign_ins" last when it applies
};

// Restores the staged backup `token`. Before anything changes: the staged
// files still there (else "no longer waiting"), its database sound, and
// room on the disk, each a backups::BackupFileError. Then a safety
// snapshot whose ".files" folder takes the current documents, the
// backup's database written into the live file, this computer's own
// settings put back (sign-in required when either side required it), the
// backup's documents unpacked into the stores (never outside them), the
// stored secrets locked again and the schema brought up to date; the
// staged files go at the end. A failure before the live file was replaced
// puts everything back and says the restore couldn't start; one after it
// undoes nothing and names the safety snapshot as the way back. Both are
// BackupFileError with the failure kept as the nested cause. Other
// failures before the safety snapshot pass on unchanged.
// The caller holds off store checks and imports and has let go of its
// connections.
FileRestored restore_staged(const std::optional<std::string>& token);

}  // namespace kr::restore
