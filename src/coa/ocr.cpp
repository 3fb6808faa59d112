/*
 * Reads scans by starting a separate helper program per document and picking the text and links
 * out of its JSON answer. helper_run does the work for both entry points: ocr_read returns the
 * text and leaves the links in a cache under document_key, and qr_link takes that entry out before
 * it considers a run of its own. Reading the text first therefore spares a second run. The folder
 * override and the cache each have their own mutex, and the time limit is atomic, so these can be
 * used from several threads.
 */
#include "coa/ocr.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "coa/internal/answer.h"
#include "coa/internal/ocr_settings.h"
#include "core/text.h"
#include "paths/paths.h"
#include "platform/placement_spawn.h"

extern char** environ;

namespace kr::coa {

namespace fs = std::filesystem;

namespace {

// Looked for anywhere in the upper-cased name, so a harmless variable such as KEYBOARD_LAYOUT is
// held back too.
constexpr std::array<const char*, 5> SECRET_WORDS = {"PASSWORD", "SECRET", "TOKEN", "KEY", "CREDENTIAL"};
constexpr const char* HELPER_KEEPS = "KR_OCR_THREADS";

std::mutex settings_mutex;
std::optional<fs::path> shipped_override;
std::atomic<long long> timeout_ms{OCR_TIMEOUT * 1000LL};

// Returns a copy made under the lock, so a later set_shipped_dir can't change the path a caller is
// using.
fs::path shipped_folder() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return shipped_override ? *shipped_override : paths::shipped_dir();
}

// The links of the last helper run per document; storing an entry and
// taking one out are each one step under the lock.
struct LinksCache {
  std::mutex m;
  std::unordered_map<std::string, std::vector<std::string>> links;
};
LinksCache& last_links() {
  static LinksCache cache;
  return cache;
}

void store_links(const std::string& key, std::vector<std::string> links) {
  auto& cache = last_links();
  std::lock_guard<std::mutex> lock(cache.m);
  // An empty list is stored as well: it records that the document was looked at, and qr_link then
  // returns nothing without starting the helper.
  cache.links[key] = std::move(links);
}

bool server_mode() {
  const char* pw = std::getenv("KR_PASSWORD");
  // A variable that is set but empty counts as not being a server.
  return pw && *pw;
}

// A member of an answer object: a text, or "" when missing, null or not text.
std::string answer_text(const nlohmann::ordered_json& got) {
  if (!got.is_object()) return "";
  auto it = got.find("text");
  return it != got.end() && it->is_string() ? it->get<std::string>() : "";
}

// Entries that aren't text are skipped and the order is kept, because qr_link returns the first
// one.
std::vector<std::string> answer_links(const nlohmann::ordered_json& got) {
  std::vector<std::string> out;
  if (!got.is_object()) return out;
  auto it = got.find("links");
  if (it == got.end() || !it->is_array()) return out;
  for (const auto& link : *it)
    if (link.is_string()) out.push_back(link.get<std::string>());
  return out;
}

}  // namespace

namespace internal {

void set_shipped_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  shipped_override = std::move(dir);
}

// Loaded when a run starts waiting, so a run already under way keeps its earlier limit.
void set_ocr_timeout(std::chrono::milliseconds limit) { timeout_ms = limit.count(); }

}  // namespace internal

std::optional<fs::path> ocr_helper() {
  fs::path helper = shipped_folder() / "OCR" / HELPER_NAME;
  std::error_code ec;
  // symlink_status doesn't follow a link, so even a dangling one counts as present; with the error
  // code, a failed lookup reads as absent instead of throwing.
  if (fs::exists(fs::symlink_status(helper, ec))) return helper;
  return std::nullopt;
}

bool ocr_in_process() { return false; }

bool ocr_available() { return ocr_helper().has_value() || ocr_in_process(); }

