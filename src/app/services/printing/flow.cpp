/*
 * Lays out paragraphs, tables, spacers and page breaks over as many pages as they need and returns
 * the finished PDF. Rendering has two passes. The first measures: text becomes spans, then words,
 * then lines broken to the available width, using the Canvas for glyph widths. The second walks
 * the measured items with a cursor that moves down the page and opens a new page when something
 * does not fit. Measuring everything first lets a paragraph look ahead at what follows it.
 * Measured items point back into the document's elements, which must stay in place until drawing
 * ends.
 */
#include "app/services/printing/flow.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zorv::printing {

namespace {

// Slack, in points, for rounding in summed widths and heights: content of 200.005 still fits in
// 200.
constexpr double kEpsilon = 0.01;

// ---- markup ------------------------------------------------------------------------

struct Span {
    std::string text;
    bool bold = false;
    // A span with this flag carries no text and stands for one forced break.
    bool line_break = false;
};

// Only the input is lowered, so p must be written in lower case: "<BR/>" matches "<br/>". i must
// not exceed s.size(), or the unsigned subtraction wraps.
bool starts_with_at(std::string_view s, size_t i, std::string_view p) {
    if (s.size() - i < p.size()) return false;
    for (size_t k = 0; k < p.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != p[k]) return false;
    }
    return true;
}

// Extends the last span while the face stays the same; a break or a change of face starts a new
// one.
void append_char(std::vector<Span>& spans, bool bold, std::string_view bytes) {
    if (spans.empty() || spans.back().line_break || spans.back().bold != bold) spans.push_back(Span{{}, bold, false});
    spans.back().text += bytes;
}

// Understands bold tags, line-break tags, newlines and the listed entities. Anything else, such as
// "<i>" or a lone "&", falls through to the end of the loop and is printed as written.
std::vector<Span> parse_markup(std::string_view s, bool base_bold) {
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"},
    };
    std::vector<Span> spans;
    // A depth and not a flag, so in "<b><b>x</b>y</b>" the y is still bold. A stray closing tag is
    // clamped at zero and cannot cancel a later opening one.
    int bold_depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '<') {
            if (starts_with_at(s, i, "<b>")) {
                ++bold_depth;
                i += 3;
                continue;
            }
            if (starts_with_at(s, i, "</b>")) {
                bold_depth = std::max(0, bold_depth - 1);
                i += 4;
                continue;
            }
            size_t len = starts_with_at(s, i, "<br/>") ? 5 : starts_with_at(s, i, "<br />") ? 6
                         : starts_with_at(s, i, "<br>") ? 4 : 0;
            if (len) {
                spans.push_back(Span{{}, false, true});
                i += len;
                continue;
            }
        } else if (s[i] == '&') {
            bool matched = false;
            for (auto [entity, ch] : kEntities) {
                if (starts_with_at(s, i, entity)) {
                    append_char(spans, base_bold || bold_depth > 0, ch);
                    // Skipping the whole entity means its result is never scanned again:
                    // "&amp;lt;" prints as "&lt;", not as "<".
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        } else if (s[i] == '\n') {
            spans.push_back(Span{{}, false, true});
            ++i;
            continue;
        }
        append_char(spans, base_bold || bold_depth > 0, s.substr(i, 1));
        ++i;
    }
    return spans;
}

// Same span form as parse_markup, but tags and entities stay literal and only newlines matter.
// "a\n\nb" gives a, two breaks, b; empty text gives no spans.
std::vector<Span> plain_spans(std::string_view s, bool bold) {
    std::vector<Span> spans;
    size_t start = 0;
    while (start <= s.size()) {
        size_t nl = s.find('\n', start);
        std::string_view part = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!part.empty()) spans.push_back(Span{std::string(part), bold, false});
        if (nl == std::string_view::npos) break;
        spans.push_back(Span{{}, false, true});
        start = nl + 1;
    }
    return spans;
}

// ---- words and lines ---------------------------------------------------------------

struct Piece {
    std::string text;
    bool bold = false;
};

// A run of text without blanks. It holds several pieces when the face changes inside it, as in
// "<b>to</b>tal", and those pieces stay together when lines are broken.
struct Word {
    std::vector<Piece> pieces;
    bool space_bold = false;  // face of the blank before the word
    int breaks_before = 0;
};

