#pragma once
// Keyed API writes are answered at most once per caller: a repeat with the same key,
// method, path and body gets the stored answer. The first request holds its key while it
// runs, so a duplicate arriving meanwhile waits for the first's answer instead of running
// again. The request's first data commit also records the key as written, in the same
// transaction: a process stopped between that commit and the stored answer leaves a record
// that refuses a repeat (409 "Requisição já processada; ...") rather than letting it run twice.
//
// How the key is held: on PostgreSQL, where several processes may serve one database, by a
// pending record reserved before the request runs (unique per caller, key, method, path and
// body), which the first data commit marks written. On SQLite, which one process serves, in
// the process itself: the record is written with the request's first data commit (or with
// its answer when it wrote nothing), so a keyed write passes the one writer twice (its data,
// its answer) instead of three times.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/database/database.hpp"
#include "app/database/session.hpp"
#include "app/http/message.hpp"

namespace zorv::idempotency {

using Next = std::function<http::Response(http::Request&)>;

struct Options {
    // How long a duplicate waits for the first request's answer before it is refused with
    // 409 "Requisição em processamento".
    std::chrono::milliseconds wait{5000};
    // A reservation older than this is taken for abandoned (its request can no longer be
    // running) and handed to the next request with that key.
    std::chrono::minutes abandoned{10};
};

// A running request's hold on its key.
struct Claim {
    std::string key, method, path, body_hash;
    std::optional<int64_t> caller;
    // Its record, once there is one: reserved before the request runs, or written by its
    // first data commit.
    std::optional<int64_t> record;
};

http::Response handle(db::Database& database, http::Request& req, const Next& next, const Options& options = {});

// The statement that records the claim as written (marking its reservation, or writing its
// record); the request's unit of work runs it inside its first commit that changed data.
db::Session::CommitMark written_mark(std::shared_ptr<Claim> claim);

// Start-up, before the tables are created: drops reservations left by a process that
// stopped before its request wrote anything, turns those whose request wrote its data but
// not its answer into the stored refusal of a repeat (on PostgreSQL, where other processes
// may be serving, only those past the abandon time), and, on a database made before keys were reserved, the duplicate
// records the unique rule would refuse (the first record of each stays, as repeats read it).
void prepare_records(db::Database& database);

}  // namespace zorv::idempotency
