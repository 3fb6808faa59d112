// The shipped list of trusted authorities for outgoing secure connections,
// put in force when this computer has none of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kr::paths {

// Puts the shipped list of trusted authorities in force when, and only
// when, nobody named a list (SSL_CERT_FILE, SSL_CERT_DIR) and the TLS
// library has none of its own (its default file is missing and its default
// folder is missing or empty). Then SSL_CERT_FILE and KR_SHIPPED_CERTS both
// name the shipped list, and its path is returned; a later call that finds
// its own earlier setting returns the same path. Otherwise none, with
// nothing changed. Never throws. Runs from load(), before any thread starts.
std::optional<std::string> use_shipped_certificates();
// The same, with the library's default places and the shipped list given.
std::optional<std::string> use_shipped_certificates(const std::filesystem::path& default_file,
                                                    const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& shipped);

}  // namespace kr::paths