// Runs of blanks collapse, since only the gap between words is recorded, not its length. A span
// boundary alone does not end a word. Breaks are counted until the next word starts and stored on
// it, so breaks after the last word are dropped. Splitting on ASCII bytes cannot cut a UTF-8
// sequence.
std::vector<Word> to_words(const std::vector<Span>& spans) {
    std::vector<Word> words;
    Word cur;
    bool in_word = false;
    bool space_bold = false;
    int breaks = 0;
    auto flush = [&] {
        if (in_word) words.push_back(std::move(cur));
        // Also restores cur to a known state after the move above.
        cur = Word{};
        in_word = false;
    };
    for (const Span& span : spans) {
        if (span.line_break) {
            flush();
            ++breaks;
            continue;
        }
        for (char c : span.text) {
            if (c == ' ' || c == '\t' || c == '\r') {
                // The last blank before a word decides the face, and so the width, of the single
                // space drawn there.
                space_bold = span.bold;
                flush();
                continue;
            }
            if (!in_word) {
                in_word = true;
                cur.space_bold = space_bold;
                cur.breaks_before = breaks;
                breaks = 0;
            }
            if (cur.pieces.empty() || cur.pieces.back().bold != span.bold) cur.pieces.push_back(Piece{{}, span.bold});
            cur.pieces.back().text += c;
        }
    }
    flush();
    return words;
}

struct LinePiece {
    std::string text;
    Font font = Font::Helvetica;
    double width = 0;
};

struct Line {
    std::vector<LinePiece> pieces;
    double width = 0;
};

// Stray continuation bytes and invalid lead bytes count as length 1, so a caller stepping by the
// result still advances.
size_t utf8_len(unsigned char c) { return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1; }

// Greedy breaker: each word goes on the current line if it fits, otherwise on the next. line_ is
// the line being filled and lines_ the finished ones. An instance serves one run, because run
// moves the result out.
class LineBreaker {
public:
    LineBreaker(Canvas& canvas, Font font, double size, double max_width)
        : canvas_(canvas), font_(font), size_(size), max_(max_width) {}

    std::vector<Line> run(const std::vector<Word>& words) {
        for (const Word& w : words) {
            // The first break closes the current line and each further one adds an empty line, so
            // two breaks between words leave one blank line.
            for (int b = 0; b < w.breaks_before; ++b) end_line();
            double ww = 0;
            for (const Piece& p : w.pieces) ww += width(p.text, p.bold);
            double space = line_.pieces.empty() ? 0 : width(" ", w.space_bold);
            // With a limit of 100, a line of 60, a space of 3 and a word of 38 make 101, so the
            // word moves down and its space is dropped.
            if (!line_.pieces.empty() && line_.width + space + ww > max_ + kEpsilon) {
                end_line();
                space = 0;
            }
            // The test above has already closed any started line, so the split begins on an empty
            // one. The tail stays in line_, and the next word can follow it.
            if (ww > max_ + kEpsilon) {
                split_long_word(w);
                continue;
            }
            if (space > 0) append(" ", w.space_bold, space);
            for (const Piece& p : w.pieces) append(p.text, p.bold, width(p.text, p.bold));
        }
        // Text without words still yields one empty line, so an empty paragraph keeps the height
        // of a line.
        if (!line_.pieces.empty() || lines_.empty()) end_line();
        return std::move(lines_);
    }

private:
    Font face(bool bold) const { return bold ? bold_of(font_) : font_; }
    double width(std::string_view s, bool bold) { return canvas_.text_width(s, face(bold), size_); }

    void append(std::string_view text, bool bold, double w) {
        Font f = face(bold);
        // Neighbouring text in the same font shares a piece and is later drawn by a single text
        // call.
        if (line_.pieces.empty() || line_.pieces.back().font != f) line_.pieces.push_back(LinePiece{{}, f, 0});
        line_.pieces.back().text += text;
        line_.pieces.back().width += w;
        line_.width += w;
    }

    void end_line() {
        lines_.push_back(std::move(line_));
        line_ = Line{};
    }

