#pragma once
// Likely causes of a fault, ordered by the machine's type and by how often each shows up
// in the tenant's closed work orders of the last year.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"

namespace zorv::assistant {

struct CauseScore {
    std::string key;
    int score = 0;
};

// Every cause key in the order of the keyword table.
const std::vector<std::string>& cause_keys();
// The text shown for a cause key.
const std::string& causes_text(const std::string& key);
// The causes in the order they are checked on one type of machine: "hidraulico",
// "eletrico", "diesel" or "geral".
const std::vector<std::string>& base_order(const std::string& type);
// "hidraulico", "eletrico", "diesel" or "geral", from the question's words.
std::string equipment_type(std::string_view question);

// One point per closed work order (completed in the last `days` days, of equipment of the
// given category when one is given, at most 500) whose title or description mentions a
// keyword of the cause. Sorted by score, ties in key order. A failed query scores all 0.
std::vector<CauseScore> rank_causes_by_internal_data(db::Session& db, TenantId tenant,
                                                     const std::optional<std::string>& category, int days = 365);
// Points of every cause for one work order's text (title, a blank, description).
std::vector<CauseScore> score_texts(const std::vector<std::string>& work_order_texts);

// The type's base order sorted by score (ties keep the base order), the first `n`.
std::vector<std::string> order_causes(const std::string& type, const std::vector<CauseScore>& scores, size_t n = 6);

}  // namespace zorv::assistant
