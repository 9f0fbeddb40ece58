// The CSV writer of the exports: quoting, line ends and the formula guard.
#include <gtest/gtest.h>

#include "app/utils/csv.hpp"

namespace zorv::csv {
namespace {

// A field is quoted only when it holds a comma, a double quote, a CR or an LF, and a quote inside
// is doubled. Spaces, accents and a leading apostrophe leave it bare.
TEST(CsvField, QuotesOnlyWhereNeeded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"simples", "simples"},
        {"", ""},
        {"com espaço", "com espaço"},
        {"a,b", "\"a,b\""},
        {"diz \"oi\"", "\"diz \"\"oi\"\"\""},
        {"linha\nquebrada", "\"linha\nquebrada\""},
        {"retorno\rcarro", "\"retorno\rcarro\""},
        {"Módulo ção", "Módulo ção"},
        {"'já citado", "'já citado"},
    };
    for (const auto& c : cases) EXPECT_EQ(field(Cell(c.in)), c.out) << c.in;
}

// The apostrophe goes in first and quoting is decided afterwards: =1,2 becomes '=1,2 and its comma
// then puts quotes around the whole, apostrophe included.
TEST(CsvField, TextThatASpreadsheetWouldRunIsShownAsText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+5511999990000", "'+5511999990000"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTAB", "'\tTAB"},
        {"=1,2", "\"'=1,2\""},
        // Only the first character counts.
        {"a=b", "a=b"},
        {"x-1", "x-1"},
        {" =1", " =1"},
    };
    for (const auto& c : cases) EXPECT_EQ(field(Cell(c.in)), c.out) << c.in;
}

// The guard is for text only: the integer -5 keeps its minus sign bare, while the text -2+3 above
// gains an apostrophe. An optional without a value writes nothing.
TEST(CsvField, NumbersAreWrittenAsTheyAre) {
    EXPECT_EQ(field(Cell(int64_t{-5})), "-5");
    EXPECT_EQ(field(Cell(42)), "42");
    EXPECT_EQ(field(Cell(std::optional<int64_t>{})), "");
    EXPECT_EQ(field(Cell(std::optional<std::string>{})), "");
}

TEST(CsvWriter, RowsEndWithCrLf) {
    Writer w;
    // Two empty cells still print their comma, so the last row stays visible as a row.
    w.row({"id", "nome"}).row({int64_t{1}, "Pá, carregadeira"}).row({Cell(), Cell()});
    EXPECT_EQ(w.str(), "id,nome\r\n1,\"Pá, carregadeira\"\r\n,\r\n");
}

// Without the quotes this row would be a bare CR LF, which readers may skip as a blank line.
TEST(CsvWriter, ALoneEmptyCellIsNotABlankLine) {
    Writer w;
    w.row({Cell()});
    EXPECT_EQ(w.str(), "\"\"\r\n");
}

}  // namespace
}  // namespace zorv::csv
