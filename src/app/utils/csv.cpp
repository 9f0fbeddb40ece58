#include "app/utils/csv.hpp"

namespace zorv::csv {

bool looks_like_formula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r': return true;
        default: return false;
    }
}

std::string field(const Cell& cell) {
    std::string value = cell.text();
    if (!cell.is_number() && looks_like_formula(value)) value.insert(value.begin(), '\'');
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char ch : value) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    quoted += '"';
    return quoted;
}

Writer& Writer::row(const std::vector<Cell>& cells) {
    // A row of one empty cell is written as "" so that it is not read as a blank line.
    if (cells.size() == 1 && cells.front().text().empty()) {
        out_ += "\"\"\r\n";
        return *this;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) out_ += ',';
        out_ += field(cells[i]);
    }
    out_ += "\r\n";
    return *this;
}

}  // namespace zorv::csv
