/*
 * Creates the temporary file for a helper's answer and reads such a file back as JSON. The two
 * fail differently: creation throws, as no helper could answer without the file, while an
 * unreadable answer becomes an empty object. The caller owns the file at the returned path.
 */
#include "coa/internal/answer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "coa/error.h"
#include "core/json.h"
#include "core/text.h"

namespace kr::coa::internal {

namespace fs = std::filesystem;

std::string make_answer_file(const std::string& what) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) throw Error("Can't find the temporary folder for the " + what + " answer: " + ec.message());
  std::string name = (dir / "kr_ocr_XXXXXX.json").string();
  // mkstemps fills in the six X's within `name` itself; 5 is the length of ".json" and must change
  // with that suffix.
  int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) throw Error("Can't create the " + what + " answer file in " + dir.string() + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return name;
}

nlohmann::ordered_json read_answer(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::ordered_json::object();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || !text::valid_utf8(bytes)) return nlohmann::ordered_json::object();
  auto parsed = json::parse(bytes);
  return parsed ? *parsed : nlohmann::ordered_json::object();
}

}  // namespace kr::coa::internal
