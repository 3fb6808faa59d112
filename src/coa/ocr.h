// Text recognition through the OCR helper, a program of its own shipped in
// the "OCR" folder beside the program: it is started once per document,
// with a cleaned environment and a time limit, and answers with a JSON file
// holding the recognised text and the links decoded from QR codes. Running
// it outside the server keeps untrusted scans away from the server's memory.
// Nothing here logs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "coa/error.h"

namespace kr::coa {

inline constexpr const char* HELPER_NAME = "Kestrum OCR";
inline constexpr int OCR_TIMEOUT = 300;  // seconds one helper run may take
// The most resident memory one helper run may hold before it is stopped.
inline constexpr size_t OCR_MEMORY = 1536u << 20;
// The most pixels the helper looks at on one picture or page: a picture
// with more is left unread (its size is read before it is decoded), and a
// PDF page that would render to more is rendered at a lower resolution. A
// letter page at 300 dpi is 8.4 million; a 48-megapixel photo fits.
inline constexpr long long OCR_MAX_PIXELS = 50'000'000;
// The start of the helper's message for a picture past OCR_MAX_PIXELS.
inline constexpr const char* PICTURE_TOO_LARGE = "This picture is too large to read: ";

// The helper's path (the shipped folder, "OCR", HELPER_NAME) when anything
// is there; looked up on every call.
std::optional<std::filesystem::path> ocr_helper();
// Whether a recognition engine can run inside this program: never in this
// build, where the helper is the only way.
bool ocr_in_process();
// Whether scans and photos can be read here.
bool ocr_available();
// The operator's message why `what` ("it", "a photo") can't be read here.
std::string missing_ocr(const std::string& what);

// The environment the helper gets: this process's variables less the
// program's own KR_ settings (KR_OCR_THREADS stays) and less every variable
// whose name holds PASSWORD, SECRET, TOKEN, KEY or CREDENTIAL in any case.
std::map<std::string, std::string> helper_env();

// Runs the helper on one document (with "--qr" when only QR links are
// wanted): its parsed answer; an empty object when the run failed (couldn't
// start, ran out of time or past OCR_MEMORY, left no readable UTF-8 JSON);
// nothing when there
// is no helper. The exit status is not looked at. The answer file is removed
// whatever happens; one that can't be created throws coa::Error. A stop
// asked through `stop` ends the run at once (with all it started), as a
// failed run.
std::optional<nlohmann::ordered_json> helper_run(const std::string& path, bool qr_only = false,
                                                 std::stop_token stop = {});

// The recognised text of a scanned PDF or a photo, "" when nothing could be
// read. A helper run leaves the links it decoded for the document's QR look.
// Throws TooLarge with the helper's message for a picture past
// OCR_MAX_PIXELS.
std::string ocr_read(const std::string& path);

// The first link decoded from a QR code on the document, or nothing: the
// links a text read of the same document left are used once, else the
// helper runs with "--qr" (ended by a stop asked through `stop`).
std::optional<std::string> qr_link(const std::string& path, std::stop_token stop = {});

// The links cache's key for a document: its absolute path, normalised,
// links not resolved.
std::string document_key(const std::string& path);
// Takes the document's cached links out, in one step.
std::optional<std::vector<std::string>> take_links(const std::string& path);

}  // namespace kr::coa
