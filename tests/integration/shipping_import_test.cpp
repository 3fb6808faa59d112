// The shipments import page through the real server: the preview and its
// remapping, the apply and where it leads, every refusal with what it
// keeps, two people uploading in turn, and the pending file on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "support/testing.h"

namespace kr::integration {
namespace shipping_import_test {

namespace fs = std::filesystem;

// Takes shipment files through upload, preview, remapping and apply on a running server, mostly
// with the page's values drawn as JSON so that tests can compare them directly. An upload leaves
// one pending file in the data folder, and later requests without a file work on that one. A
// successful apply writes tracking number, carrier, ship date and postage to the orders and
// removes the file. The file is shared by everybody, so a token in its first line has to match the
// claim of the person applying. The helpers build the request, read the answer and look at the
// file and the orders.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"stage", "name", "headers", "cols", "counts", "overwrite", "sample", "results"});
}

// A multipart POST of `fields` and, when `name` is given, a file.
httplib::Result upload(Browser& b, std::vector<std::pair<std::string, std::string>> fields,
                       std::optional<std::string> name = std::nullopt, const std::string& bytes = "") {
  // The boundary must not occur in a field or in the file's bytes, or the part would end there.
  // Two dashes go before it for each part, and two more after it to close the body.
  const std::string k = "----kbound7";
  std::string body;
  fields.emplace_back("csrf_token", CODE);
  for (const auto& [f, v] : fields)
    body += "--" + k + "\r\nContent-Disposition: form-data; name=\"" + f + "\"\r\n\r\n" + v + "\r\n";
  // An empty name still sends a file part, with an empty file name, while no name sends none. The
  // refusal test uses both.
  if (name)
    body += "--" + k + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + *name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  body += "--" + k + "--\r\n";
  return b.post_body("/shipping/import", body, "multipart/form-data; boundary=" + k);
}

nlohmann::ordered_json page(const httplib::Result& r) {
  // Reports the failure and returns an empty value, so the checks that follow fail on their own
  // instead of reading through a missing answer.
  if (!r) {
    ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
    return {};
  }
  // A refusal answers with a redirect, so one that comes where a preview was expected is caught
  // here.
  EXPECT_EQ(r->status, 200) << r->body;
  auto j = json::parse(r->body);
  return j ? *j : nlohmann::ordered_json();
}

// Opened as binary so that the pending file can be compared byte for byte.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// The name is fixed and holds nothing about the person, which is why a second upload replaces the
// first.
fs::path pending(AppServer& s) { return s.app().data_dir() / "pending_tracking.bin"; }

// Product X in lot A; ready orders with one line on it.
void business() {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 100, 'Available')");
  run("INSERT INTO customers (customer_id, name, postal_code) VALUES ('C1', 'Ann Lee', '02134')");
  // The three orders share customer and ZIP, so a match by name alone fits them all.
  for (const char* id : {"ORD-0001", "ORD-0002", "ORD-0003"}) {
    run("INSERT INTO orders (order_id, status, order_date, customer_id) VALUES (?, 'Pending', '2026-05-01', 'C1')",
        {Value(id)});
    run("INSERT INTO order_lines (order_id, sku, lot_id, quantity, seq, price_override) VALUES (?, 'X', 'A', 1, 1, 0)",
        {Value(id)});
  }
}

// Two rows name orders that business makes and the third one that doesn't exist. ORD-0003 is left
// out, so it has to stay untouched by an apply.
const std::string LABELS =
    "Order #,Tracking Number,Ship Date,Label Cost,Recipient,Zip\r\n"
    "ORD-0001,9400111899223100000001,10/23/2026,$4.10,Ann Lee,02134\r\n"
    "ORD-0002,1Z999AA10123456784,10/23/2026,$9.50,Ann Lee,02134\r\n"
    "ORD-0009,9400111899223100000009,10/23/2026,$4.10,Nobody,99999\r\n";

// A column name can't be bound as a parameter, so c is put into the statement as text; the id is
// bound.
Value col(const std::string& id, const std::string& c) {
  return scalar("SELECT " + c + " FROM orders WHERE order_id = ?", {Value(id)});
}

