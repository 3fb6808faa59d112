// Text recognition through fake helpers written by the tests: the command
// line, the cleaned environment and closed files, answers that count as a
// failed run, the time limit, the links cache, and no helper at all.
#include "coa/ocr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_helper.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::coatest::COPY_ANSWER;
using kr::coatest::Shipped;
using nlohmann::ordered_json;

namespace {

// A line feed at the end adds no empty last line, so the number of lines equals the number of
// arguments the script wrote.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Waits up to three seconds (300 x 10 ms) for a process to end. A zombie counts as ended: it was
// killed, and only its parent has yet to collect it.
bool gone(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 300; ++i) {
    if (!std::filesystem::exists(stat)) return true;
    const std::string s = t::read_file(stat);
    // The name in the stat file stands in brackets and may contain a bracket itself, so the search
    // is for the last one; the state letter follows after a space.
    const size_t close = s.rfind(')');
    if (close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(HelperRun, ArgumentsEnvironmentAndFiles) {
  // The script records the names of the variables it received and whether descriptor 37 is open in
  // its own process, then answers as usual.
  Shipped helper(std::string("env | cut -d= -f1 > \"$DIR/env\"\n[ -e /proc/$$/fd/37 ] && echo open > \"$DIR/fd\"\n") +
                 COPY_ANSWER);
  helper.answer(R"({"text": "Peptide purity 99.5 %", "links": ["https://lab.example/r/1"], "other": 1})");
  t::EnvVar keep("KR_OCR_THREADS", "3"), pw("KR_PASSWORD", "pw"), data("KR_DATA_DIR", "/nowhere"),
      lower("kr_lower", "1"), key("MY_API_KEY", "1"), token("some_Token", "1"), secret("x_Secret_y", "1"),
      cred("CREDENTIALS_FILE", "1"), plain("PLAIN_SETTING", "ok");
  const int fd = ::open("/dev/null", O_RDONLY);
  // A descriptor made by dup2 is not closed on exec, so the helper would inherit it unless the
  // program closes it. The number is fixed so that the script knows where to look.
  ASSERT_EQ(::dup2(fd, 37), 37);
  ::close(fd);

  // A relative path reaches the helper absolute.
  const auto rel = std::filesystem::relative(helper / "COA Lot 12.pdf");
  auto got = coa::helper_run(rel.string());
  ::close(37);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["text"], "Peptide purity 99.5 %");
  auto args = lines(helper.args());
  // Two arguments, although the file name contains spaces: it must arrive as one, not split by a
  // shell.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], (helper / "COA Lot 12.pdf").string());
  EXPECT_TRUE(args[1].starts_with((helper.tmp() / "kr_ocr_").string()) && args[1].ends_with(".json")) << args[1];
  EXPECT_FALSE(std::filesystem::exists(helper / "fd")) << "the helper kept one of the program's files";

  const auto names = lines(t::read_file(helper / "env"));
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // Names beginning with KR_ are withheld in any letter case, with KR_OCR_THREADS let through as a
  // setting for the helper. Others are withheld for a word such as key, token, secret or
  // credential anywhere in them.
  EXPECT_TRUE(has("KR_OCR_THREADS"));
  EXPECT_TRUE(has("PLAIN_SETTING"));
  for (const char* n :
       {"KR_PASSWORD", "KR_DATA_DIR", "kr_lower", "MY_API_KEY", "some_Token", "x_Secret_y", "CREDENTIALS_FILE"})
    EXPECT_FALSE(has(n)) << n;

  // The run above returned a link, yet this look starts the helper again: helper_run on its own
  // remembers no links, only ocr_read does.
  coa::qr_link(rel.string());
  args = lines(helper.args());
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "--qr");
  EXPECT_EQ(args[1], (helper / "COA Lot 12.pdf").string());
  EXPECT_EQ(helper.answer_files_left(), 0);
}

TEST(HelperRun, WhatCountsAsAFailedRun) {
  struct Case {
    const char* what;
    std::string body;
    ordered_json want;
  };
  // The exit status is ignored: a valid answer followed by status 3 still counts. A list is valid
  // JSON and is passed on as it is, but gives ocr_read no text. The escape \377 makes printf write
  // the byte 0xFF, which never occurs in UTF-8.
  const std::vector<Case> cases = {
      {"writes nothing", "exit 0", ordered_json::object()},
      {"broken JSON", "printf '{\"text\": \"ok\"' > \"$LAST\"", ordered_json::object()},
      {"not UTF-8", "printf '{\"text\": \"\\377\"}' > \"$LAST\"", ordered_json::object()},
      {"removes the answer file", "rm \"$LAST\"", ordered_json::object()},
      {"valid, then a failure status", "printf '{\"text\": \"ok\"}' > \"$LAST\"; exit 3", ordered_json{{"text", "ok"}}},
      {"a list instead of an object", "printf '[1]' > \"$LAST\"", ordered_json::array({1})},
  };
  for (const auto& c : cases) {
    Shipped helper(c.body);
    auto got = coa::helper_run("doc.png");
    // A failed run still returns a value, an empty object; no value at all is kept for a missing
    // helper.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
    EXPECT_EQ(helper.answer_files_left(), 0) << c.what;
    // A failed text read leaves an empty list: the QR look runs no helper.
    EXPECT_EQ(coa::ocr_read("doc.png"), c.want.is_object() && c.want.contains("text") ? "ok" : "") << c.what;
    EXPECT_EQ(coa::qr_link("doc.png"), std::nullopt) << c.what;
    // The two runs are helper_run and ocr_read; a third would mean that qr_link had not used the
    // remembered list.
    EXPECT_EQ(helper.runs(), 2) << c.what;
  }
}

TEST(HelperRun, AHangingHelperIsKilledWithItsChildren) {
  // The background sleep is a child that would outlive the shell if only the shell were killed.
  // Both process numbers are written down before the wait, so they can be checked afterwards.
  Shipped helper("sleep 30 &\necho $! > \"$DIR/child\"\necho $$ > \"$DIR/self\"\nsleep 30");
  coa::internal::set_ocr_timeout(std::chrono::milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  auto got = coa::helper_run("doc.png");
  const auto took = std::chrono::steady_clock::now() - start;
  // Restored before the first check, because a failing ASSERT leaves the test at once and would
  // pass the short limit on to later tests.
  coa::internal::set_ocr_timeout(std::chrono::seconds(coa::OCR_TIMEOUT));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, ordered_json::object());
  // Far below the 30 seconds the script sleeps, so the run was cut short and didn't finish by
  // itself.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(gone(std::stoi(t::read_file(helper / "self"))));
  EXPECT_TRUE(gone(std::stoi(t::read_file(helper / "child"))));
  EXPECT_EQ(helper.answer_files_left(), 0);
}

TEST(LinksCache, ATextReadsLinksServeOneQrLook) {
  Shipped helper(COPY_ANSWER);
  helper.answer(R"({"text": "", "links": ["https://lab.example/r/1", "https://lab.example/r/2"]})");
  const auto doc = helper / "scan.png";
  // Stored under a relative path and looked up under an absolute one: both must lead to the same
  // entry.
  EXPECT_EQ(coa::ocr_read(std::filesystem::relative(doc).string()), "");
  EXPECT_EQ(coa::qr_link(doc.string()), "https://lab.example/r/1");
  EXPECT_EQ(helper.runs(), 1);
  // Taken out once: the next look runs the helper again, with --qr.
  helper.answer(R"({"text": "ignored", "links": ["https://lab.example/r/3"]})");
  EXPECT_EQ(coa::qr_link(doc.string()), "https://lab.example/r/3");
  EXPECT_EQ(helper.runs(), 2);
  EXPECT_EQ(lines(helper.args())[0], "--qr");
  // The entry was used up above, so each answer comes from a new run. An empty, absent or null
  // list all mean no link.
  for (const char* answer : {R"({"text": "x", "links": []})", R"({"text": "x"})", R"({"links": null})"}) {
    helper.answer(answer);
    EXPECT_EQ(coa::qr_link(doc.string()), std::nullopt) << answer;
  }
}

TEST(NoHelper, NothingRunsAndTheMessagesSayWhy) {
  Shipped none("", false);
  EXPECT_FALSE(coa::ocr_available());
  EXPECT_EQ(coa::helper_run("doc.png"), std::nullopt);
  EXPECT_EQ(coa::ocr_read("doc.png"), "");
  EXPECT_EQ(coa::qr_link("doc.png"), std::nullopt);
  // Without a helper, ocr_read remembers nothing, unlike a failed run, which leaves an empty list.
  EXPECT_FALSE(coa::take_links("doc.png"));
  const std::string here =
      "Reading a photo needs the OCR folder that comes beside Kestrum, and it isn't there. Copy the whole Kestrum "
      "folder again, or type the values in by hand.";
  {
    t::EnvVar pw("KR_PASSWORD", std::nullopt);
    EXPECT_EQ(coa::missing_ocr("a photo"), here);
  }
  {
    // An empty password counts as none, so the wording stays that of a local copy.
    t::EnvVar pw("KR_PASSWORD", "");
    EXPECT_EQ(coa::missing_ocr("a photo"), here);
  }
  t::EnvVar pw("KR_PASSWORD", "secret");
  EXPECT_EQ(coa::missing_ocr("it"),
            "Reading it isn't available on this server right now. Type the values in by hand meanwhile.");
}

TEST(HelperRun, AnAnswerFileThatCantBeMadeReachesTheCaller) {
  Shipped helper(COPY_ANSWER);
  // Replaces the folder set by Shipped with one that doesn't exist, so the answer file can't be
  // created.
  t::EnvVar tmp("TMPDIR", (helper / "no such folder").string());
  // The error is thrown rather than turned into an empty object as for a failed run. The file is
  // made before the helper starts, hence no runs below.
  EXPECT_THROW(coa::helper_run("doc.png"), coa::Error);
  EXPECT_THROW(coa::ocr_read("doc.png"), coa::Error);
  EXPECT_EQ(helper.runs(), 0);
}
