/*
 * Gives queries and the schema list one shared tenant table.
 */
#pragma once
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table tenants;
}