TEST(ShippingImport, PreviewRemapAndApply) {
  AppServer s(json_pages);
  business();
  Browser b = browser(s);
  EXPECT_EQ(page(b.get("/shipping/import"))["stage"], "upload");

  auto p = page(upload(b, {}, "labels.csv", LABELS));
  EXPECT_EQ(p["stage"], "preview");
  EXPECT_EQ(p["name"], "labels.csv");
  // Positions count from 0 in the header line, so Order # is 0 and Tracking Number is 1.
  EXPECT_EQ(p["cols"], nlohmann::ordered_json::parse(R"({"tracking":1,"order":0,"date":2,"cost":3,"name":4,"zip":5})"));
  EXPECT_EQ(p["sample"].size(), 3u);
  EXPECT_EQ(p["sample"][2][0], "ORD-0009");
  EXPECT_EQ(p["counts"], nlohmann::ordered_json::parse(R"({"new":2,"unmatched":1})"));
  EXPECT_EQ(p["results"][2]["note"], "No order numbered ORD-0009.");
  EXPECT_EQ(p["results"][0]["date"], "2026-10-23");

  // Another mapping: the order column is dropped, so rows match by name and
  // ZIP no more than once (three orders fit), and the preview changes.
  auto again = page(upload(b, {{"remap", "1"},
                               {"col_tracking", "1"},
                               {"col_order", ""},
                               {"col_name", "4"},
                               {"col_zip", "99"},
                               {"col_cost", "03"}}));
  // The empty order column is dropped, as is 99, which lies beyond the six columns. The date
  // column wasn't sent and is gone too, while 03 is read as 3.
  EXPECT_EQ(again["cols"], nlohmann::ordered_json::parse(R"({"tracking":1,"cost":3,"name":4})"));
  // Both Ann Lee rows fit all three of her orders, so neither can be settled. Nobody fits none.
  EXPECT_EQ(again["counts"], nlohmann::ordered_json::parse(R"({"ambiguous":2,"unmatched":1})"));
  EXPECT_TRUE(fs::exists(pending(s)));

  // No columns are sent with this apply. Two orders are updated and get their ship date, though
  // the remap above had dropped both the order and the date column, so the mapping is worked out
  // from the headers again.
  auto done = upload(b, {{"apply", "1"}});
  ASSERT_EQ(done->status, 302);
  EXPECT_EQ(done->get_header_value("Location"), "/shipping#recent");
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("ok", "2 orders updated from labels.csv (tracking and postage).")}));
  EXPECT_EQ(col("ORD-0001", "tracking_number").str(), "9400111899223100000001");
  EXPECT_EQ(col("ORD-0001", "carrier").str(), "USPS");
  EXPECT_EQ(col("ORD-0001", "ship_date").str(), "2026-10-23");
  EXPECT_EQ(col("ORD-0001", "postage_cost").as_real(), 4.1);
  EXPECT_EQ(col("ORD-0002", "carrier").str(), "UPS");
  // An order that isn't in the file keeps its empty tracking number.
  EXPECT_EQ(col("ORD-0003", "tracking_number"), Value());
  EXPECT_FALSE(fs::exists(pending(s)));

  // Nothing pending any more.
  auto none = upload(b, {});
  EXPECT_EQ(none->get_header_value("Location"), "/shipping/import");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Choose the shipments file to read.")}));

  // The same file again has nothing new; one row written reads "1 order".
  upload(b, {}, "labels.csv", LABELS);
  upload(b, {{"apply", "1"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("warn", "Nothing new to add from labels.csv.")}));
  // An apply that changes nothing still uses up the pending file.
  EXPECT_FALSE(fs::exists(pending(s)));
  // File and apply go in one request, without a preview in between. The file has no date column,
  // so the ship date falls back to today.
  upload(b, {{"apply", "1"}}, "one.csv", "Order,Tracking\nORD-0003,1ZX\n");
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("ok", "1 order updated from one.csv (tracking and postage).")}));
  EXPECT_EQ(col("ORD-0003", "ship_date").str(), clock::today());
}

