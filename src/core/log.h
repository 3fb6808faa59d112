// The program's one log, logger "kestrum": a rotating UTF-8 file in the data
// folder (5 MiB, three old copies: kestrum.log.1 .. .3) plus standard output
// when there is one. Lines read "2026-12-17 06:38:59,123 INFO message".
// Before setup() lines go to standard error only. Thread-safe.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace kr::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Opens (or reopens) the log file. `to_stdout`: also echo lines there.
void setup(const std::filesystem::path& file, bool to_stdout = true, size_t max_bytes = 5 * 1024 * 1024,
           int backups = 3);
// Closes the file; later lines go to standard error.
void shutdown();

void write(Level level, const std::string& message);
inline void info(const std::string& m) { write(Level::Info, m); }
inline void warning(const std::string& m) { write(Level::Warning, m); }
inline void error(const std::string& m) { write(Level::Error, m); }
// An error line followed by the exception's kind and message.
void exception(const std::string& message, const std::exception& e);
// An error as a warning line shows it: its class name without namespaces
// and its quoted text, as in OperationalError('database is locked').
std::string repr(const std::exception& e);
// The error's class name alone, as repr() gives it.
std::string kind(const std::exception& e);

}  // namespace kr::log
