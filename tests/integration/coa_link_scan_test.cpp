// The lab-link scan through the real server, with the QR read and the
// link's writer put in by the tests: it answers at once and works in the
// background, never replaces a link saved while it read, starts once for
// two requests at once, ends cleanly when its writer fails, and ends with
// the server, taking the recognition helper it started with it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "as_person.h"
#include "coa/fake_helper.h"
#include "core/clock.h"
#include "files/files.h"
#include "lots/link_scan.h"

namespace kr::integration {
namespace coa_link_scan_test {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Every page, the COA list drawn as its scan progress and lab-link count.
void scan_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"link_scan", "links_missing"});
}

// A certificate stored on `lot` (its bytes don't matter to a reader put in).
void certificate(const std::string& lot, const std::string& name, const std::string& when, int published = 0) {
  const std::string stored_name = "lot-" + lot + "/" + name;
  fs::create_directories(files::roots()->store / ("lot-" + lot));
  std::ofstream(files::roots()->store / stored_name) << "%PDF-1.4 " << name;
  run("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at, published) VALUES (?, "
      "'COA', ?, ?, 'application/pdf', ?, ?)",
      {Value(lot), Value(name), Value(stored_name), Value(when), Value(published)});
}

void lots_of(std::initializer_list<const char*> ids) {
  run("INSERT OR IGNORE INTO products (sku, product_name) VALUES ('P', 'Product P')");
  for (const char* id : ids)
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 5, 'Available')", {Value(id)});
}

ordered_json progress(Browser& b) {
  auto r = b.get("/coa");
  if (!r || r->status != 200) return ordered_json::object();
  return (*json::parse(r->body))["link_scan"];
}

// The progress once the scan has ended (it never takes this long unless
// it hangs, and then the test says so).
ordered_json ended(Browser& b) {
  for (int i = 0; i < 6000; ++i) {
    auto p = progress(b);
    if (p.is_object() && p["running"] == false) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the scan never ended";
  return ordered_json::object();
}

// A gate the QR reader put in waits at: the test opens it when it has done
// what must happen while a document is being read.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int reading = 0;  // reads that reached the gate
  void wait() {
    std::unique_lock lock(mu);
    ++reading;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_for_reader(int n = 1) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reading >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Puts the reader and writer in for one test, and the standard ones back.
struct Seams {
  explicit Seams(lots::LinkReader reader, lots::LinkWriter writer = {}) {
    lots::use_link_reader(std::move(reader));
    lots::use_link_writer(std::move(writer));
  }
  ~Seams() {
    lots::use_link_reader({});
    lots::use_link_writer({});
  }
};

Browser owner_of(AppServer& s) { return browser(s, make_user("olive", "owner")); }

TEST(CoaLinkScan, AnswersAtOnceAndShowsItsProgressUntilItEnds) {
  Gate gate;
  Seams seams([&](const std::string& path, std::stop_token) -> std::optional<std::string> {
    gate.wait();
    // The scan reads the file the store holds, by its real path.
    EXPECT_TRUE(fs::exists(path)) << path;
    return path.ends_with("new.pdf") ? std::optional<std::string>("lab.example/r/A-7") : std::nullopt;
  });
  AppServer s(scan_pages);
  lots_of({"A", "B"});
  certificate("A", "old.pdf", "2026-01-01T10:00:00");
  certificate("A", "new.pdf", "2026-03-01T10:00:00");
  certificate("B", "b.pdf", "2026-02-01T10:00:00");
  Browser owner = owner_of(s);
  EXPECT_EQ((*json::parse(owner.get("/coa")->body))["links_missing"], 2);

  auto r = send(owner, "/coa/find-links");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/coa");
  gate.wait_for_reader();
  EXPECT_EQ(progress(owner), ordered_json::parse(R"({"running":true,"done":0,"total":3,"found":0})"));
  // A second start while it works changes nothing and says nothing.
  EXPECT_EQ(send(owner, "/coa/find-links")->status, 302);
  EXPECT_EQ(flashes(owner), ordered_json::array());
  gate.release();

  EXPECT_EQ(ended(owner), ordered_json::parse(R"({"running":false,"done":3,"total":3,"found":1})"));
  EXPECT_EQ(gate.reading, 2) << "A's older certificate is skipped once its newer one gave the link";
  EXPECT_EQ(scalar("SELECT verify_url FROM coa WHERE lot_id = 'A'").str(), "https://lab.example/r/A-7");
  EXPECT_EQ(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'A'").str(),
            "Lab link read from the QR code on new.pdf on " + clock::today() +
                ": Lab verify link = https://lab.example/r/A-7");
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'A'").str(), "Clean");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa WHERE lot_id = 'B'").as_int(), 0) << "nothing found, nothing made";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_reports").as_int(), 0);
  EXPECT_NE(log_rows().back().find("Read the lab links on stored COAs"), std::string::npos);

  // B, which gave no link, is listed again; once nothing is left, a start
  // says so and the last counts stay.
  EXPECT_EQ((*json::parse(owner.get("/coa")->body))["links_missing"], 1);
  run("INSERT INTO coa (lot_id, verify_url) VALUES ('B', 'https://lab.example/b')");
  send(owner, "/coa/find-links");
  EXPECT_EQ(flashes(owner),
            ordered_json::array(
                {flash("ok", "Every lot with a stored COA already has its lab link (or none was found before).")}));
  EXPECT_EQ(progress(owner), ordered_json::parse(R"({"running":false,"done":3,"total":3,"found":1})"));
}

