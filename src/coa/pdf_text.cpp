#include "coa/pdf_text.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "coa/internal/answer.h"
#include "coa/internal/pdf_read.h"
#include "coa/ocr.h"
#include "core/log.h"
#include "platform/library.h"
#include "platform/placement_spawn.h"

namespace kr::coa {

namespace {

// The helper gets a little longer than its own clock allows, so that it
// can say it ran out of time before it is stopped for it.
constexpr auto HELPER_LIMIT = std::chrono::seconds(READ_SECONDS + 5);

std::optional<std::filesystem::path> reader() {
  auto found = platform::module_file(PDF_READER);
  if (!found) {
    static std::once_flag told;
    std::call_once(told, [] { log::warning(std::string("PDF files can't be read: ") + PDF_READER + " not found"); });
  }
  return found;
}

}  // namespace

namespace {

// Runs the reading helper on `path` (with its extra arguments) and gives
// its answer, or none when it could not be started or said nothing
// readable. Past the memory or time bound it throws TooLarge.
std::optional<nlohmann::ordered_json> ask_reader(const std::string& path, std::vector<std::string> extra) {
  auto exe = reader();
  if (!exe) return std::nullopt;
  std::string answer;
  try {
    answer = internal::make_answer_file("PDF text");
  } catch (const Error& e) {
    log::warning(e.what());
    return std::nullopt;
  }
  nlohmann::ordered_json got = nlohmann::ordered_json::object();
  platform::Ended ended;
  try {
    std::vector<std::string> env;
    for (const auto& [name, value] : helper_env()) env.push_back(name + "=" + value);
    std::vector<std::string> args{document_key(path), answer};
    for (auto& a : extra) args.push_back(std::move(a));
    pid_t pid = platform::spawn(exe->string(), args, {.new_session = true, .quiet = true, .env = env});
    ended = platform::wait_within(pid, HELPER_LIMIT, READ_MEMORY, true);
    if (ended.status) got = internal::read_answer(answer);
  } catch (const std::exception&) {
    // Not started: read as a file that can't be read.
  }
  std::error_code ec;
  std::filesystem::remove(answer, ec);
  if (ended.out_of_memory) throw TooLarge(internal::memory_too_large());
  if (ended.out_of_time) throw TooLarge(internal::time_too_large());
  if (!got.is_object()) return std::nullopt;
  if (auto it = got.find("too_large"); it != got.end() && it->is_string()) throw TooLarge(it->get<std::string>());
  return got;
}

}  // namespace

std::pair<std::string, int> pdf_text(const std::string& path) {
  auto got = ask_reader(path, {});
  if (!got) return {"", 0};
  auto text = got->find("text");
  auto pages = got->find("pages");
  if (text == got->end() || !text->is_string() || pages == got->end() || !pages->is_number_integer()) return {"", 0};
  return {text->get<std::string>(), pages->get<int>()};
}

std::vector<std::string> plain_page_texts(const std::string& path, int max_pages) {
  std::vector<std::string> out;
  if (max_pages <= 0) return out;
  try {
    auto got = ask_reader(path, {"--plain-pages", std::to_string(std::min(max_pages, MAX_TEXT_PAGES))});
    if (!got) return out;
    auto pages = got->find("pages_text");
    if (pages == got->end() || !pages->is_array()) return out;
    for (const auto& p : *pages) out.push_back(p.is_string() ? p.get<std::string>() : std::string());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

}  // namespace kr::coa