    // A word wider than the line is cut between characters.
    void split_long_word(const Word& w) {
        for (const Piece& p : w.pieces) {
            size_t i = 0;
            while (i < p.text.size()) {
                // The clamp keeps a sequence truncated at the end of the text from reading past
                // it.
                size_t n = std::min(utf8_len(static_cast<unsigned char>(p.text[i])), p.text.size() - i);
                std::string_view ch(p.text.data() + i, n);
                double cw = width(ch, p.bold);
                // The check for an empty line lets a character wider than the limit take a line of
                // its own without adding blank lines.
                if (!line_.pieces.empty() && line_.width + cw > max_ + kEpsilon) end_line();
                append(ch, p.bold, cw);
                i += n;
            }
        }
    }

    Canvas& canvas_;
    Font font_;
    double size_;
    double max_;
    Line line_;
    std::vector<Line> lines_;
};

// Distance from the top of a line box to its baseline, centring the glyphs in the box.
double baseline_offset(Canvas& canvas, Font font, double size, double leading) {
    double asc = canvas.ascent(font, size), desc = canvas.descent(font, size);
    // Descent counts as a positive distance here. Ascent 8, descent 2 and leading 12 give 1 + 8 =
    // 9.
    return (leading - (asc + desc)) / 2 + asc;
}

void draw_line(Canvas& canvas, const Line& line, double left, double width, double baseline, Align align,
               double size, Color color) {
    double x = left;
    if (align == Align::Center) x = left + (width - line.width) / 2;
    else if (align == Align::Right) x = left + width - line.width;
    for (const LinePiece& p : line.pieces) {
        canvas.text(x, baseline, p.text, p.font, size, color);
        // Advances by the width measured during line breaking, so alignment and drawing agree.
        x += p.width;
    }
}

// ---- measured elements -------------------------------------------------------------

struct LaidParagraph {
    // Not owned: points at the Paragraph inside the document being rendered.
    const Paragraph* source = nullptr;
    std::vector<Line> lines;
    double leading = 0;
    double baseline = 0;
    double height() const { return leading * static_cast<double>(lines.size()); }
};

// A cell with its style settled and its text broken into lines, so drawing needs no further lookup
// of defaults.
struct LaidCell {
    const Cell* source = nullptr;
    std::vector<Line> lines;
    Font font = Font::Helvetica;
    double size = 10;
    double leading = 0;
    double baseline = 0;
    Align align = Align::Left;
    std::optional<Color> background;
    Color color;
};

struct LaidRow {
    std::vector<LaidCell> cells;
    double height = 0;
    bool header = false;
};

struct LaidTable {
    const Table* source = nullptr;
    std::vector<LaidRow> rows;
    // Counts only the unbroken run of header rows at the top of the table.
    size_t header_rows = 0;
    double width = 0;
};

using Laid = std::variant<LaidParagraph, Spacer, LaidTable, PageBreak>;

LaidParagraph measure(Canvas& canvas, const Paragraph& p, double frame_width) {
    LaidParagraph out;
    out.source = &p;
    // Zero or negative leading selects 1.2 times the font size, so size 10 gives 12.
    out.leading = p.leading > 0 ? p.leading : 1.2 * p.size;
    out.baseline = baseline_offset(canvas, p.font, p.size, out.leading);
    out.lines = LineBreaker(canvas, p.font, p.size, frame_width).run(to_words(parse_markup(p.markup, false)));
    return out;
}

