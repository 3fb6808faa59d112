// kr::custom_coa: which waiting custom-COA lines a file most likely
// belongs to, by the words its name (and, for a PDF, its first pages)
// shares with each line's client, batch, customer and order.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kr::custom_coa {

// The words of a text: after lower-casing, each run of three or more of
// the ASCII letters a-z and digits 0-9; any other character separates
// words.
std::set<std::string> _words(std::string_view text);

// A waiting line (waiting_lines' row) and how well a file matches it.
struct Hit {
  int score = 0;
  db::Row line;
};
// The waiting lines that share words with the file, best first, at most
// `limit`: the file's words are those of `filename` and of `file_text`
// (the text read from the file, or empty). Each of coa_client (weight 3),
// coa_batch (4), customer_name (2) and order_id (4) adds twice its weight
// when all its words are the file's, its weight when some are. Equal
// scores go by order date, undated orders first, then in waiting order.
std::vector<Hit> suggest(db::Connection& conn, std::string_view filename, std::string_view file_text = {},
                         size_t limit = 5);

}  // namespace kr::custom_coa
