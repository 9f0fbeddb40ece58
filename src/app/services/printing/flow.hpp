#pragma once
// Flowing layout on A4 portrait pages: paragraphs, spacers, ruled tables and page breaks.
//
//   Document doc(Margins::uniform(cm(2)));
//   doc.add(Paragraph{.markup = "TÍTULO", .font = Font::HelveticaBold, .size = 16,
//                     .align = Align::Center, .space_after = 30});
//   doc.add(Paragraph{.markup = "<b>Descrição:</b> " + escape_markup(value)});
//   doc.add(Spacer{12});
//   doc.add(table);
//   std::string pdf = doc.render();
//
// Content runs from the top margin down; what does not fit continues on a new page with
// the same margins. Paragraphs break between lines, tables between rows; a single row
// taller than a whole page breaks between the lines of its cells. A table wider than the
// frame keeps its widths and is placed as asked (centred by default), past the margins.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/services/printing/pdf.hpp"

namespace zorv::printing {

struct Margins {
    double top = cm(2), right = cm(2), bottom = cm(2), left = cm(2);
    static Margins uniform(double v) { return Margins{v, v, v, v}; }
};

struct Padding {
    double top = 3, right = 6, bottom = 3, left = 6;
};

enum class VAlign { Top, Middle, Bottom };

// Paragraph markup: "<b>…</b>" switches to the bold face of the paragraph's font,
// "<br/>" (or a newline) breaks the line, and "&lt;", "&gt;", "&amp;", "&quot;" stand
// for their characters. Anything else prints as written. Runs of blanks collapse to one.
// Plain values must pass through escape_markup() so they print literally.
std::string escape_markup(std::string_view plain);

struct Paragraph {
    std::string markup{};
    Font font = Font::Helvetica;
    double size = 10;
    Align align = Align::Left;
    double leading = 0;  // distance between baselines; 0 means 1.2 × size
    double space_before = 0;
    double space_after = 0;
    Color color = colors::black;
    bool keep_with_next = false;  // moves to the next page rather than end a page alone
};

// Empty vertical space. Spacing (spacers, space before and after paragraphs) is dropped
// at the top of a page that a page overflow started; after a PageBreak it is kept.
struct Spacer {
    double height = 0;
};

struct PageBreak {};

// Table cells hold plain text unless `markup` is set. Unset options come from the row,
// then from the table.
struct Cell {
    std::string text{};
    bool markup = false;
    std::optional<Align> align{};
    std::optional<Color> background{};
    std::optional<Font> font{};
    std::optional<double> size{};
    std::optional<Color> color{};
};

struct Row {
    std::vector<Cell> cells{};  // fewer cells than columns leaves the rest empty
    std::optional<Color> background{};
    std::optional<Font> font{};
    // Header rows at the top of a table print again at the top of each continuation page
    // when the table's repeat_header is set.
    bool header = false;
};

struct Table {
    std::vector<double> widths{};  // column widths in points
    std::vector<Row> rows{};
    Font font = Font::Helvetica;
    double size = 10;
    double leading = 0;  // 0 means 1.2 × the cell's font size
    Align align = Align::Left;
    VAlign valign = VAlign::Top;
    Padding padding{};
    std::optional<Color> background{};
    Color color = colors::black;
    Color grid_color = colors::black;
    double grid_width = 1;  // stroked on every cell edge; 0 draws no grid
    Align position = Align::Center;  // placement between the margins
    bool repeat_header = false;
};

// A row of plain texts.
Row row(std::vector<std::string> texts);
// A header row: bold face of the table's font on the given background.
Row header_row(std::vector<std::string> texts, std::optional<Color> background = colors::light_grey);

using Element = std::variant<Paragraph, Spacer, Table, PageBreak>;

class Document {
public:
    explicit Document(Margins margins = {});
    Document& add(Element element);
    const Margins& margins() const { return margins_; }
    // Lays the elements out and answers the PDF. Throws PdfError on drawing failures and
    // std::invalid_argument for a table row with more cells than columns.
    std::string render() const;

private:
    Margins margins_;
    std::vector<Element> elements_;
};

}  // namespace zorv::printing