std::string missing_ocr(const std::string& what) {
  if (server_mode())
    return "Reading " + what + " isn't available on this server right now. Type the values in by hand meanwhile.";
  if (paths::on_mac())
    return "Reading " + what +
           " needs the OCR program inside the Kestrum app, and it isn't there. Download Kestrum again and drag it "
           "into Applications, or type the values in by hand.";
  return "Reading " + what + " needs the OCR folder that comes beside " + paths::PROGRAM_NAME +
         ", and it isn't there. Copy the whole Kestrum folder again, or type the values in by hand.";
}

std::map<std::string, std::string> helper_env() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(entry.substr(0, eq));
    const std::string up = text::upper(name);
    // The exception is matched in exact case while the prefix is matched in any case, so
    // "kr_ocr_threads" is dropped.
    if (name != HELPER_KEEPS && text::starts_with(up, "KR_")) continue;
    bool secret = false;
    for (const char* word : SECRET_WORDS)
      if (up.find(word) != std::string::npos) secret = true;
    if (!secret) out.emplace(name, std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::string document_key(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

std::optional<nlohmann::ordered_json> helper_run(const std::string& path, bool qr_only, std::stop_token stop) {
  auto helper = ocr_helper();
  if (!helper) return std::nullopt;
  // Created outside the try block, so a failure here reaches the caller instead of passing for an
  // empty answer.
  const std::string answer = internal::make_answer_file("OCR");
  nlohmann::ordered_json got = nlohmann::ordered_json::object();
  try {
    std::vector<std::string> args;
    if (qr_only) args.push_back("--qr");
    // The absolute path starts with a slash, so a document named "--qr" can't be taken for the
    // option, and the helper doesn't depend on the working directory.
    args.push_back(document_key(path));
    args.push_back(answer);
    std::vector<std::string> env;
    for (const auto& [name, value] : helper_env()) env.push_back(name + "=" + value);
    pid_t pid = platform::spawn(helper->string(), args, {.new_session = true, .quiet = true, .env = env});
    // The exit status is not looked at: a helper that wrote its answer and
    // then failed still answered. A run cut off at the limit failed.
    if (platform::wait_within(pid, std::chrono::milliseconds(timeout_ms.load()), OCR_MEMORY, true, stop).status)
      got = internal::read_answer(answer);
  } catch (const std::exception&) {
    // Swallowing the exception turns it into a failed run and lets control reach the removal of
    // the answer file below.
    got = nlohmann::ordered_json::object();
  }
  std::error_code ec;
  // The error code keeps a failed removal from throwing away an answer already read.
  fs::remove(answer, ec);
  return got;
}

std::string ocr_read(const std::string& path) {
  auto got = helper_run(path, false);
  if (!got) return "";
  // Stored before the size check can throw, so a later qr_link finds an entry even for a picture
  // that was too large.
  store_links(document_key(path), answer_links(*got));
  if (auto it = got->find("too_large"); got->is_object() && it != got->end() && it->is_string()) {
    const std::string message = it->get<std::string>();
    // A message with any other beginning is ignored, and the text is returned as usual.
    if (text::starts_with(message, PICTURE_TOO_LARGE)) throw TooLarge(message);
  }
  return answer_text(*got);
}

std::optional<std::vector<std::string>> take_links(const std::string& path) {
  auto& cache = last_links();
  const std::string key = document_key(path);
  // Held from the lookup through the erase, so two callers can't both take the same list.
  std::lock_guard<std::mutex> lock(cache.m);
  auto it = cache.links.find(key);
  if (it == cache.links.end()) return std::nullopt;
  auto links = std::move(it->second);
  cache.links.erase(it);
  return links;
}

std::optional<std::string> qr_link(const std::string& path, std::stop_token stop) {
  std::vector<std::string> links;
  // A cached entry settles the question even when it is empty; the helper runs only when there is
  // no entry.
  if (auto cached = take_links(path)) {
    links = std::move(*cached);
  } else if (auto got = helper_run(path, true, std::move(stop))) {
    links = answer_links(*got);
  }
  if (links.empty()) return std::nullopt;
  return links.front();
}

}  // namespace kr::coa
