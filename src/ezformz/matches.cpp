/*
 * Lists and removes the product matches saved for EZFormz options, and counts the order rows that
 * need attention. An option's row in jotform_product_map has a key made of forms::EZ_OPTION and
 * the option id, and that id leads to the label and form title last seen. forget_match may leave a
 * row with an empty SKU behind, which saved_matches passes over.
 */
#include "ezformz/matches.h"

#include "exchange/forms/lines.h"

namespace kr::ezformz {

namespace {

std::optional<std::string> match_text(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.text_or_empty();
}

}  // namespace

std::vector<SavedMatch> saved_matches(db::Connection& conn) {
  const std::string_view prefix = forms::EZ_OPTION;
  // The prefix is bound twice as text: first to rebuild an option's key for the join, then to keep
  // only option rows. The LEFT joins keep a match whose product, option or form is gone.
  auto cur = conn.execute(
      "SELECT m.name_key, m.sku, m.kit, p.product_name, o.label_seen, f.title "
      "FROM jotform_product_map m "
      "LEFT JOIN products p ON p.sku = m.sku "
      "LEFT JOIN ezformz_option_map o ON ? || o.option_id = m.name_key "
      "LEFT JOIN ezformz_forms f ON f.form_id = o.form_id "
      "WHERE substr(m.name_key, 1, ?) = ? AND m.sku <> '' "
      "ORDER BY lower(COALESCE(o.label_seen, m.name_key)), m.name_key",
      {Value(prefix), Value(static_cast<int64_t>(prefix.size())), Value(prefix)});
  std::vector<SavedMatch> out;
  for (const auto& r : cur.fetchall()) {
    SavedMatch m;
    m.key = r[0].text_or_empty();
    m.sku = r[1].text_or_empty();
    // A missing kit flag counts as 1.
    m.kit = r[2].is_none() ? 1 : r[2].as_int();
    m.product_name = match_text(r[3]);
    m.label = match_text(r[4]);
    m.form = match_text(r[5]);
    out.push_back(std::move(m));
  }
  return out;
}

void forget_match(db::Connection& conn, std::string_view key) {
  const std::string_view prefix = forms::EZ_OPTION;
  if (!key.starts_with(prefix)) return;
  conn.execute("DELETE FROM jotform_product_map WHERE name_key = ?", {Value(key)});
  const auto seen =
      conn.execute("SELECT label_seen FROM ezformz_option_map WHERE option_id = ?", {Value(key.substr(prefix.size()))})
          .fetchone();
  if (!seen || (*seen)[0].is_none()) return;
  // The label is turned into the key under which a pick by name would be saved.
  const std::string by_name = forms::name_key((*seen)[0].text_or_empty());
  if (!conn.execute("SELECT 1 FROM jotform_product_map WHERE name_key = ? AND sku <> ''", {Value(by_name)}).fetchone())
    return;
  // The DELETE above has already freed this key. The empty SKU is what marks the row as "no
  // product".
  conn.execute("INSERT INTO jotform_product_map (name_key, sku, kit) VALUES (?, '', 0)", {Value(key)});
}

Counts counts(db::Connection& conn) {
  try {
    // Each comparison gives 1 or 0, so SUM counts rows. Over an empty table SUM gives NULL, which
    // COALESCE turns into 0. An imported row with both a flag and a push error is counted in both.
    const auto r = conn.execute(
                           "SELECT COALESCE(SUM(state = 'waiting'), 0), "
                           "COALESCE(SUM(attention IS NOT NULL AND state = 'imported'), 0), "
                           "COALESCE(SUM(push_error IS NOT NULL AND state = 'imported'), 0) "
                           "FROM ezformz_orders")
                       .fetchone();
    if (!r) return {};
    return {(*r)[0].as_int(), (*r)[1].as_int(), (*r)[2].as_int()};
  } catch (const std::exception&) {
    // The Orders page shows its note from these; a table it can't read
    // hides the note rather than the page.
    return {};
  }
}

}  // namespace kr::ezformz