TEST(CoaLinkScan, ALinkSavedWhileTheCodeIsReadIsKept) {
  Gate gate;
  Seams seams([&](const std::string&, std::stop_token) -> std::optional<std::string> {
    gate.wait();
    return "https://lab.example/from-qr";
  });
  AppServer s(scan_pages);
  lots_of({"A"});
  certificate("A", "a.pdf", "2026-01-01T10:00:00");
  Browser owner = owner_of(s);
  send(owner, "/coa/find-links");
  gate.wait_for_reader();
  send(owner, "/coa", {{"lot_id", "A"}, {"verify_url", "https://lab.example/typed"}});
  gate.release();
  EXPECT_EQ(ended(owner), ordered_json::parse(R"({"running":false,"done":1,"total":1,"found":0})"));
  EXPECT_EQ(scalar("SELECT verify_url FROM coa WHERE lot_id = 'A'").str(), "https://lab.example/typed");
  EXPECT_EQ(scalar("SELECT COALESCE(reconciliation_log, '') FROM coa WHERE lot_id = 'A'").str().find("QR code"),
            std::string::npos);
}

TEST(CoaLinkScan, StartsOnceForRequestsAtTheSameMoment) {
  Gate gate;
  std::atomic<int> reads{0};
  Seams seams([&](const std::string&, std::stop_token) -> std::optional<std::string> {
    ++reads;
    gate.wait();
    return std::nullopt;
  });
  AppServer s(scan_pages);
  lots_of({"A"});
  certificate("A", "a.pdf", "2026-01-01T10:00:00");
  std::vector<Browser> people;
  for (int i = 0; i < 6; ++i) people.push_back(browser(s, make_user("p" + std::to_string(i), "owner")));
  std::atomic<int> at_door{0};
  std::vector<std::thread> sending;
  for (auto& b : people)
    sending.emplace_back([&] {
      ++at_door;
      while (at_door < 6) std::this_thread::yield();
      EXPECT_EQ(send(b, "/coa/find-links")->status, 302);
    });
  for (auto& t : sending) t.join();
  gate.wait_for_reader();
  gate.release();
  EXPECT_EQ(ended(people[0])["done"], 1);
  EXPECT_EQ(reads, 1);
}

TEST(CoaLinkScan, AWriterThatFailsEndsTheScanAndTheServerGoesOn) {
  Seams seams(
      [](const std::string& path, std::stop_token) -> std::optional<std::string> {
        return "https://lab.example/" + fs::path(path).stem().string();
      },
      [](db::Connection& c, const std::string& lot, const std::string& link, const std::string& name) -> bool {
        if (lot == "B") throw std::runtime_error("database is locked");
        return lots::_store_scanned_link(c, lot, link, name);
      });
  AppServer s(scan_pages);
  lots_of({"A", "B", "C"});
  for (const char* lot : {"A", "B", "C"}) certificate(lot, std::string(lot) + ".pdf", "2026-01-01T10:00:00");
  Browser owner = owner_of(s);
  send(owner, "/coa/find-links");
  EXPECT_EQ(ended(owner), ordered_json::parse(R"({"running":false,"done":1,"total":3,"found":1})"));
  EXPECT_EQ(scalar("SELECT verify_url FROM coa WHERE lot_id = 'A'").str(), "https://lab.example/A");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa WHERE lot_id IN ('B', 'C')").as_int(), 0);
  EXPECT_EQ(owner.get("/coa/documents")->status, 200);
  // A later start lists what is left and runs again.
  lots::use_link_writer({});
  send(owner, "/coa/find-links");
  EXPECT_EQ(ended(owner), ordered_json::parse(R"({"running":false,"done":2,"total":2,"found":2})"));
}

TEST(CoaLinkScan, StoppingTheServerEndsTheScanAndTheHelperItStarted) {
  // The standard reader, through a helper that would read for a long time.
  coatest::Shipped helper("echo $$ > \"$DIR/pid\"\nsleep 60\necho read > \"$DIR/finished\"");
  auto s = std::make_unique<AppServer>(scan_pages);
  lots_of({"A"});
  certificate("A", "a.pdf", "2026-01-01T10:00:00");
  Browser owner = owner_of(*s);
  send(owner, "/coa/find-links");
  while (!fs::exists(helper / "pid") || kr::testing::read_file(helper / "pid").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.reset();
  // Had the helper been left to read, the server's end would have waited
  // for it and it would have written its last line.
  EXPECT_FALSE(fs::exists(helper / "finished"));
  EXPECT_NE(::kill(std::stoi(kr::testing::read_file(helper / "pid")), 0), 0);
}

}  // namespace coa_link_scan_test
}  // namespace kr::integration
