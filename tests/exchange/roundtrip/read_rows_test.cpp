// One tab's raw rows turned into rows: the header, the key checks and notes,
// the cells left out, and rows held against the downloaded copy.
#include <gtest/gtest.h>

#include "cell_literals.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace kr::roundtrip {
namespace {

namespace t = kr::testing;

using namespace literals;

// Numbers the rows by their place in the list, so the header is row 0 and the first data row is
// row 1. The cells named in FormulaCellsAreLeftOut rely on this numbering.
RawRows raw_rows(std::vector<std::vector<Cell>> cells) {
  RawRows out;
  for (size_t i = 0; i < cells.size(); ++i) out.push_back({static_cast<int64_t>(i), std::move(cells[i])});
  return out;
}

// Names come out in the order the row holds its cells, so comparing against a list checks order as
// well as presence.
std::vector<std::string> names(const SheetRow& r) {
  std::vector<std::string> out;
  for (const auto& [name, cell] : r.cells) out.push_back(name);
  return out;
}

TEST(ReadRows, HeaderColumns) {
  UploadData data;
  Notes notes;
  // Header names match after trimming and without regard to case, and of two 'notes' columns the
  // first wins. The last two rows count as empty: one has no cells, the other only blanks and text
  // under a column the tab doesn't know, so neither brings a note about a missing order_id.
  _read_rows("orders",
             raw_rows({{T(" Order_ID "), T("notes"), T("my own column"), T("NOTES"), T("status")},
                       {T("ORD-1"), T("first"), T("x"), T("second"), NONE},
                       {},
                       {NONE, T("  "), T("ignored"), NONE, NONE}}),
             data, notes);
  EXPECT_TRUE(notes.empty());
  const Rows* got = data.find("orders");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  const SheetRow& r = (*got)[0];
  // The sheet has notes before status, but the row holds status first: cells don't follow the
  // sheet's column order.
  EXPECT_EQ(names(r), (std::vector<std::string>{"order_id", "status", "notes"}));
  EXPECT_EQ(r.get("notes"), T("first"));
  // An empty cell of a column the sheet has clears it; a column it lacks is absent.
  EXPECT_TRUE(r.has("status"));
  EXPECT_EQ(r.get("status"), NONE);
  EXPECT_FALSE(r.has("discount"));
  // With no downloaded copy to compare against, a row is Plain.
  EXPECT_EQ(r.kind, RowKind::Plain);
}

TEST(ReadRows, KeysAndTheirNotes) {
  UploadData data;
  Notes notes;
  _read_rows("orders", raw_rows({{T("notes")}, {T("a")}}), data, notes);
  // Half of a two-part key isn't enough: price_list is there but sku isn't, and the note names
  // both.
  _read_rows("price_list_prices", raw_rows({{T("price_list"), T("price")}, {T("Wholesale"), I(4)}}), data, notes);
  // A key of only spaces counts as missing. All three rows fall out, so the tab is also reported
  // as empty, after the three row notes.
  _read_rows("orders", raw_rows({{T("order_id"), T("notes")}, {NONE, T("a")}, {T(" "), T("b")}, {NONE, T("c")}}), data,
             notes, std::nullopt);
  _read_rows("payments", raw_rows({{T("id"), T("order_id")}}), data, notes);
  // A tab keyed by row number is read without its id column.
  _read_rows("order_lines", raw_rows({{T("order_id"), T("sku")}, {T("ORD-1"), T("BPC-10")}}), data, notes);
  EXPECT_EQ(notes, (Notes{"'orders' has no 'order_id' column and was skipped.",
                          "'price_list_prices' has no 'price_list' and 'sku' column and was skipped.",
                          "A row on 'orders' had no order_id and was skipped.",
                          "A row on 'orders' had no order_id and was skipped.",
                          "A row on 'orders' had no order_id and was skipped.", "_empty:Orders", "_empty:Payments"}));
  EXPECT_EQ(_tidy_notes(notes).back(), "Empty tabs left as they are: Orders, Payments.");
  // Seven notes become six: the two '_empty:' marks merge into one closing sentence, while the
  // three identical row notes all stay.
  EXPECT_EQ(_tidy_notes(notes).size(), 6u);
  // A tab from which no row got through has no entry at all, so callers must test the result
  // before using it.
  EXPECT_FALSE(data.find("orders"));
  ASSERT_TRUE(data.find("order_lines"));
  EXPECT_FALSE((*data.find("order_lines"))[0].has("id"));
  EXPECT_FALSE(data.downloaded);
  EXPECT_TRUE(_tidy_notes({}).empty());
}

// A left-out cell must not look like an empty one. An empty cell clears the stored value, so a
// formula with no result has to be absent from the row for the stored value to survive.
TEST(ReadRows, FormulaCellsAreLeftOut) {
  struct Case {
    LeaveOut cells;
    std::string note;
  };
  const Case cases[] = {
      {{{1, 1}},
       "1 cell on 'orders' is a formula with no saved result (the file was saved by a program other than Excel), "
       "so it was left as it is. Open the file in Excel and save it, or type the values."},
      {{{1, 1}, {2, 1}, {2, 2}},
       "3 cells on 'orders' are a formula with no saved result (the file was saved by a program other than Excel), "
       "so they were left as they are. Open the file in Excel and save it, or type the values."},
  };
  for (const auto& c : cases) {
    UploadData data;
    Notes notes;
    _read_rows(
        "orders",
        raw_rows(
            {{T("order_id"), T("notes"), T("status")}, {T("ORD-1"), NONE, T("Pending")}, {T("ORD-2"), NONE, NONE}}),
        data, notes, std::nullopt, c.cells);
    ASSERT_EQ(notes, (Notes{c.note}));
    // Cell {1, 1} is the notes cell of ORD-1. It holds NONE in the raw rows, so without the
    // leave-out set it would be read as a cleared note.
    EXPECT_FALSE((*data.find("orders"))[0].has("notes"));
  }
}

// A spreadsheet that stores a postal code as a number drops its leading zero. 2134 becomes the
// text 02134 whether it arrives as a number or as text, and here with the country filled in or
// blank.
TEST(ReadRows, PostalCodesKeepTheirZeros) {
  UploadData data;
  Notes notes;
  _read_rows("customers",
             raw_rows({{T("customer_id"), T("postal_code"), T("country")},
                       {T("C-1"), I(2134), T("Canada")},
                       {T("C-2"), T("2134"), NONE}}),
             data, notes);
  EXPECT_EQ(data.find("customers")->at(0).get("postal_code"), T("02134"));
  EXPECT_EQ(data.find("customers")->at(1).get("postal_code"), T("02134"));
}

// A tab and its hidden copy as the app's own download holds them.
const std::vector<std::vector<Cell>> LINES = {
    {T("id"), T("order_id"), T("seq"), T("sku"), T("quantity"), T("notes")},
    {I(1), T("ORD-1"), I(1), T("BPC-10"), I(2), T("a")},
    {I(2), T("ORD-1"), I(2), T("BPC-10"), I(3), NONE},
};

TEST(ReadRows, AgainstTheDownloadedCopy) {
  std::vector<std::vector<Cell>> sheet = LINES;
  // Row 2 of the sheet is the line with id 2, and column 4 is its quantity, which goes from 3 to
  // 5.
  sheet[2][4] = I(5);                                                      // quantity changed
  sheet.push_back({NONE, T("ORD-1"), NONE, T("BPC-10"), I(1), T("new")});  // added
  sheet.push_back({I(9), T("ORD-1"), NONE, T("BPC-10"), I(1), NONE});      // typed-over id
  UploadData data;
  Notes notes;
  _read_rows("order_lines", raw_rows(sheet), data, notes, std::nullopt, {}, raw_rows(LINES));
  EXPECT_TRUE(notes.empty());
  const Rows& got = *data.find("order_lines");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, RowKind::Downloaded);
  EXPECT_TRUE(got[0].same);
  // An unchanged row is cut down to its id and order_id.
  EXPECT_EQ(names(got[0]), (std::vector<std::string>{"id", "order_id"}));
  EXPECT_EQ(got[1].kind, RowKind::Downloaded);
  EXPECT_FALSE(got[1].same);
  // A changed row carries those two plus the cells that differ, here just quantity. The complete
  // row stays reachable through full.
  EXPECT_EQ(names(got[1]), (std::vector<std::string>{"id", "order_id", "quantity"}));
  ASSERT_TRUE(got[1].full);
  EXPECT_EQ(got[1].full->cells.size(), 6u);
  EXPECT_EQ(got[1].full->get("notes"), NONE);
  // Neither row matches a downloaded key: one has no id, and the other has id 9, which the copy
  // doesn't hold.
  EXPECT_EQ(got[2].kind, RowKind::Plain);
  EXPECT_EQ(got[3].kind, RowKind::Plain);
  ASSERT_TRUE(data.downloaded_keys("order_lines"));
  // These keys come from the copy and not from the sheet, so the typed-over 9 isn't among them.
  EXPECT_EQ(*data.downloaded_keys("order_lines"), (std::vector<RowKey>{{I(1)}, {I(2)}}));

