// kestrum-dev updates: the signing tool (a key pair, signed documents and
// packages) and the update operations on a data folder or a program folder.
// Every answer is JSON on standard output; a refusal prints the exact
// UpdateError text and exits with status 1.
#include "updates/updates.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/archive/zip_writer.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace updates_verbs {

namespace {

namespace updates = kr::updates;
namespace crypto = kr::crypto;
using updates::Json;

// Maps each verb to one signing, packaging or update call and prints its answer as JSON. Control
// enters at updates_cmd, which calls run and turns two kinds of exception into exit status 1;
// others pass on to its caller. The signing verbs work on files alone: slurp reads them,
// secret_from and public_from decode the keys, parsed reads the JSON. Verbs on a data folder go
// through open_data first, while those on a program folder hand the path straight to the update
// code.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kr::Error("can't read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The mode is an argument because keygen needs 0600 for a secret
// key, while packages take the default.
void spill(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open leaves the stream in an error state, so this check also covers a path that can't
  // be created.
  if (!out) throw kr::Error("can't write " + path);
  out.close();
  ::chmod(path.c_str(), mode);
}

// The value after `flag` among the arguments, if any.
std::optional<std::string> option(const std::vector<std::string>& a, const std::string& flag) {
  // The first match wins. The bound i + 1 leaves out the last word, so a flag with nothing after
  // it counts as absent: keygen --out finds no value and ends in exit status 2.
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == flag) return a[i + 1];
  return std::nullopt;
}

// Strips the text before decoding, because keygen ends the file with a newline. The 32 bytes asked
// for are 64 hex digits.
std::string secret_from(const std::string& key_file) {
  auto seed = crypto::unhex(kr::text::strip(slurp(key_file)));
  if (!seed || seed->size() != 32) throw kr::Error(key_file + " doesn't hold a 32-byte key in hex");
  return *seed;
}

// A missing --key gives an empty string and no error, which keeps the option optional; a key that
// is given must decode to 32 bytes.
std::string public_from(const std::vector<std::string>& a) {
  auto hex = option(a, "--key");
  if (!hex) return {};
  auto key = crypto::unhex(*hex);
  if (!key || key->size() != 32) throw kr::Error("--key takes 64 hex digits");
  return *key;
}

// The text in what names the source in the error, so a bad file shows its path.
Json parsed(const std::string& text, const std::string& what) {
  auto j = kr::json::parse(text);
  if (!j) throw kr::Error(what + " isn't JSON");
  return *j;
}

// The folder is set in the environment before the paths are loaded. Opening goes through init_db,
// which creates a database or brings it up to date, so even state can change the folder it reports
// on.
std::unique_ptr<kr::db::Connection> open_data(const std::string& data_dir) {
  ::setenv("KR_DATA_DIR", data_dir.c_str(), 1);
  kr::paths::load();
  return kr::upgrade::init_db();
}

