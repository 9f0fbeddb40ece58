#pragma once
// What a question typed to the maintenance assistant is about, by keywords.
#include <string>
#include <string_view>

namespace zorv::assistant {

// The first intent, in a fixed order, one of whose keywords the lower-cased question
// contains: "availability", "utilization", "mttr", "mtbf", "costs", "backlog", "fuel",
// "quota", "equipment_count", "troubleshoot", "parts_lookup", "fluid_spec"; anything else
// (the empty question too) is "overview". The order decides: a question about an
// excavator's mirror is a "troubleshoot" one, a question mentioning diesel a "fuel" one.
std::string detect_intent_pt(std::string_view question);

}  // namespace zorv::assistant