LaidTable measure(Canvas& canvas, const Table& t) {
    LaidTable out;
    out.source = &t;
    for (double w : t.widths) out.width += w;
    const double pad_v = t.padding.top + t.padding.bottom;
    bool leading_headers = true;
    for (const Row& r : t.rows) {
        if (r.cells.size() > t.widths.size())
            throw std::invalid_argument("tabela: linha com mais células do que colunas");
        LaidRow lr;
        lr.header = r.header;
        // The first ordinary row ends the run. A header row further down is drawn in its place but
        // not repeated on later pages.
        if (leading_headers && r.header) ++out.header_rows;
        else leading_headers = false;
        for (size_t c = 0; c < t.widths.size(); ++c) {
            // Stands in for cells a short row leaves out, so that backgrounds and grid still cover
            // each column. It is static because LaidCell keeps a pointer to it after this function
            // returns.
            static const Cell kEmpty{};
            const Cell& cell = c < r.cells.size() ? r.cells[c] : kEmpty;
            LaidCell lc;
            lc.source = &cell;
            // The cell's own font wins, then the row's, then the table's. Background follows the
            // same order, while size, alignment and colour skip the row.
            lc.font = cell.font.value_or(r.font.value_or(t.font));
            lc.size = cell.size.value_or(t.size);
            lc.leading = t.leading > 0 ? t.leading : 1.2 * lc.size;
            lc.baseline = baseline_offset(canvas, lc.font, lc.size, lc.leading);
            lc.align = cell.align.value_or(t.align);
            lc.background = cell.background ? cell.background : r.background ? r.background : t.background;
            lc.color = cell.color.value_or(t.color);
            // Padding may use up a narrow column; the floor of 1 point keeps the breaking width
            // positive, and the text then runs about one character per line.
            double inner = std::max(1.0, t.widths[c] - t.padding.left - t.padding.right);
            auto spans = cell.markup ? parse_markup(cell.text, false) : plain_spans(cell.text, false);
            lc.lines = LineBreaker(canvas, lc.font, lc.size, inner).run(to_words(spans));
            // The tallest cell sets the row height: padding of 2 + 2 and three lines at leading 12
            // need 40.
            lr.height = std::max(lr.height, pad_v + lc.leading * static_cast<double>(std::max<size_t>(1, lc.lines.size())));
            lr.cells.push_back(std::move(lc));
        }
        out.rows.push_back(std::move(lr));
    }
    return out;
}

// ---- pagination and drawing ----------------------------------------------------------

class Flow {
public:
    // Opens the first page at once. y_ is measured from the bottom of the page and falls as
    // content is placed.
    Flow(Canvas& canvas, const Margins& m) : canvas_(canvas), m_(m) {
        canvas_.add_page();
        top_ = canvas_.page_height() - m_.top;
        left_ = m_.left;
        width_ = canvas_.page_width() - m_.left - m_.right;
        y_ = top_;
    }

    double frame_width() const { return width_; }

    void place(const std::vector<Laid>& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            const Laid& item = items[i];
            if (auto* p = std::get_if<LaidParagraph>(&item)) paragraph(*p, items, i);
            else if (auto* s = std::get_if<Spacer>(&item)) space(s->height);
            else if (auto* t = std::get_if<LaidTable>(&item)) table(*t);
            else if (page_used()) {
                // A break on an unused page does nothing, so two breaks in a row do not leave a
                // blank page.
                new_page();
                continuation_top_ = false;  // a break asked for keeps the spacing that follows it
            }
        }
    }

