#pragma once
// Keyed API writes are answered at most once per caller: a repeat with the same key,
// method, path and body gets the stored answer. The first request reserves its key before
// it runs (a pending record, unique per caller, key, method, path and body), so a duplicate
// arriving meanwhile waits for the first's answer instead of running again. The request's
// first data commit also marks the record written, in the same transaction: a process
// stopped between that commit and the stored answer leaves a record that refuses a repeat
// (409 "Requisição já processada; ...") rather than letting it run twice.
#include <chrono>
#include <functional>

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

http::Response handle(db::Database& database, http::Request& req, const Next& next, const Options& options = {});

// The statement that marks a reservation written; the request's unit of work runs it inside
// its first commit that changed data.
db::Session::CommitMark written_mark(int64_t record_id);

// Start-up, before the tables are created: drops reservations left by a process that
// stopped before its request wrote anything, turns those whose request wrote its data but
// not its answer into the stored refusal of a repeat (on PostgreSQL, where other processes
// may be serving, only those past the abandon time), and, on a database made before keys were reserved, the duplicate
// records the unique rule would refuse (the first record of each stays, as repeats read it).
void prepare_records(db::Database& database);

}  // namespace zorv::idempotency
