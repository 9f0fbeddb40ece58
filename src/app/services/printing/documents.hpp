#pragma once
// Printable employee badges and tool labels: one A4 page each, answered as PDF bytes.
#include <map>
#include <string>

namespace zorv::printing {

// Keys: "name", "role", "badge_code" ("NOME", "CARGO" and "0000" when missing).
std::string generate_badge_pdf(const std::map<std::string, std::string>& data);

// Keys: "name", "code" ("FERRAMENTA" and "0000" when missing).
std::string generate_tool_label_pdf(const std::map<std::string, std::string>& data);

}  // namespace zorv::printing