private:
    bool fits(double h) const { return y_ - h >= m_.bottom - kEpsilon; }
    // Whether moving to a new page would gain any room.
    bool page_used() const { return has_content_ || y_ < top_ - kEpsilon; }

    void new_page() {
        canvas_.add_page();
        y_ = top_;
        has_content_ = false;
        continuation_top_ = true;
    }

    void make_room(double h) {
        // On an unused page a block that is too tall stays where it is, since another page would
        // offer no more room.
        if (!fits(h) && page_used()) new_page();
    }

    void space(double h) {
        if (continuation_top_) return;
        // Spacing stops at the bottom margin; what is left over is not carried to the next page.
        y_ = std::max(m_.bottom, y_ - h);
    }

    void drew() {
        has_content_ = true;
        continuation_top_ = false;
    }

    // Height of what must follow a kept paragraph on the same page.
    static double first_unit(const std::vector<Laid>& items, size_t from) {
        double h = 0;
        for (size_t i = from; i < items.size(); ++i) {
            const Laid& item = items[i];
            // Spacers add to the height but do not end the search, because the element after them
            // is what must stay with the paragraph.
            if (auto* s = std::get_if<Spacer>(&item)) {
                h += s->height;
                continue;
            }
            if (auto* p = std::get_if<LaidParagraph>(&item))
                return h + p->source->space_before + (p->lines.empty() ? 0 : p->leading);
            if (auto* t = std::get_if<LaidTable>(&item)) return h + table_head(*t);
            // A page break next, or the end of the document, leaves nothing to stay with, so
            // spacers counted so far are ignored too.
            return 0;
        }
        return 0;
    }

    // The header rows and the first body row, which stay together.
    static double table_head(const LaidTable& t) {
        double h = 0;
        // The <= takes in the first body row: with one header row, rows 0 and 1 are summed.
        for (size_t r = 0; r < t.rows.size() && r <= t.header_rows; ++r) h += t.rows[r].height;
        return h;
    }

    void paragraph(const LaidParagraph& p, const std::vector<Laid>& items, size_t index) {
        const Paragraph& src = *p.source;
        if (src.keep_with_next && page_used()) {
            // Space before 6, height 14, space after 4 and a next line of 12 need 36; with 30
            // left, the paragraph moves to a new page, where its space before is dropped.
            double need = src.space_before + p.height() + src.space_after + first_unit(items, index + 1);
            if (!fits(need)) new_page();
        }
        space(src.space_before);
        for (const Line& line : p.lines) {
            // Room is checked line by line, so a paragraph may continue on the next page.
            make_room(p.leading);
            draw_line(canvas_, line, left_, width_, y_ - p.baseline, src.align, src.size, src.color);
            y_ -= p.leading;
            drew();
        }
        space(src.space_after);
    }

    void table(const LaidTable& t) {
        if (t.rows.empty() || t.source->widths.empty()) return;
        double x0 = left_;
        if (t.source->position == Align::Center) x0 = left_ + (width_ - t.width) / 2;
        else if (t.source->position == Align::Right) x0 = left_ + width_ - t.width;

        // The cap sends a head taller than a page to the top of a fresh one; the loop then splits
        // any row that is itself too tall.
        make_room(std::min(table_head(t), frame_height()));
        for (size_t r = 0; r < t.rows.size(); ++r) {
            if (t.rows[r].height > frame_height() + kEpsilon) {
                split_row(t, r, x0);
                continue;
            }
            if (!fits(t.rows[r].height) && page_used()) continue_table(t, r, x0);
            row(t, t.rows[r], x0);
        }
    }

    double frame_height() const { return top_ - m_.bottom; }

    void continue_table(const LaidTable& t, size_t r, double x0) {
        new_page();
        // When r is itself a leading header row it is about to be drawn, so repeating the headers
        // would print it twice.
        if (t.source->repeat_header && r >= t.header_rows)
            for (size_t h = 0; h < t.header_rows; ++h) row(t, t.rows[h], x0);
    }

    // A row taller than a whole page: its cells' lines go down the page as far as they
    // fit and carry on at the top of the next pages.
    void split_row(const LaidTable& t, size_t r, double x0) {
        const LaidRow& lr = t.rows[r];
        const double pad = t.source->padding.top + t.source->padding.bottom;
        const size_t n = lr.cells.size();
        // For each cell, from is the first line not yet drawn and to is one past the last line for
        // this page. Cells advance independently because their leadings can differ.
        std::vector<size_t> from(n, 0), to(n, 0);
        auto first_line_height = [&] {
            double h = 0;
            for (size_t c = 0; c < n; ++c)
                if (from[c] < lr.cells[c].lines.size()) h = std::max(h, lr.cells[c].leading);
            return pad + h;
        };
        if (!fits(first_line_height()) && page_used()) continue_table(t, r, x0);
        for (;;) {
            const double room = y_ - m_.bottom;
            bool more = false;
            double content = 0;
            for (size_t c = 0; c < n; ++c) {
                const LaidCell& cell = lr.cells[c];
                const size_t left = cell.lines.size() - from[c];
                // Whole lines that fit after padding: room 100, padding 4 and leading 12 give 8.
                size_t fit = room > pad ? static_cast<size_t>((room - pad + kEpsilon) / cell.leading) : 0;
                if (fit == 0 && left > 0 && !page_used()) fit = 1;  // always make progress
                const size_t take = std::min(left, fit);
                to[c] = from[c] + take;
                more = more || take < left;
                content = std::max(content, cell.leading * static_cast<double>(std::max<size_t>(take, 1)));
            }
            // An unfinished part fills the page down to the bottom margin, while the last part is
            // only as high as its content.
            row_part(t, lr, x0, from, to, more ? room : pad + content);
            from = to;
            if (!more) break;
            continue_table(t, r, x0);
        }
    }

    void row(const LaidTable& t, const LaidRow& r, double x0) {
        std::vector<size_t> from(r.cells.size(), 0), to;
        for (const auto& cell : r.cells) to.push_back(cell.lines.size());
        row_part(t, r, x0, from, to, r.height);
    }

    // Draws lines [from, to) of each cell of a row in a box `height` high.
    void row_part(const LaidTable& t, const LaidRow& r, double x0, const std::vector<size_t>& from,
                  const std::vector<size_t>& to, double height) {
        const Table& src = *t.source;
        const double top = y_, bottom = y_ - height;
        double x = x0;
        for (size_t c = 0; c < r.cells.size(); ++c) {
            const LaidCell& cell = r.cells[c];
            const double w = src.widths[c];
            // Painted before the text, which would otherwise be covered.
            if (cell.background) canvas_.fill_rect(x, bottom, w, height, *cell.background);
            const double content = cell.leading * static_cast<double>(to[c] - from[c]);
            const double room = height - src.padding.top - src.padding.bottom;
            double line_top = top - src.padding.top;
            // With 40 of room and 12 of content, the lines start 14 lower for middle and 28 lower
            // for bottom.
            if (src.valign == VAlign::Middle) line_top -= (room - content) / 2;
            else if (src.valign == VAlign::Bottom) line_top -= room - content;
            for (size_t i = from[c]; i < to[c]; ++i) {
                draw_line(canvas_, cell.lines[i], x + src.padding.left, w - src.padding.left - src.padding.right,
                          line_top - cell.baseline, cell.align, cell.size, cell.color);
                line_top -= cell.leading;
            }
            x += w;
        }
        // Drawn after all fills so that a neighbour's background cannot hide a border. A width of
        // zero or less means no grid.
        if (src.grid_width > 0) {
            x = x0;
            for (double w : src.widths) {
                canvas_.stroke_rect(x, bottom, w, height, src.grid_color, src.grid_width);
                x += w;
            }
        }
        // The cursor moves once per row, after the loops, because the cells share the same top.
        y_ = bottom;
        drew();
    }

    Canvas& canvas_;
    Margins m_;
    double top_ = 0, left_ = 0, width_ = 0;
    double y_ = 0;
    bool has_content_ = false;
    bool continuation_top_ = false;  // spacing is dropped at the top of continuation pages
};

}  // namespace

