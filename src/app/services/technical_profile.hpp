#pragma once
// The equipment technical profile: a fixed reference document built from the
// equipment's registry data and stored beside it.
#include <cstdint>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::technical_profile {

// The profile document of an equipment row; reads only the row's own fields.
Json build_technical_profile_for_equipment(const db::Row& equipment);

// Stores `profile` as the equipment's profile, replacing a stored one, and commits.
void save_technical_profile(db::Session& db, int64_t equipment_id, const Json& profile);

// Builds the profile from the equipment row and stores it (equipment creation and the
// rebuild route); answers the new document.
Json rebuild_technical_profile(db::Session& db, const db::Row& equipment);

// The stored profile document, or nothing.
std::optional<Json> stored_technical_profile(db::Session& db, int64_t equipment_id);

}  // namespace zorv::technical_profile

namespace zorv {
using technical_profile::build_technical_profile_for_equipment;
using technical_profile::rebuild_technical_profile;
}  // namespace zorv