void print(const Json& j) { std::cout << kr::json::dumps(j) << "\n"; }
void print(const kr::Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

// Positional words are read by index and options are searched for by name, so options must follow
// the positional words. The size checks are lower bounds to leave room for them.
int run(const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  if (cmd == "keygen" && option(a, "--out")) {
    const std::string secret = crypto::random_bytes(32);
    spill(*option(a, "--out"), crypto::hex(secret) + "\n", 0600);
    // Prints just the public half; the secret goes to the file alone.
    print(Json{{"public", crypto::hex(crypto::ed25519_public_key(secret))}});
    return 0;
  }
  if (cmd == "sign" && a.size() >= 3) {
    print(updates::sign(secret_from(a[1]), parsed(slurp(a[2]), a[2])));
    return 0;
  }
  if (cmd == "open" && a.size() >= 2) {
    print(updates::open_signed(parsed(slurp(a[1]), a[1]), public_from(a)));
    return 0;
  }
  if (cmd == "stamp" && a.size() >= 2) {
    const auto v = updates::version_of(std::string_view(a[1]));
    // No version in the text prints null, as check and previous do when they have nothing to
    // report.
    print(v ? Json(*v) : Json());
    return 0;
  }
  if (cmd == "package" && a.size() >= 4 && option(a, "--out")) {
    const std::string exe = slurp(a[2]);
    Json man = Json::object();
    man["kind"] = "package";
    man["stamp"] = a[3];
    man["exe_size"] = exe.size();
    // Size and hash are taken from the same bytes that go into the archive, and are set before
    // signing, so the signature over the manifest covers them too.
    man["exe_sha256"] = crypto::sha256_hex(exe);
    man["notes"] = option(a, "--notes") ? parsed(slurp(*option(a, "--notes")), "the notes") : Json::array();
    kr::archive::MemorySink sink;
    kr::archive::ZipWriter zip(sink);
    zip.add_bytes("manifest.json", kr::json::dumps(updates::sign(secret_from(a[1]), man)), std::time(nullptr));
    zip.add_bytes(std::string(updates::EXE_NAME), exe, std::time(nullptr));
    // Must come before the bytes are taken, since a ZIP archive ends with its central directory.
    zip.finish();
    const std::string bytes = std::move(sink).take();
    spill(*option(a, "--out"), bytes);
    // These describe the whole package file, unlike exe_size and exe_sha256, which describe the
    // program inside it.
    print(Json{{"size", bytes.size()}, {"sha256", crypto::sha256_hex(bytes)}});
    return 0;
  }
  if (cmd == "read-package" && a.size() >= 2) {
    auto pkg = updates::read_package(slurp(a[1]), public_from(a));
    Json out = pkg.manifest;
    // Added to the printed copy only: the measured length, to set beside the manifest's own
    // exe_size.
    out["exe_bytes"] = pkg.exe.size();
    print(out);
    return 0;
  }
  if (cmd == "check" && a.size() >= 2) {
    auto c = open_data(a[1]);
    auto newer = updates::check(*c, option(a, "--feed"));
    print(newer ? *newer : Json());
    return 0;
  }
  if (cmd == "state" && a.size() >= 2) {
    auto c = open_data(a[1]);
    print(kr::Value(updates::state(*c)));
    return 0;
  }
  if (cmd == "due" && a.size() >= 2) {
    auto c = open_data(a[1]);
    print(Json(updates::due(*c, option(a, "--now"))));
    return 0;
  }
  if (cmd == "previous" && a.size() >= 2) {
    auto p = updates::previous(a[1]);
    print(p ? kr::Value(p->to_map()) : kr::Value());
    return 0;
  }
  if (cmd == "swap-in" && a.size() >= 3) {
    // swap_in takes the program's bytes first and the folder second, the reverse of the command
    // line.
    print(Json(updates::swap_in(slurp(a[2]), a[1], option(a, "--stamp")).string()));
    return 0;
  }
  if (cmd == "swap-back" && a.size() >= 2) {
    auto [path, stamp] = updates::swap_back(a[1], option(a, "--stamp"));
    print(Json{{"path", path.string()}, {"stamp", stamp}});
    return 0;
  }
  if (cmd == "tidy" && a.size() >= 2) {
    print(Json(updates::tidy(a[1], option(a, "--today"))));
    return 0;
  }
  return 2;
}

int updates_cmd(const std::vector<std::string>& a) {
  try {
    return run(a);
  } catch (const updates::UpdateError& e) {
    std::cout << e.what() << "\n";
    return 1;
  } catch (const std::system_error& e) {
    // Filesystem exceptions derive from system_error and land here; stderr keeps them apart from
    // the refusals on standard output.
    std::cerr << e.what() << "\n";
    return 1;
  }
}

KR_DEV_COMMAND("updates",
               "keygen --out KEY\nsign KEY PAYLOAD.json\nopen DOC [--key PUBHEX]\nstamp TEXT\n"
               "package KEY EXE STAMP [--notes NOTES.json] --out FILE\nread-package FILE [--key PUBHEX]\n"
               "check DATA_DIR [--feed URL]\nstate DATA_DIR\ndue DATA_DIR [--now T]\nprevious FOLDER\n"
               "swap-in FOLDER EXE [--stamp S]\nswap-back FOLDER [--stamp S]\ntidy FOLDER [--today D]",
               updates_cmd, "keygen", "sign", "open", "stamp", "package", "read-package", "check", "state", "due",
               "previous", "swap-in", "swap-back", "tidy");

}  // namespace

}  // namespace updates_verbs
