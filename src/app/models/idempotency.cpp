#include "app/models/idempotency.hpp"

namespace zorv::models {
using namespace db;

const Table idempotency_records{"idempotency_records",
                                {
                                    id().reusable_ids(),
                                    text("key", 200).required().indexed(),
                                    text("method", 10).required(),
                                    text("path", 500).required(),
                                    text("body_hash", 64).required(),
                                    integer("status_code").required(),
                                    text("response_body"),
                                    datetime("created_at").default_local_now(),
                                    integer("user_id"),
                                },
                                {},
                                // One record per caller (no login counts as 0), key, method, path
                                // and body: a duplicate finds the first's record, pending or answered.
                                {{kIdempotencyUniqueRule,
                                  {"key", "method", "path", "body_hash", "(COALESCE(user_id, 0))"},
                                  true}}};
}  // namespace zorv::models
