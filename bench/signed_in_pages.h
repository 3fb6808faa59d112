// A served business's pages asked for under a sign-in, each beside the
// statements behind it stepped bare: the session cookie, the timed GET and
// the bare run the page benchmarks share.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>

#include "access/access.h"
#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "support/statements.h"
#include "web/session.h"

namespace kr::bench {

// The cookie of a fresh session of account `uid`, carrying the form code.
inline std::string session_cookie(Serving& s, db::Connection& c, int64_t uid) {
  const Value ver = c.execute("SELECT session_ver FROM users WHERE id = ?", {Value(uid)}).scalar();
  Map session{{"csrf", Value("bench")},
              {"uid", Value(uid)},
              {"ver", ver},
              {"sid", Value(access::new_sid())},
              {"ep", Value(access::session_epoch(c))}};
  return "kr_session=" + web::encode_session(s.app->signer(), session);
}

// Signs in, once per served business, its owner and the sales person
// `s.rep`, keeping their cookies on the served record.
template <class S>
void sign_in_owner_and_rep(S& s) {
  if (!s.owner_cookie.empty()) return;
  auto c = db::connect(s.business->db);
  const int64_t owner = c->execute("SELECT id FROM users WHERE role = 'owner' ORDER BY id LIMIT 1").scalar().as_int();
  const int64_t rep = c->execute("SELECT id FROM users WHERE sales_person_id = ? ORDER BY id LIMIT 1", {Value(s.rep)})
                          .scalar()
                          .as_int();
  s.owner_cookie = session_cookie(*s.server, *c, owner);
  s.rep_cookie = session_cookie(*s.server, *c, rep);
}

// GETs `target` with the cookie each iteration, timed; an answer other
// than 200 ends the benchmark with an error naming the address.
inline void timed_page(benchmark::State& state, Serving& server, const std::string& target, const std::string& cookie) {
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers h{{"Cookie", cookie}};
  bool failed = false;
  timed(state, [&] {
    auto r = client.Get(target, h);
    if (!failed && (!r || r->status != 200)) {
      failed = true;
      state.SkipWithError(("no 200 from " + target).c_str());
    }
  });
}

// The library calls behind a page, their statements captured once and
// then stepped bare on a connection of the benchmark's.
template <class S, class Call>
void timed_bare(benchmark::State& state, S& s, Call&& call) {
  auto c = db::connect(s.business->db);
  testing::BareStatements stmts(*c, [&] { call(*c, s); });
  if (!stmts.error().empty()) {
    state.SkipWithError(stmts.error().c_str());
    return;
  }
  double sink = 0;
  timed(state, [&] { sink += stmts.run(); });
  benchmark::DoNotOptimize(sink);
  state.counters["statements"] = static_cast<double>(stmts.size());
}

}  // namespace kr::bench