TEST(ShippingImport, RefusalsKeepWhatTheyShould) {
  AppServer s(json_pages);
  business();
  Browser b = browser(s);
  auto refused = [&](const httplib::Result& r) {
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/shipping/import");
    auto f = flashes(b);
    // With anything but exactly one message the whole list is returned as text, so the failed
    // comparison shows what was there.
    return f.size() == 1 ? f[0][1].get<std::string>() : f.dump();
  };
  EXPECT_EQ(refused(upload(b, {})), "Choose the shipments file to read.");
  EXPECT_EQ(refused(upload(b, {}, "", "")), "Choose the shipments file to read.") << "no file name: no upload";

  // Exactly 10 MiB passes (and is read); one byte more is refused, the
  // earlier pending file staying byte for byte.
  std::string big = "Order,Tracking\nORD-0001,1Z\n";
  while (big.size() + 1000 < 10485760) big += std::string(999, ' ') + "\n";  // blank lines are dropped
  // The limit is 10 × 1024 × 1024 bytes. The two real lines take 27 bytes and the loop adds 10,485
  // lines of 1,000, which makes 10,485,027; this fills the last 733.
  big += std::string(10485760 - big.size(), ' ');
  EXPECT_EQ(page(upload(b, {}, "big.csv", big))["counts"], nlohmann::ordered_json::parse(R"({"new":1})"));
  const std::string kept = slurp(pending(s));
  EXPECT_EQ(refused(upload(b, {}, "bigger.csv", big + "\n")), "That file is larger than 10 MB.");
  EXPECT_EQ(slurp(pending(s)), kept);

  // The bytes are good CSV, so it is the .xlsx ending that decides how the file is read.
  EXPECT_EQ(refused(upload(b, {}, "labels.xlsx", LABELS)),
            "That file couldn't be read (it isn't a readable .xlsx file). Save it as CSV or Excel and try again.");
  EXPECT_EQ(refused(upload(b, {}, "head.csv", "Order,Tracking\n\n")), "That file has no rows to read.");
  EXPECT_TRUE(fs::exists(pending(s))) << "a refused read keeps its file";

  // Apply without a tracking column: the message, then the preview again.
  upload(b, {}, "labels.csv", LABELS);
  // The file has columns 0 to 5, so 6 is just past the end and is dropped, leaving only the order
  // column. The answer is the preview itself and not a redirect.
  auto p = page(upload(b, {{"remap", "1"}, {"apply", "1"}, {"col_tracking", "6"}, {"col_order", "0"}}));
  EXPECT_EQ(p["stage"], "preview");
  EXPECT_EQ(p["cols"], nlohmann::ordered_json::parse(R"({"order":0})"));
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("error", "Pick which column holds the tracking number.")}));
  EXPECT_EQ(col("ORD-0001", "tracking_number"), Value());
}

// An archive of `count` small entries.
std::string zip_of(int count) {
  fs::path path = kr::testing::own_temp() / "many.zip";
  fs::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (int i = 0; i < count; ++i) {
    // The 0 tells libzip not to free the buffer. It has to last until zip_close, which a string
    // literal does.
    zip_source_t* src = zip_source_buffer(za, "x", 1, 0);
    zip_file_add(za, ("p" + std::to_string(i)).c_str(), src, 0);
  }
  // The archive is written to disk only on closing, so this has to come before the file is read.
  EXPECT_EQ(zip_close(za), 0);
  return slurp(path);
}

TEST(ShippingImport, TheWorkbookGuardSpeaksThroughThePage) {
  AppServer s(json_pages);
  Browser b = browser(s);
  // The entries make no workbook either, but the message gives the count, so the number of parts
  // is judged before the content.
  upload(b, {}, "parts.xlsx", zip_of(2001));
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error",
                                   "That file couldn't be read (it holds 2,001 parts). Save it as CSV or Excel and "
                                   "try again.")}));
}

