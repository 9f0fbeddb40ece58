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
                                }};
}  // namespace zorv::models