  // A row number a spreadsheet turned into text, and a column deleted from
  // the sheet, still count as unchanged.
  UploadData again;
  _read_rows("order_lines",
             raw_rows({{T("id"), T("order_id"), T("quantity")}, {T("1"), T("ORD-1"), I(2)}, {I(2), T("ord-1"), I(3)}}),
             again, notes, std::nullopt, {}, raw_rows(LINES));
  EXPECT_TRUE(again.find("order_lines")->at(0).same);
  // order_id isn't the key on this tab, so it is compared as an ordinary cell and its case
  // matters.
  EXPECT_FALSE(again.find("order_lines")->at(1).same);  // the order's case changed

  // _whole: every cell counts; with as_was the unchanged rows are as downloaded.
  auto whole = _whole(data, false);
  // Row 0 had been cut down to two cells; here it gets all six back and loses its Downloaded kind.
  EXPECT_EQ(whole[0].second[0].kind, RowKind::Plain);
  EXPECT_EQ(whole[0].second[0].cells.size(), 6u);
  auto as_was = _whole(data, true);
  // Only the unchanged row becomes AsWas. The row with the new quantity is Plain, as it is without
  // as_was.
  EXPECT_EQ(as_was[0].second[0].kind, RowKind::AsWas);
  EXPECT_EQ(as_was[0].second[1].kind, RowKind::Plain);
  EXPECT_EQ(as_was[0].second[2].cells.size(), 6u);
}

