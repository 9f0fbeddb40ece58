#pragma once
// CSV text for downloads: comma separated, a field quoted only when it holds a comma,
// a double quote, CR or LF (quotes inside doubled), every row ended by CR LF.
//
// The files are opened in spreadsheets, which run a cell that begins with "=", "+",
// "-", "@", a tab or a carriage return as a formula. Text cells that begin with one
// of those get a leading single quote, so the spreadsheet shows them as text; every
// other byte is kept as it is. Numbers the program itself writes are never touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::csv {

// One cell: text from outside (guarded against formulas) or a number (written as is).
class Cell {
public:
    Cell() = default;
    Cell(std::string text) : text_(std::move(text)) {}
    Cell(std::string_view text) : text_(text) {}
    Cell(const char* text) : text_(text) {}
    Cell(int64_t n) : text_(std::to_string(n)), number_(true) {}
    Cell(int n) : Cell(static_cast<int64_t>(n)) {}
    // Empty when nothing.
    Cell(const std::optional<std::string>& text) : text_(text.value_or("")) {}
    Cell(const std::optional<int64_t>& n) : text_(n ? std::to_string(*n) : ""), number_(true) {}

    const std::string& text() const { return text_; }
    bool is_number() const { return number_; }

private:
    std::string text_;
    bool number_ = false;
};

// True when a spreadsheet would read text beginning like this as a formula.
bool looks_like_formula(std::string_view text);
// One field as it appears in the file (guarded, then quoted when needed).
std::string field(const Cell& cell);

class Writer {
public:
    Writer& row(const std::vector<Cell>& cells);
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

}  // namespace zorv::csv
