/*
 * Describes the table of tenants, which references no other table and comes first in all_tables().
 */
#include "app/models/tenant.hpp"

namespace zorv::models {
using namespace db;

// Several tenants may lack a legal_id, since NULLs are distinct, but code is required and unique.
// created_at is in UTC, not local time.
const Table tenants{"tenants",
                    {
                        id(),
                        text("type", 2).required(),
                        text("legal_id", 32).unique(),
                        text("name", 200),
                        text("code", 3).required(),
                        boolean("is_active").default_to(true),
                        datetime("created_at").default_utc_now(),
                    },
                    {{"uix_tenant_code", {"code"}}}};
}  // namespace zorv::models