TEST(ReadRows, KeyTypedOverAndEmptyCopy) {
  UploadData data;
  Notes notes;
  const auto copy = raw_rows({{T("order_id"), T("notes"), T("postal_code")}, {T("ORD-1"), T("a"), NONE}});
  _read_rows("orders", raw_rows({{T("order_id"), T("notes")}, {T("ORD-2"), T("a")}, {T(" ord-1 "), T("a")}}), data,
             notes, std::nullopt, {}, copy);
  EXPECT_EQ(data.find("orders")->at(0).kind, RowKind::Plain);
  // Keys match after trimming and without regard to case, so ' ord-1 ' is still the downloaded
  // ORD-1, while ORD-2 counts as a new row.
  EXPECT_EQ(data.find("orders")->at(1).kind, RowKind::Downloaded);
  EXPECT_EQ(*data.downloaded_keys("orders"), (std::vector<RowKey>{{T("ord-1")}}));

  _read_rows("payments", raw_rows({{T("id"), T("order_id")}, {I(4), T("ORD-1")}}), data, notes, std::nullopt, {},
             raw_rows({{T("id"), T("order_id")}}));
  // A copy with only a header gives an empty key list, which differs from having no copy: the
  // pointer is set, and id 4 is simply not in the list.
  EXPECT_TRUE(data.downloaded_keys("payments")->empty());
  EXPECT_EQ(data.find("payments")->at(0).kind, RowKind::Plain);
}

