// kr::woo, what the stock and price pushes share: the store items grouped
// by the batch route each goes to, the reading of a batch answer's
// refusals, the summary of refusals and the kept result record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// Most items in one batch request.
inline constexpr size_t BATCH_SIZE = 100;
// Most characters of a kept push result.
inline constexpr size_t MAX_RESULT = 200000;

// The rows of one batch route, in plan order.
struct BatchGroup {
  std::string path;
  std::vector<const Map*> rows;
};

// `rows` grouped by route: each variable product's variations under
// "products/{id}/variations/batch", every other item under "products/batch";
// groups in the order of their first rows. A variation whose parent id is
// not a whole number is left out, so no answer of the store's can change
// the path.
std::vector<BatchGroup> batch_groups(const std::vector<const Map*>& rows);

// The id a row goes by in a batch: its variation's, else its product's.
Json batch_id(const Map& row);

// Sends the rows of `plan` whose action is "update" to the store `s`, group
// by group in chunks of BATCH_SIZE, one POST each with {"update": [item of
// each row]}. After each answer: for each row of the chunk, in order, the
// entry "name (reason)" goes to `refused` when the store refused it, else
// accepted(row); then chunk_done(). Store errors pass to the caller.
void send_batches(const Map& s, const List& plan, const std::function<Json(const Map&)>& item,
                  const std::function<void(const Map&)>& accepted, std::vector<std::string>& refused,
                  const std::function<void()>& chunk_done = {});

// "The store refused {n} product{s}: {first three, '; '}", or "" for none.
std::string refusal_summary(const std::vector<std::string>& refused);

// `rows` projected on `fields`, each a record with exactly those fields
// (null where a row lacks one).
template <class Fields>
List project(const List& rows, const Fields& fields) {
  List out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Map p;
    for (auto f : fields) p.set(std::string(f), r.is_map() ? r.as_map().get(f) : Value());
    out.push_back(Value(std::move(p)));
  }
  return out;
}

// Keeps `record` under the store's meta key `name` as whole JSON of at most
// MAX_RESULT characters (trailing rows, then updated, dropped and counted
// under `more`) and commits.
void keep_result(db::Connection& conn, std::string_view name, const Map& record);
// The record kept under the store's meta key `name`, when it reads as a
// JSON object.
std::optional<Map> kept_result(db::Connection& conn, std::string_view name);

}  // namespace kr::woo
