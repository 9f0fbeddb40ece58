#pragma once
// Keyed API writes are answered at most once per caller: a repeat with the same key,
// method, path and body gets the stored answer.
#include <functional>

#include "app/database/database.hpp"
#include "app/database/group_insert.hpp"
#include "app/http/message.hpp"

namespace zorv::idempotency {

using Next = std::function<http::Response(http::Request&)>;

// `records` stores the answers (concurrent stores share a commit).
http::Response handle(db::Database& database, db::GroupInsert& records, http::Request& req, const Next& next);

}  // namespace zorv::idempotency