TEST(ReadRows, CsvFilesAddUp) {
  UploadData data;
  Notes notes;
  _read_rows("orders", raw_rows({{T("order_id")}, {T("ORD-1")}}), data, notes, std::string("orders.csv"));
  // The 'x' sits beyond the only header column, so that row counts as empty and brings no note
  // about a missing order_id. The second file's rows are added after the first's.
  _read_rows("orders", raw_rows({{T("order_id")}, {NONE, T("x")}, {T("ORD-2")}}), data, notes,
             std::string("orders (1).csv"));
  _read_rows("payments", raw_rows({{T("id")}}), data, notes, std::string("pay.csv"));
  EXPECT_EQ(data.find("orders")->size(), 2u);
  EXPECT_EQ(data.find("orders")->at(1).get("order_id"), T("ORD-2"));
  // A note about an empty file names the file in quotes, where a sheet's note uses the tab's
  // label.
  EXPECT_EQ(notes, (Notes{"_empty:'pay.csv'"}));
}

TEST(RowKeys, OfSheetAndStoredRows) {
  SheetRow price;
  price.set("price_list", T("Wholesale"));
  price.set("sku", T("BPC-10"));
  // Key parts follow the tab's key columns and are lower-cased, so spelling differences in case
  // can't split one row into two.
  EXPECT_EQ(_rowkey("price_list_prices", price), (RowKey{T("wholesale"), T("bpc-10")}));
  SheetRow order;
  order.set("order_id", I(1001));
  // A numeric order id becomes text, so 1001 typed as a number and as text give the same key.
  EXPECT_EQ(_rowkey("orders", order), (RowKey{T("1001")}));
  EXPECT_EQ(_rowkey("orders", SheetRow{}), (RowKey{NONE}));
  price.cells.pop_back();
  // With sku removed, the two-part key can't be built and throws, whereas the empty orders row
  // above gave a key of NONE.
  EXPECT_THROW(_rowkey("price_list_prices", price), Error);
  EXPECT_THROW(_rowkey("not_a_tab", order), Error);
}

class Stored : public t::FreshDb {};

TEST_F(Stored, EmptyDataAndTheMark) {
  add("products", {{"sku", Value("BPC-10")}, {"product_name", Value("BPC")}});
  add("customers", {{"customer_id", Value("C-1")}, {"name", Value("Ann")}});
  // Products and customers alone still count as empty data.
  EXPECT_TRUE(_empty(*conn));
  add("orders", {{"order_id", Value("ORD-1")}, {"customer_id", Value("C-1")}});
  add("payments", {{"order_id", Value("ORD-1")}, {"amount", Value(5.0)}});
  EXPECT_FALSE(_empty(*conn));

  // Asking with false only looks: it returns nothing and leaves no data_id behind in meta. With
  // true the id is made once and later calls return the same one.
  EXPECT_FALSE(data_id(*conn, false));
  EXPECT_FALSE(db::meta_row(*conn, "data_id"));
  const auto made = data_id(*conn, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(data_id(*conn, true), made);
  // Committed: another connection sees it.
  auto other = db::Connection::open(paths::db_path());
  EXPECT_EQ(other->execute("SELECT v FROM meta WHERE k = 'data_id'").scalar().str(), *made);

  // Stored rows by key, a database row and a sheet row alike.
  auto stored = _existing(*conn, "orders");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(_rowkey("orders", stored[0]), (RowKey{T("ord-1")}));
}

// The returned vials' label follows the business's count word each time it
// is shown, in an empty-tab note too.
TEST_F(Stored, TheReturnedVialsLabelFollowsTheCountWord) {
  EXPECT_EQ(label("returned_items"), "Returned vials");
  db::set_meta(*conn, wording::META_KEY, Value("unit"));
  conn->commit();
  // label takes no connection, so the new word is committed before the label is asked for.
  EXPECT_EQ(label("returned_items"), "Returned units");
  UploadData data;
  Notes notes;
  _read_rows("returned_items", raw_rows({{T("id"), T("refund_id")}}), data, notes);
  EXPECT_EQ(notes, (Notes{"_empty:Returned units"}));
  db::set_meta(*conn, wording::META_KEY, Value("vial"));
  conn->commit();
  EXPECT_EQ(label("returned_items"), "Returned vials");
}

}  // namespace
}  // namespace kr::roundtrip
