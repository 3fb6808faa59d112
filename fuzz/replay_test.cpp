// Every input a fuzzer once found troublesome, and the seeds, go through
// their target again: no fuzzing here, the same files every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "targets.h"

namespace kr::fuzz {
namespace {

namespace fs = std::filesystem;

class Replay : public ::testing::TestWithParam<Named> {};

TEST_P(Replay, EveryCorpusFileGoesThroughCleanly) {
  const Named& t = GetParam();
  fs::path dir = fs::path(KR_FUZZ_CORPUS) / t.name;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++files;
  }
  EXPECT_GT(files, 0u) << "every target keeps at least its seeds";
  if (t.name == "request_head") request_head_done();
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<Named>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kr::fuzz