TEST(ShippingImport, TwoPeopleUploadInTurn) {
  AppServer s(json_pages);
  business();
  Browser first = browser(s), second = browser(s);
  upload(first, {}, "first.csv", "Order,Tracking\nORD-0001,1ZFIRST\n");
  upload(second, {}, "second.csv", "Order,Tracking\nORD-0002,1ZSECOND\n");
  // The first person's preview now shows the second file ...
  EXPECT_EQ(page(upload(first, {}))["name"], "second.csv");
  // ... and their apply writes nothing.
  auto r = upload(first, {{"apply", "1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/shipping/import");
  EXPECT_EQ(flashes(first),
            nlohmann::ordered_json::array({flash("error",
                                                 "Someone else has read a shipments file since you looked at this "
                                                 "one, so nothing was changed. Choose yours again.")}));
  EXPECT_EQ(col("ORD-0002", "tracking_number"), Value());
  // The refused apply must leave the file, since it belongs to the second person, who applies it
  // next.
  EXPECT_TRUE(fs::exists(pending(s)));
  // The second person's apply goes through.
  upload(second, {{"apply", "1"}});
  EXPECT_EQ(col("ORD-0002", "tracking_number").str(), "1ZSECOND");
  EXPECT_EQ(col("ORD-0001", "tracking_number"), Value());

  // The file read must carry this person's claim too: one replaced between
  // someone's write and their claim is refused though the stored claim is
  // still this person's.
  upload(first, {}, "mine.csv", "Order,Tracking\nORD-0003,1ZMINE\n");
  {
    // Swaps the file on disk behind the server's back, keeping its layout: one line of JSON with
    // name and token, then the shipments.
    std::ofstream out(pending(s), std::ios::binary);
    out << "{\"name\": \"theirs.csv\", \"token\": \"someone-else\"}\nOrder,Tracking\nORD-0003,1ZTHEIRS\n";
  }
  upload(first, {{"apply", "1"}});
  EXPECT_EQ(flashes(first)[0][1].get<std::string>().rfind("Someone else has read", 0), 0u);
  EXPECT_EQ(col("ORD-0003", "tracking_number"), Value());
}

TEST(ShippingImport, ThePendingFileOnDisk) {
  // Uses the ordinary HTML page, because the escaping checked here can't be seen in the JSON one.
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The name mixes accented letters, markup and an emoji, which between them test the page's
  // escaping, the header's encoding and the way back.
  const std::string name = "Étiquettes <b>été</b> 😀.csv";
  const std::string bytes = "Order,Tracking,Recipient\nORD-0001,1Z<i>,<script>x</script>\n";
  auto r = upload(b, {}, name, bytes);
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(r->body.find("<script>x"), std::string::npos);
  EXPECT_EQ(r->body.find("<b>été"), std::string::npos);

  const std::string all = slurp(pending(s));
  // The first line break ends the header, and what follows has to be the upload unchanged.
  const size_t lf = all.find('\n');
  const std::string head = all.substr(0, lf);
  // The header is kept in plain ASCII: é becomes one escape and the emoji a surrogate pair of two.
  // The markup stays as it is, since escaping it is the page's work.
  EXPECT_EQ(head.rfind(R"({"name": "\u00c9tiquettes <b>\u00e9t\u00e9</b> \ud83d\ude00.csv", "token": ")", 0), 0u)
      << head;
  EXPECT_EQ(all.substr(lf + 1), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(pending(s).c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits; 0600 lets only the file's owner
  // read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The name comes back unescaped in the message.
  upload(b, {{"apply", "1"}});
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("ok", "1 order updated from " + name + " (tracking and postage).")}));
  // The value is stored as it was in the file, so escaping happens on display and not on the way
  // into the database.
  EXPECT_EQ(col("ORD-0001", "tracking_number").str(), "1Z<i>");

  // A damaged header counts as no pending file, and goes.
  {
    std::ofstream out(pending(s), std::ios::binary);
    // The line is valid JSON but has neither name nor token, which is enough to make the file
    // count as damaged.
    out << "{\"nom\": 1}\nOrder,Tracking\nORD-0002,1Z\n";
  }
  auto none = upload(b, {});
  EXPECT_EQ(none->status, 302);
  EXPECT_FALSE(fs::exists(pending(s)));
}

}  // namespace shipping_import_test
}  // namespace kr::integration
