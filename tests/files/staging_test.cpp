// Held COAs: held names of one form only, checked before anything touches
// the disk; the info file written whole in Python's JSON form and read back;
// entries older than a day tidied, each by its own time.
#include "files/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "core/clock.h"
#include "core/re.h"
#include "store.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;
using kr::Map;
using kr::Value;

namespace {

// Sets a file's modification time to `when`, to the nanosecond.
void age(const fs::path& p, kr::clock::TimePoint when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

class Staging : public StoreTest {
 protected:
  fs::path held() const { return roots.staging / "held"; }
};

TEST_F(Staging, StageGivesAHeldNameOfTheHeldForm) {
  EXPECT_FALSE(fs::exists(roots.staging));
  Record r = stage(in_memory("COA Lot 12.pdf", PDF));
  EXPECT_TRUE(kr::re::fullmatch("held/[0-9a-f]{12}-COA-Lot-12\\.pdf", r.stored_name)) << r.stored_name;
  std::optional<fs::path> p = staged_path(r.stored_name);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::canonical(roots.staging / r.stored_name));
  EXPECT_EQ(t::read_file(*p), PDF);
  // A refused upload holds nothing.
  EXPECT_EQ(refusal([&] { stage(in_memory("x.pdf", "")); }), "That file is empty.");
  EXPECT_EQ(tree(held()).size(), 1u);
}

TEST_F(Staging, RefusedHeldNamesGiveNothingAndTouchNothing) {
  Record r = stage(in_memory("coa.pdf", PDF));
  set_staged_info(r.stored_name, Value(Map{{"source", "upload"}}));
  const std::string hex = r.stored_name.substr(5, 12);
  // A file outside the folder with a name of the right shape.
  t::write_file(roots.staging / (hex + "-coa.pdf"), PDF);
  const auto before = tree(dir.path());
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<std::optional<std::string>> names = {
      std::nullopt,
      "",
      "held/" + upper + "-coa.pdf",
      "held/" + hex.substr(0, 11) + "-coa.pdf",
      "held/" + hex + "0-coa.pdf",
      "held/" + hex + "-co a.pdf",
      "held/" + hex + "-x/coa.pdf",
      "COA staging/held/" + hex + "-coa.pdf",
      "../held/" + hex + "-coa.pdf",
      "held/" + hex + "-",
      "held/" + hex + "-coa.pdf\n",
      "held/" + hex + "-../" + hex + "-coa.pdf",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.value_or("(absent)"));
    EXPECT_FALSE(staged_path(name));
    EXPECT_FALSE(staged_info(name));
    set_staged_info(name, Value(Map{{"x", 1}}));
    discard_staged(name);
  }
  EXPECT_EQ(tree(dir.path()), before);
  // One of the right form whose file was never made.
  EXPECT_FALSE(staged_path("held/0123456789ab-none.pdf"));
  EXPECT_FALSE(staged_info("held/0123456789ab-none.pdf"));
}

TEST_F(Staging, InfoFileBytesAndReadingBack) {
  Record r = stage(in_memory("coa.pdf", PDF));
  EXPECT_FALSE(staged_info(r.stored_name));  // never written
  Map info{{"source", "https://lab.example/r?id=7"},
           {"name", "\xCE\xA9 \xF0\x9F\x98\x80 caf\xC3\xA9"},
           {"read", Value(Map{{"state", "done"}, {"score", 0.85}, {"fields", Value::list({1, "two", nullptr, true})}})},
           {"received", "2026-03-04"},
           {"purity", std::nan("")},
           {"hi", HUGE_VAL},
           {"lo", -HUGE_VAL},
           {"ctl", std::string("\x7f\t\"\\", 4)}};
  set_staged_info(r.stored_name, Value(info));
  const fs::path file = fs::path(staged_path(r.stored_name)->string() + ".json");
  EXPECT_EQ(t::read_file(file),
            "{\"source\": \"https://lab.example/r?id=7\", \"name\": \"\\u03a9 \\ud83d\\ude00 caf\\u00e9\", \"read\": "
            "{\"state\": \"done\", \"score\": 0.85, \"fields\": [1, \"two\", null, true]}, \"received\": "
            "\"2026-03-04\", \"purity\": NaN, \"hi\": Infinity, \"lo\": -Infinity, \"ctl\": \"\\u007f\\t\\\"\\\\\"}");
  std::optional<Value> back = staged_info(r.stored_name);
  ASSERT_TRUE(back);
  Map got = back->as_map();
  EXPECT_TRUE(std::isnan(got.get("purity").as_real()));
  EXPECT_EQ(got.get("hi").as_real(), HUGE_VAL);
  got.set("purity", 0);
  info.set("purity", 0);
  EXPECT_EQ(Value(got), Value(info));
  std::vector<std::string> keys;
  for (const auto& [k, v] : got) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "name", "read", "received", "purity", "hi", "lo", "ctl"}));

  // Written again, whole: the earlier content is gone, no temporary is left.
  set_staged_info(r.stored_name, Value(Map{{"state", "reading"}}));
  EXPECT_EQ(t::read_file(file), "{\"state\": \"reading\"}");
  EXPECT_EQ(tree(held()).size(), 2u);

  for (const std::string bad : {"", "{\"a\": ", "\xff\xfe{}", "{'a': 1}"}) {
    t::write_file(file, bad);
    EXPECT_FALSE(staged_info(r.stored_name)) << bad;
  }
}

TEST_F(Staging, DiscardRemovesBothThenNothing) {
  Record r = stage(in_memory("coa.pdf", PDF));
  set_staged_info(r.stored_name, Value(Map{{"a", 1}}));
  discard_staged(r.stored_name);
  EXPECT_TRUE(fs::is_empty(held()));
  discard_staged(r.stored_name);
  EXPECT_FALSE(staged_path(r.stored_name));

  // The held file gone but its info file left: the info file stays.
  Record s = stage(in_memory("b.pdf", PDF));
  set_staged_info(s.stored_name, Value(Map{{"a", 1}}));
  fs::remove(roots.staging / s.stored_name);
  discard_staged(s.stored_name);
  EXPECT_TRUE(fs::exists(roots.staging / (s.stored_name + ".json")));
}

TEST_F(Staging, TidyingByEachEntrysOwnTime) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // The real moment, as the files written here get it, to the second.
  const kr::clock::TimePoint now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  kr::clock::Pin pin(now);
  tidy_staging();  // no held folder yet: nothing

  Record old = stage(in_memory("old.pdf", PDF));
  set_staged_info(old.stored_name, Value(Map{{"a", 1}}));
  Record edge = stage(in_memory("edge.pdf", PDF));
  Record past = stage(in_memory("past.pdf", PDF));
  fs::create_directory(held() / "a-folder");
  const fs::path old_file = roots.staging / old.stored_name;
  age(old_file, now - hours(25));
  age(fs::path(old_file.string() + ".json"), now - hours(2));
  age(roots.staging / edge.stored_name, now - hours(24));
  age(roots.staging / past.stored_name, now - hours(24) - seconds(1));
  age(held() / "a-folder", now - hours(48));

  stage(in_memory("new.pdf", PDF));
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(old_file.string() + ".json"));
  EXPECT_TRUE(fs::exists(roots.staging / edge.stored_name));
  EXPECT_FALSE(fs::exists(roots.staging / past.stored_name));
  EXPECT_TRUE(fs::is_directory(held() / "a-folder"));

  // A day later the info file has aged too.
  kr::clock::Pin later(now + hours(23));
  stage(in_memory("newer.pdf", PDF));
  EXPECT_FALSE(fs::exists(old_file.string() + ".json"));
}
