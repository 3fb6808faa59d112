#include "calc/stock/movements.h"

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "calc/stock/lot_vocab.h"

namespace kr::calc {

namespace {

// The kinds in the order their rows are inserted. Rows of one date on a
// lot are listed by id, so this is also the order people see them in.
constexpr std::array<std::string_view, 7> KINDS{"receipts", "prior", "set_by_hand", "sales", "qc", "returns", "moves"};

// The ids as one JSON array of distinct, non-empty, sorted texts.
std::string id_set(const std::optional<Ids>& ids) {
  std::set<std::string> unique;
  if (ids)
    for (const auto& id : *ids)
      if (!id.empty()) unique.insert(id);
  return nlohmann::json(unique).dump();
}

struct Statements {
  // partial: the rows of some orders and lots; of_orders: of orders alone,
  // where "or the lot is one of none" would keep SQLite from finding the
  // orders' lines by their index (it read every line of the business).
  std::vector<std::string> whole, partial, of_orders;
};

const Statements& statements() {
  static const Statements s = [] {
    const SqlFragment lot_filter = " AND lot_id " + IN;
    const SqlFragment either_filter = " AND (order_id " + IN + " OR lot_id " + IN + ")";
    Statements out;
    for (std::string_view kind : KINDS) {
      const SqlFragment& sql = MV_STATEMENT(kind);
      out.whole.push_back(SqlFragment::fill(SqlFragment::fill(sql, "lots", ""), "either", "").text());
      out.partial.push_back(
          SqlFragment::fill(SqlFragment::fill(sql, "lots", lot_filter), "either", either_filter).text());
      out.of_orders.push_back(
          SqlFragment::fill(SqlFragment::fill(sql, "lots", lot_filter), "either", " AND order_id " + IN).text());
    }
    return out;
  }();
  return s;
}

bool takes_orders(std::string_view kind) { return kind == "sales" || kind == "returns"; }

}  // namespace

void regenerate_movements(db::Connection& conn, const std::optional<Ids>& orders, const std::optional<Ids>& lots) {
  const Statements& sql = statements();
  if (!orders && !lots) {
    conn.execute("DELETE FROM movements WHERE source <> 'Manual'");
    for (const auto& statement : sql.whole) conn.execute(statement);
    conn.commit();
    return;
  }
  const Value o(id_set(orders)), l(id_set(lots));
  // "+source": the orders' sales are found by their reference's index; by
  // the source's, SQLite would walk every sale of the business.
  static const std::string remove = ("DELETE FROM movements WHERE source <> 'Manual' AND ((+source = 'Sale' "
                                     "AND reference " +
                                     IN + ") OR lot_id " + IN + ")")
                                        .text();
  conn.execute(remove, {o, l});
  // No lots named: the rows that follow lots alone can't be any.
  const bool orders_alone = l.text() == "[]";
  for (size_t i = 0; i < KINDS.size(); ++i) {
    if (!takes_orders(KINDS[i])) {
      if (!orders_alone) conn.execute(sql.partial[i], {l});
    } else if (orders_alone) {
      conn.execute(sql.of_orders[i], {o});
    } else {
      conn.execute(sql.partial[i], {o, l});
    }
  }
  conn.commit();
}

}  // namespace kr::calc
