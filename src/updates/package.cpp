/*
 * Turns the bytes of an update zip into a checked manifest and program, and fetches such bytes
 * from the address in the feed's payload. The two checks are separate: download compares the whole
 * zip with the feed's size and hash, while read_package compares the program inside it with the
 * signed manifest. The manifest is opened with the key before its fields are used, and its size
 * then bounds the unpacking of the program.
 */
#include "updates/package.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "exchange/archive/reader.h"
#include "updates/documents.h"
#include "updates/feed.h"

namespace kr::updates {

namespace {

const char* NOT_OURS = "That isn't a Kestrum update file.";
const char* DAMAGED_FILE = "That update file is damaged.";
const char* INCOMPLETE = "That update file is incomplete.";
const char* CHANGED = "That update file was changed or damaged after it was made, so it won't be installed.";

// At most `bound` bytes of a member, however much it would unpack to.
std::string read_bounded(const archive::Reader& zip, int64_t index, uint64_t bound) {
  archive::EntryStream in(zip, index);
  std::string out;
  char buf[64 * 1024];
  while (out.size() < bound) {
    // The last request is trimmed to what is left: with a bound of 65,537 and full reads, the loop
    // asks for 65,536 bytes, then 1.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, bound - out.size()));
    const size_t n = in.read(buf, want);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// A number written with a fraction, even 3.0, gives nothing, as do text and negative numbers.
std::optional<uint64_t> whole_number(const Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer() && j.get<int64_t>() >= 0) return static_cast<uint64_t>(j.get<int64_t>());
  return std::nullopt;
}

}  // namespace

Package read_package(std::string_view raw, std::string_view public_key) {
  std::optional<archive::Reader> zip;
  Json doc;
  try {
    zip.emplace(archive::Reader::of_bytes(raw));
    const auto at = zip->find("manifest.json");
    if (!at || zip->member(*at).size > MAX_MANIFEST) throw UpdateError(NOT_OURS);
    // Reading one byte past the limit makes an entry that unpacks larger than its directory size
    // show up as too long, instead of being cut to a passing length.
    const std::string text = read_bounded(*zip, *at, MAX_MANIFEST + 1);
    if (text.size() > MAX_MANIFEST || !text::valid_utf8(text)) throw UpdateError(NOT_OURS);
    auto parsed = json::parse(text);
    if (!parsed) throw UpdateError(NOT_OURS);
    doc = std::move(*parsed);
  } catch (const archive::ReadError&) {
    throw UpdateError(NOT_OURS);
  }
  Json man = open_signed(doc, public_key);
  const auto stamp_it = man.is_object() ? man.find("stamp") : man.end();
  std::optional<std::string> version;
  if (man.is_object() && stamp_it != man.end() && stamp_it->is_string())
    version = version_of(stamp_it->get_ref<const std::string&>());
  // value() throws on anything but an object, so is_object has to be tested first.
  if (!man.is_object() || man.value("kind", Json()) != "package" || !version) throw UpdateError(DAMAGED_FILE);

  const auto exe_at = zip->find(std::string(EXE_NAME));
  if (!exe_at) throw UpdateError(INCOMPLETE);
  const auto size = whole_number(man.value("exe_size", Json()));
  if (!size || zip->member(*exe_at).size != *size) throw UpdateError(CHANGED);
  std::string exe;
  try {
    exe = read_bounded(*zip, *exe_at, *size + 1);
  } catch (const archive::ReadError&) {
    // A broken stream or a checksum the archive itself refuses: the bytes
    // are not the ones that were signed.
    throw UpdateError(CHANGED);
  }
  const Json sha = man.value("exe_sha256", Json());
  if (exe.size() != *size || !sha.is_string() || crypto::sha256_hex(exe) != sha.get<std::string>())
    throw UpdateError(CHANGED);
  // Taken from the signed stamp, this replaces any version the manifest itself carried.
  man["version"] = *version;
  return Package{std::move(man), std::move(exe)};
}

std::string download(const Json& avail) {
  const Json url = avail.is_object() ? avail.value("url", Json()) : Json();
  std::string bytes = _get(url.is_string() ? url.get<std::string>() : std::string(), MAX_PACKAGE);
  const auto size = whole_number(avail.value("size", Json()));
  const Json sha = avail.value("sha256", Json());
  // _get hands back a cut-off answer as far as it came, so a short download is caught here.
  if (!size || bytes.size() != *size || !sha.is_string() || crypto::sha256_hex(bytes) != sha.get<std::string>())
    throw UpdateError("The download didn't arrive complete. Try again.");
  return bytes;
}

}  // namespace kr::updates
