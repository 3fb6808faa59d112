// The two spreadsheet mistakes the comparison catches on its own: an order
// number typed over, and a row copied with its row number on a tab another
// tab names by number.
#include <gtest/gtest.h>

#include "cell_literals.h"
#include "exchange/roundtrip/roundtrip.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

SheetRow typed_row(std::vector<std::pair<std::string, Cell>> cells, RowKind kind = RowKind::Plain, bool same = false) {
  SheetRow r;
  r.cells = std::move(cells);
  r.kind = kind;
  r.same = same;
  if (kind == RowKind::Downloaded) r.full = std::make_shared<SheetRow>(r);
  return r;
}

SheetRow line_row(Cell id, const char* order, int64_t qty, RowKind kind = RowKind::Plain, bool same = false) {
  return typed_row({{"id", std::move(id)}, {"order_id", T(order)}, {"sku", T("A-10")}, {"quantity", I(qty)}}, kind,
                   same);
}

TEST(CopiedIds, TheOriginalAndItsCopies) {
  const SheetRow stored = line_row(I(57), "ORD-2", 1);
  const ById by_id = {{57, &stored}};
  const std::optional<std::string> parent = "order_id";
  struct Case {
    const char* what;
    Rows rows;
    std::set<size_t> skipped;
    std::vector<CopiedRow> dups;
  } cases[] = {
      {"the row exactly as downloaded is kept",
       {line_row(I(57), "ORD-2", 1), line_row(I(57), "ORD-1", 4, RowKind::Downloaded, true),
        line_row(I(57), "ORD-2", 2)},
       {0, 2},
       {{"ORD-2: A-10 × 1", 57}, {"ORD-2: A-10 × 2", 57}}},
      {"else the one on the stored line's order",
       {line_row(I(57), "ORD-1", 1), line_row(T(" 057 "), "ord-2", 3), line_row(R(57.0), "ORD-3", 2)},
       {0, 2},
       {{"ORD-1: A-10 × 1", 57}, {"ORD-3: A-10 × 2", 57}}},
      {"else the upper one; 57a is never grouped",
       {line_row(I(57), "ORD-1", 1), line_row(T("57a"), "ORD-1", 1), line_row(I(57), "ORD-3", 2)},
       {2},
       {{"ORD-3: A-10 × 2", 57}}},
      {"a number no other tab names is left to the comparison",
       {line_row(I(58), "ORD-1", 1), line_row(I(58), "ORD-1", 1)},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CopiedRow> dups;
    EXPECT_EQ(_copied_ids("order_lines", c.rows, by_id, parent, dups, {57}), c.skipped);
    EXPECT_EQ(dups, c.dups);
  }
  // With no stored line 57 the upper row is the original.
  std::vector<CopiedRow> dups;
  const Rows rows = {line_row(I(57), "ORD-1", 1), line_row(I(57), "ORD-2", 1)};
  EXPECT_EQ(_copied_ids("order_lines", rows, {}, parent, dups, {57}), (std::set<size_t>{1}));
  // A downloaded copy is named by its whole row.
  Rows downloaded = {line_row(I(57), "ORD-2", 1),
                     typed_row({{"id", I(57)}, {"order_id", T("ORD-9")}}, RowKind::Downloaded)};
  downloaded[1].full = std::make_shared<SheetRow>(line_row(I(57), "ORD-9", 6));
  dups.clear();
  _copied_ids("order_lines", downloaded, by_id, parent, dups, {57});
  EXPECT_EQ(dups, (std::vector<CopiedRow>{{"ORD-9: A-10 × 6", 57}}));
  // Tabs no other tab names by number have none.
  dups.clear();
  EXPECT_TRUE(_copied_ids("payments", rows, by_id, parent, dups, {57}).empty());
  EXPECT_TRUE(dups.empty());
}

TEST(RenamedOrders, OnlyTheNumberChanged) {
  const SheetRow ord2 =
      typed_row({{"order_id", T("ORD-1002")}, {"customer_id", T("C-1")}, {"shipping", R(5)}, {"status", T("Pending")}});
  const SheetRow ord3 = typed_row({{"order_id", T("ORD-1003")}, {"customer_id", NONE}, {"shipping", NONE}});
  const Existing existing = {{key_code({T("ord-1002")}), &ord2}, {key_code({T("ord-1003")}), &ord3}};
  const std::vector<RemovedRecord> removed = {{"ORD-1002", {T("ord-1002")}}, {"ORD-1003", {T("ord-1003")}}};
  const RequiredDefaults defaults = {{"status", {T("Pending"), DefaultForm::Quoted}}};
  const SameCell same(&defaults);
  auto renamed = [&](const Rows& rows, const std::vector<std::pair<std::string, Rows>>& others = {}) {
    std::vector<const SheetRow*> news;
    for (const auto& r : rows) news.push_back(&r);
    std::vector<std::pair<std::string, Cell>> out;
    for (const auto& [row, old] : _renamed_orders(others, news, removed, existing, same))
      out.emplace_back(sheet::cell_text(row->get("order_id")), old);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, Cell>>;
  // A blank status is its default; a column the stored order lacks is ignored.
  EXPECT_EQ(renamed({typed_row({{"order_id", T("ORD-2002")},
                                {"customer_id", T("C-1")},
                                {"shipping", I(5)},
                                {"status", NONE},
                                {"carrier", NONE}})}),
            (Pairs{{"ORD-2002", T("ORD-1002")}}));
  // One cell different: no pair.
  EXPECT_EQ(renamed({typed_row({{"order_id", T("ORD-2002")}, {"customer_id", T("C-1")}, {"shipping", I(6)}})}),
            Pairs{});
  // Only a number: never a renumbering, though ORD-1003 is all blank too.
  EXPECT_EQ(renamed({typed_row({{"order_id", T("ORD-2003")}, {"shipping", NONE}})}), Pairs{});
  // Two rows fitting one stored order: the upper one takes it.
  const Rows two = {typed_row({{"order_id", T("ORD-2002")}, {"customer_id", T("C-1")}}),
                    typed_row({{"order_id", T("ORD-3002")}, {"customer_id", T("C-1")}})};
  EXPECT_EQ(renamed(two), (Pairs{{"ORD-2002", T("ORD-1002")}}));
  // The file's lines or payments naming the new number make it an order of its own.
  for (const Cell& named : {T("ord-2002"), T("ORD-2002 ")}) {
    const std::vector<std::pair<std::string, Rows>> tabs = {{"payments", {typed_row({{"order_id", named}})}}};
    EXPECT_EQ(renamed({two[0]}, tabs), Pairs{});
  }
  // A number cell names the text of its digits.
  const std::vector<std::pair<std::string, Rows>> lines = {{"order_lines", {typed_row({{"order_id", R(2002.0)}})}}};
  EXPECT_EQ(renamed({typed_row({{"order_id", T("2002")}, {"customer_id", T("C-1")}})}, lines), Pairs{});
}

}  // namespace
}  // namespace kr::roundtrip