// Makes plain text print literally through parse_markup: "a<b" becomes "a&lt;b" and prints as
// "a<b". Quotes need no escape there, and newlines still act as breaks.
std::string escape_markup(std::string_view plain) {
    std::string out;
    out.reserve(plain.size());
    for (char c : plain) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

Row row(std::vector<std::string> texts) {
    Row r;
    for (auto& t : texts) r.cells.push_back(Cell{.text = std::move(t)});
    return r;
}

Row header_row(std::vector<std::string> texts, std::optional<Color> background) {
    Row r = row(std::move(texts));
    // When no background is given, the cells fall back to the table's.
    r.background = background;
    r.font = Font::HelveticaBold;
    r.header = true;
    return r;
}

Document::Document(Margins margins) : margins_(margins) {}

Document& Document::add(Element element) {
    elements_.push_back(std::move(element));
    return *this;
}

std::string Document::render() const {
    Canvas canvas;
    // Must come before measuring: it opens the first page and works out the frame width that
    // paragraphs are broken to.
    Flow flow(canvas, margins_);
    std::vector<Laid> laid;
    laid.reserve(elements_.size());
    for (const Element& e : elements_) {
        if (auto* p = std::get_if<Paragraph>(&e)) laid.emplace_back(measure(canvas, *p, flow.frame_width()));
        else if (auto* s = std::get_if<Spacer>(&e)) laid.emplace_back(*s);
        else if (auto* t = std::get_if<Table>(&e)) laid.emplace_back(measure(canvas, *t));
        else laid.emplace_back(PageBreak{});
    }
    // Runs only after the whole list is measured, because a kept paragraph reads the heights of
    // later items.
    flow.place(laid);
    return canvas.finish();
}

}  // namespace zorv::printing
