// PDF drawing, flow layout, barcodes, badges and tool labels, checked by reading the
// documents back: text and word boxes with poppler, pixels from poppler's renderer, and
// barcode decoding with zbarimg when it is installed.
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/printing/barcode.hpp"
#include "app/services/printing/documents.hpp"
#include "app/services/printing/flow.hpp"
#include "app/services/printing/pdf.hpp"

namespace zorv::printing {
namespace {

// A4 is 210 by 297 mm, about 595.28 by 841.89 points, so these rounded values are meant for
// comparisons with a tolerance of a point, as in expect_one_a4_page. baseline() uses the finer
// 841.89 because its results are checked to a fraction of a point.
constexpr double kA4Width = 595.0, kA4Height = 842.0;

// ---- reading PDFs back -------------------------------------------------------------

struct Word {
    std::string text;
    double left = 0, top = 0, width = 0, height = 0;  // points, origin at the top-left
    // In points. baseline() multiplies it by 0.718 to get from the top of the word box down to the
    // baseline.
    double size = 0;
    std::string font;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
    double centre_x() const { return left + width / 2; }
};

// Parsed view of a finished document. Apart from loaded() and bytes(), the accessors dereference
// doc_, so a test has to check loaded() before it asks for pages, text or fonts. Page indexes
// start at 0.
class Pdf {
public:
    // load_from_data takes a non-const buffer and swaps its contents into the document, so it gets
    // a local copy and bytes_ keeps the original. It returns null for data it cannot parse, which
    // loaded() then reports.
    explicit Pdf(const std::string& bytes) : bytes_(bytes) {
        poppler::byte_array data(bytes.begin(), bytes.end());
        doc_.reset(poppler::document::load_from_data(&data));
    }
    bool loaded() const { return doc_ != nullptr; }
    int pages() const { return doc_->pages(); }
    const std::string& bytes() const { return bytes_; }

    poppler::rectf page_rect(int i) const { return page(i)->page_rect(); }

    // Raw order follows the order in which text was drawn instead of rebuilding the page's visual
    // layout. Checks on substrings and on line ends in the tests below depend on that.
    std::string text(int i) const {
        auto p = page(i);
        return p->text(p->page_rect(), poppler::page::raw_order_layout).to_utf8().data();
    }

    std::string all_text() const {
        std::string out;
        for (int i = 0; i < pages(); ++i) out += text(i) + "\n";
        return out;
    }

    // Yields one entry per word, since poppler splits its text list at spaces. The include_font
    // option is needed for the size and font fields, and the list order is what lets tests read a
    // label and the number after it as neighbours.
    std::vector<Word> words(int i) const {
        std::vector<Word> out;
        for (auto& box : page(i)->text_list(poppler::page::text_list_include_font)) {
            auto r = box.bbox();
            auto utf8 = box.text().to_utf8();
            out.push_back(Word{std::string(utf8.data(), utf8.size()), r.x(), r.y(), r.width(), r.height(),
                               box.get_font_size(), box.get_font_name()});
        }
        return out;
    }

    // The first word with this text, on page i.
    std::optional<Word> word(int i, const std::string& text) const {
        // The match is on the whole word and is case-sensitive. Text with a space in it cannot be
        // found this way, so tests look up "ZORV" and "PCM" separately and combine the two boxes.
        for (auto& w : words(i))
            if (w.text == text) return w;
        return std::nullopt;
    }

    std::vector<poppler::font_info> fonts() const { return doc_->fonts(); }

    // create_page hands ownership to the caller, hence the unique_ptr. Each call builds a new page
    // object.
    std::unique_ptr<poppler::page> page(int i) const { return std::unique_ptr<poppler::page>(doc_->create_page(i)); }

private:
    std::string bytes_;
    std::unique_ptr<poppler::document> doc_;
};

// Baseline of a Helvetica word, in points from the bottom of the page.
double baseline(const Word& w, double page_height = 841.89) { return page_height - w.top - 0.718 * w.size; }

// A page rendered without anti-aliasing; coordinates in points from the lower-left corner.
class Raster {
public:
    // The default 288 dpi gives 288 / 72 = 4 pixels per point, so edges are located to 0.25 pt.
    // Render hints of 0 turn anti-aliasing off, which keeps blended edge pixels from blurring the
    // measurements. rgb() reads four bytes per pixel, so any format but argb32 is replaced by an
    // empty image and valid() turns false.
    Raster(const Pdf& pdf, int page, double dpi = 288) : scale_(dpi / 72.0) {
        auto p = pdf.page(page);
        height_pt_ = p->page_rect().height();
        poppler::page_renderer renderer;
        renderer.set_render_hints(0);
        image_ = renderer.render_page(p.get(), dpi, dpi);
        if (image_.format() != poppler::image::format_argb32) image_ = poppler::image();
    }
    bool valid() const { return image_.is_valid(); }

    struct Rgb {
        int r, g, b;
    };
    // Image rows run downwards while y runs upwards, so y is flipped: on a page 842 pt high at 4
    // pixels per point, y = 500 lands in row (842 - 500) * 4 = 1368. Points off the page read as
    // white, which lets scans run past the edges.
    Rgb rgb(double x, double y) const {
        int px = static_cast<int>(x * scale_), py = static_cast<int>((height_pt_ - y) * scale_);
        if (px < 0 || py < 0 || px >= image_.width() || py >= image_.height()) return {255, 255, 255};
        // Rows are addressed through bytes_per_row because an image row may be padded beyond width
        // * 4 bytes.
        auto* row = reinterpret_cast<const unsigned char*>(image_.const_data()) + py * image_.bytes_per_row();
        const unsigned char* p = row + px * 4;  // B, G, R, A
        return {p[2], p[1], p[0]};
    }
    // Dark means the three channels add up to less than 300. The badge's blue header (0 + 51 + 153
    // = 204) counts as dark, while its grey outline (3 * 204 = 612) and photo box (3 * 230 = 690)
    // do not, so those greys do not disturb bar and QR scans.
    bool dark(double x, double y) const {
        auto c = rgb(x, y);
        return c.r + c.g + c.b < 3 * 100;
    }
    // Size of one pixel in points, used as the stride of the scans so that they sample each pixel
    // about once.
    double step() const { return 1.0 / scale_; }

    // Extent of the dark pixels along the horizontal line at height y, between x0 and x1.
    std::optional<std::pair<double, double>> dark_span_x(double y, double x0, double x1) const {
        // Only the first and last dark samples are kept, so light gaps between them are part of
        // the span. A whole barcode therefore comes back as one extent, from its first bar to its
        // last.
        std::optional<double> first, last;
        for (double x = x0; x <= x1; x += step())
            if (dark(x, y)) {
                if (!first) first = x;
                last = x;
            }
        if (!first) return std::nullopt;
        // The last sample stands for a whole pixel, so one step is added to reach its far edge.
        // With a step of 0.25, dark samples from 10.00 to 11.75 give the span 10 to 12.
        return std::make_pair(*first, *last + step());
    }
    // Extent of the dark pixels along the vertical line at x, between y0 and y1.
    std::optional<std::pair<double, double>> dark_span_y(double x, double y0, double y1) const {
        std::optional<double> first, last;
        for (double y = y0; y <= y1; y += step())
            if (dark(x, y)) {
                if (!first) first = y;
                last = y;
            }
        if (!first) return std::nullopt;
        return std::make_pair(*first, *last + step());
    }
    // Scans the rectangle pixel by pixel, both corners included, and stops at the first dark one.
    // Unlike the word checks, this also notices lines and boxes that stray into a margin.
    bool any_dark(double x0, double y0, double x1, double y1) const {
        for (double y = y0; y <= y1; y += step())
            for (double x = x0; x <= x1; x += step())
                if (dark(x, y)) return true;
        return false;
    }

private:
    double scale_;
    double height_pt_ = 0;
    poppler::image image_;
};

// ---- decoding barcodes with zbarimg ------------------------------------------------

bool have_tool(const char* name) {
    // The shell's "command -v" exits with 0 when the name can be run. Its output is discarded, so
    // only the status counts.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Both programs are needed: pdftoppm turns the PDF into an image, and zbarimg reads the symbols
// from that image.
bool can_decode() { return have_tool("zbarimg") && have_tool("pdftoppm"); }

// Every symbol zbarimg finds on the first page, as "TYPE:data".
std::set<std::string> decode_symbols(const std::string& pdf) {
    // mkdtemp replaces the X characters in place, so the template must be a writable array, and
    // the returned pointer refers to that same array. If no directory can be made the result is an
    // empty set, which fails a comparison with expected symbols.
    char tmpl[] = "/tmp/zorv-printing-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return {};
    const std::string base(dir);
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before pdftoppm opens it.
    std::ofstream(base + "/doc.pdf", std::ios::binary) << pdf;
    std::set<std::string> found;
    // The options -f 1 -l 1 limit the output to the first page. pdftoppm adds a page number to the
    // "page" prefix, so the image is found below by its .png extension and not by a fixed name.
    const std::string render = "pdftoppm -r 300 -f 1 -l 1 -png '" + base + "/doc.pdf' '" + base + "/page' >/dev/null 2>&1";
    if (std::system(render.c_str()) == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            if (entry.path().extension() != ".png") continue;
            const std::string cmd = "zbarimg -q '" + entry.path().string() + "' 2>/dev/null";
            if (FILE* out = popen(cmd.c_str(), "r")) {
                char line[4096];
                // zbarimg prints one symbol per line. The line ending is stripped so that entries
                // compare equal to plain strings, and the set drops repeats and makes the order of
                // detection irrelevant.
                while (std::fgets(line, sizeof line, out)) {
                    std::string s(line);
                    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
                    if (!s.empty()) found.insert(s);
                }
                pclose(out);
            }
        }
    }
    // Runs whether or not rendering worked, so the temporary directory does not outlive the call.
    std::filesystem::remove_all(base);
    return found;
}

// Loading and page count are asserted first because page_rect needs a document with a page 0. A
// failed ASSERT returns from this helper only; the calling test carries on.
void expect_one_a4_page(const Pdf& pdf) {
    ASSERT_TRUE(pdf.loaded());
    ASSERT_EQ(pdf.pages(), 1);
    auto r = pdf.page_rect(0);
    EXPECT_NEAR(r.width(), kA4Width, 1);
    EXPECT_NEAR(r.height(), kA4Height, 1);
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// ---- badge -------------------------------------------------------------------------

const std::map<std::string, std::string> kMaria{{"name", "maria joão"}, {"role", "mecânica"}, {"badge_code", "50007"}};

TEST(PrintingBadge, PrintsUpperCasedNameRoleAndCodeOnOneA4Page) {
    // The input is lower case with accented letters, so a conversion that handled only ASCII would
    // leave "joão" or "mecânica" partly unconverted and miss the expected texts.
    Pdf pdf(generate_badge_pdf(kMaria));
    expect_one_a4_page(pdf);
    const std::string text = pdf.text(0);
    for (const char* expected : {"ZORV PCM", "FOTO", "MARIA JOÃO", "MECÂNICA", "Matrícula: 50007"})
        EXPECT_TRUE(contains(text, expected)) << expected << " missing from:\n" << text;
    // Guards against the name also being printed somewhere as it was given.
    EXPECT_FALSE(contains(text, "maria"));

    EXPECT_EQ(pdf.word(0, "MARIA")->font, "Helvetica-Bold");
    EXPECT_EQ(pdf.word(0, "MECÂNICA")->font, "Helvetica");
    // Helvetica and Helvetica-Bold belong to the standard PDF fonts, which may be named without
    // embedding them. Any further font, or an embedded one, fails here.
    for (const auto& f : pdf.fonts()) {
        EXPECT_FALSE(f.is_embedded()) << f.name();
        EXPECT_TRUE(f.name() == "Helvetica" || f.name() == "Helvetica-Bold") << f.name();
    }
}

TEST(PrintingBadge, TextsSitAtTheirCardPositions) {
    Pdf pdf(generate_badge_pdf(kMaria));
    // The card's lower-left corner is at (15 mm, 228 mm) on the page.
    struct Case {
        const char* word;
        double x_mm;  // left edge, or middle for centred texts
        bool centred;
        double baseline_mm;
        double size;
    };
    // Positions are millimetres from the card's corner, with (15, 228) added to reach the page.
    // "MARIA", for example, starts 15 + 35 = 50 mm from the left edge, with its baseline at 228 +
    // 35 = 263 mm from the bottom.
    const Case cases[] = {
        {"ZORV", 42.8, true, 46, 14},  {"FOTO", 17.5, true, 27, 8},        {"MARIA", 35, false, 35, 12},
        {"MECÂNICA", 35, false, 30, 10}, {"Matrícula:", 35, false, 25, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        auto w = pdf.word(0, c.word);
        ASSERT_TRUE(w);
        EXPECT_NEAR(w->size, c.size, 0.01);
        EXPECT_NEAR(baseline(*w), mm(228 + c.baseline_mm), 0.2);
        // Centred texts are left out here: the word "ZORV" is only half of its line, so its own
        // box says nothing about the centre. They are checked after the loop.
        if (!c.centred) {
            EXPECT_NEAR(w->left, mm(15 + c.x_mm), 0.2);
        }
    }
    // "ZORV PCM" is centred as a whole.
    auto zorv = pdf.word(0, "ZORV"), pcm = pdf.word(0, "PCM");
    ASSERT_TRUE(zorv && pcm);
    // The middle of the line is taken from the left edge of its first word and the right edge of
    // its last, which should be 15 + 42.8 = 57.8 mm from the page's left edge.
    EXPECT_NEAR((zorv->left + pcm->right()) / 2, mm(15 + 42.8), 0.3);
    EXPECT_NEAR(pdf.word(0, "FOTO")->centre_x(), mm(15 + 17.5), 0.3);
}

TEST(PrintingBadge, ShapesAndSymbolsSitAtTheirCardPositions) {
    Pdf pdf(generate_badge_pdf(kMaria));
    Raster img(pdf, 0);
    ASSERT_TRUE(img.valid());
    // Reads the colour at a point given in card millimetres, so the table below can use the same
    // coordinates as the card layout.
    auto at = [&](double x_mm, double y_mm) { return img.rgb(mm(15 + x_mm), mm(228 + y_mm)); };

    // Header band, photo box, outline and the blank page around the card.
    struct ColourCase {
        const char* what;
        double x_mm, y_mm;
        int r, g, b;
    };
    // Samples lie close to the edges of the shapes, so a small shift shows up. The photo box, for
    // instance, is grey at 13 mm but the page is white again at 11 mm.
    const ColourCase colours[] = {
        {"header band", 2, 52, 0, 51, 153},    {"header band", 84, 43, 0, 51, 153},
        {"photo box", 6, 13, 230, 230, 230},  {"photo box", 29, 41, 230, 230, 230},
        {"below photo", 6, 11, 255, 255, 255}, {"left outline", 0, 20, 204, 204, 204},
        {"outside card", -2, 20, 255, 255, 255},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.what);
        auto px = at(c.x_mm, c.y_mm);
        EXPECT_NEAR(px.r, c.r, 3);
        EXPECT_NEAR(px.g, c.g, 3);
        EXPECT_NEAR(px.b, c.b, 3);
    }

    // Code 128: lower-left corner of the symbol at (35, 12) mm, 18 pt of quiet zone, bars
    // 8 mm high; above the QR square the bars run undisturbed.
    const double symbol_x = mm(15 + 35);
    // Taken from the encoder, so the expected width follows the pattern. With 79 modules of 1.2 pt
    // the bars span 94.8 pt.
    const double modules = code128_pattern("50007").modules;
    // The QR square reaches from 2 to 17 mm and the bars from 12 to 20 mm, so a line at 18.5 mm
    // crosses bars only. It starts 5 pt left of the symbol, so anything dark in the left quiet
    // zone would move the first edge.
    auto bars = img.dark_span_x(mm(228 + 18.5), symbol_x - 5, mm(15 + 85));
    ASSERT_TRUE(bars);
    EXPECT_NEAR(bars->first, symbol_x + 18, 0.5);
    EXPECT_NEAR(bars->second, symbol_x + 18 + modules * 1.2, 0.5);
    // Half a point inside the first bar, so the vertical scan stays within it. The range ends at
    // 24 mm, below the text line whose baseline is at 25 mm.
    auto first_bar = img.dark_span_y(bars->first + 0.5, mm(228 + 5), mm(228 + 24));
    ASSERT_TRUE(first_bar);
    EXPECT_NEAR(first_bar->first, mm(228 + 12), 0.5);
    EXPECT_NEAR(first_bar->second, mm(228 + 20), 0.5);

    // QR: a 15 mm square at (67.6, 2) mm with a 4-module blank border inside it; below
    // the bars only the QR modules are dark there.
    const double qr_module = mm(15) / (qr_matrix("50007").size + 8);
    const double qr_x = mm(15 + 67.6), qr_y = mm(228 + 2);
    // The start values lie outside any real position, so if no dark pixel turns up the checks
    // below fail.
    double left = 1e9, right = 0, low = 1e9;
    // Many rows are merged because one row need not be dark at both edges: a QR symbol has finder
    // patterns in only three corners. The scan stops at 11.5 mm, just under the bars, and for that
    // reason the symbol's top edge is not measured.
    for (double y = mm(228 + 0.5); y < mm(228 + 11.5); y += img.step()) {
        if (auto span = img.dark_span_x(y, mm(15 + 60), mm(15 + 85))) {
            left = std::min(left, span->first);
            right = std::max(right, span->second);
            low = std::min(low, y);
        }
    }
    EXPECT_NEAR(left, qr_x + 4 * qr_module, 0.5);
    EXPECT_NEAR(right, qr_x + mm(15) - 4 * qr_module, 0.5);
    EXPECT_NEAR(low, qr_y + 4 * qr_module, 0.5);
}

TEST(PrintingBadge, BarcodeAndQrDecodeToTheBadgeCode) {
    if (!can_decode()) GTEST_SKIP() << "zbarimg or pdftoppm not installed";
    // The whole set is compared, so an extra or misread symbol fails as well as a missing one.
    const std::set<std::string> expected{"CODE-128:50007", "QR-Code:50007"};
    EXPECT_EQ(decode_symbols(generate_badge_pdf(kMaria)), expected);
}

// ---- tool label --------------------------------------------------------------------

TEST(PrintingToolLabel, NameIsUpperCasedAndCutAfterTwentyFiveCharacters) {
    struct Case {
        const char* name;
        const char* printed;
    };
    const Case cases[] = {
        // 25 characters print whole, 26 keep 22 and an ellipsis.
        {"martelete perfurador sds1", "MARTELETE PERFURADOR SDS1"},
        {"martelete perfurador sds12", "MARTELETE PERFURADOR S..."},
        // Characters, not bytes: 25 characters in 27 bytes.
        {"máquina de solda elétrica", "MÁQUINA DE SOLDA ELÉTRICA"},
        {"máquina de solda elétricas", "MÁQUINA DE SOLDA ELÉTR..."},
        {"chave de impacto pneumática 1/2\"", "CHAVE DE IMPACTO PNEUM..."},
        {"torquímetro", "TORQUÍMETRO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pdf pdf(generate_tool_label_pdf({{"name", c.name}, {"code", "T-1"}}));
        ASSERT_TRUE(pdf.loaded());
        // The line end is part of the match. Without it, a 26-character name printed uncut would
        // still contain an expected text such as its first 25 characters.
        EXPECT_TRUE(contains(pdf.text(0), std::string(c.printed) + "\n")) << pdf.text(0);
    }
}

TEST(PrintingToolLabel, MissingKeysUseDefaults) {
    struct Case {
        std::string pdf;
        std::vector<std::string> texts;
    };
    // Besides empty input, some cases supply a single key, to show that each default is filled in
    // on its own and does not replace a value that was given.
    const Case cases[] = {
        {generate_tool_label_pdf({}), {"FERRAMENTARIA ZORV", "FERRAMENTA", "0000"}},
        {generate_tool_label_pdf({{"name", "alicate"}}), {"ALICATE", "0000"}},
        {generate_badge_pdf({}), {"NOME", "CARGO", "Matrícula: 0000"}},
        {generate_badge_pdf({{"badge_code", "77"}}), {"NOME", "CARGO", "Matrícula: 77"}},
    };
    for (const auto& c : cases) {
        Pdf pdf(c.pdf);
        expect_one_a4_page(pdf);
        for (const auto& t : c.texts) EXPECT_TRUE(contains(pdf.text(0), t)) << t << " in:\n" << pdf.text(0);
    }
}

TEST(PrintingToolLabel, ElementsAreCentredOnTheLabel) {
    Pdf pdf(generate_tool_label_pdf({{"name", "esmerilhadeira"}, {"code", "FER-0042"}}));
    expect_one_a4_page(pdf);
    // The label's lower-left corner is at (10 mm, 247 mm); its middle at x = 40 mm.
    const double middle = mm(10 + 30);
    struct Case {
        const char* word;
        double baseline_mm;
        double size;
        const char* font;
    };
    // Each text here is a single word, so the centre of its box is the centre of the line. The
    // two-word title is measured separately from its outer edges.
    for (const Case& c : {Case{"ESMERILHADEIRA", 28, 12, "Helvetica-Bold"}, Case{"FER-0042", 3, 8, "Helvetica"}}) {
        SCOPED_TRACE(c.word);
        auto w = pdf.word(0, c.word);
        ASSERT_TRUE(w);
        EXPECT_NEAR(w->centre_x(), middle, 0.3);
        EXPECT_NEAR(baseline(*w), mm(247 + c.baseline_mm), 0.2);
        EXPECT_NEAR(w->size, c.size, 0.01);
        EXPECT_EQ(w->font, c.font);
    }
    auto a = pdf.word(0, "FERRAMENTARIA"), b = pdf.word(0, "ZORV");
    ASSERT_TRUE(a && b);
    EXPECT_NEAR((a->left + b->right()) / 2, middle, 0.3);
    EXPECT_NEAR(baseline(*a), mm(247 + 35), 0.2);

    Raster img(pdf, 0);
    ASSERT_TRUE(img.valid());
    // Bars 10 mm high from 8 mm, the symbol (quiet zones included) centred on the label.
    auto bars = img.dark_span_x(mm(247 + 16), mm(10 + 1), mm(10 + 59));
    ASSERT_TRUE(bars);
    // Quiet zones are equally wide on both sides, so centring the whole symbol also centres its
    // visible bars.
    EXPECT_NEAR((bars->first + bars->second) / 2, middle, 0.5);
    EXPECT_NEAR(bars->second - bars->first, code128_pattern("FER-0042").modules * 1.2, 0.5);
    auto first_bar = img.dark_span_y(bars->first + 0.5, mm(247 + 4), mm(247 + 25));
    ASSERT_TRUE(first_bar);
    EXPECT_NEAR(first_bar->first, mm(247 + 8), 0.5);
    EXPECT_NEAR(first_bar->second, mm(247 + 18), 0.5);
    // QR square of 12 mm at (45, 2) mm: its dark modules start 4 modules inside.
    const double qr_module = mm(12) / (qr_matrix("FER-0042").size + 8);
    // The row is half a module below the symbol's top edge: 4 blank modules plus 0.5, counted down
    // from the top of the square. The topmost row runs through two finder patterns, so it is dark
    // at both ends and one scan gives the full width.
    auto qr_row = img.dark_span_x(mm(247 + 2) + mm(12) - 4.5 * qr_module, mm(10 + 45) + 0.3, mm(10 + 59));
    ASSERT_TRUE(qr_row);
    EXPECT_NEAR(qr_row->first, mm(10 + 45) + 4 * qr_module, 0.5);
    EXPECT_NEAR(qr_row->second, mm(10 + 45 + 12) - 4 * qr_module, 0.5);
}

TEST(PrintingToolLabel, CodeWithLettersAndDigitsDecodesFullyAndPrintsUnderTheLabel) {
    // One letter followed by 16 digits. The exact comparison further down would show a shortened
    // or altered code in either symbol.
    const std::string code = "M1734567890123456";
    const std::string doc = generate_tool_label_pdf({{"name", "filtro de óleo"}, {"code", code}});
    Pdf pdf(doc);
    expect_one_a4_page(pdf);
    auto w = pdf.word(0, code);
    ASSERT_TRUE(w);
    EXPECT_NEAR(baseline(*w), mm(247 + 3), 0.2);
    // Skipping comes after the layout checks, so those still run on machines without the decoding
    // tools.
    if (!can_decode()) GTEST_SKIP() << "zbarimg or pdftoppm not installed";
    const std::set<std::string> expected{"CODE-128:" + code, "QR-Code:" + code};
    EXPECT_EQ(decode_symbols(doc), expected);
}

// ---- barcodes ----------------------------------------------------------------------

TEST(PrintingBarcode, Code128WidthCountsModulesAndBothQuietZones) {
    // Module counts of zint's automatic code-set choice: C/B mix for "50007", B then C.
    struct Case {
        const char* data;
        int modules;
    };
    // Code 128 uses 11 modules per symbol character and 13 for the stop, so 79 = 6 * 11 + 13 and
    // 145 = 12 * 11 + 13. The widths follow as 18 + 79 * 1.2 + 18 = 130.8 pt and 18 + 145 * 1.2 +
    // 18 = 210 pt.
    for (const Case& c : {Case{"50007", 79}, Case{"M1734567890123456", 145}}) {
        SCOPED_TRACE(c.data);
        const Code128Pattern p = code128_pattern(c.data);
        EXPECT_EQ(p.modules, c.modules);
        EXPECT_DOUBLE_EQ(code128_width(c.data), 18 + c.modules * 1.2 + 18);
        // Bars are separate, start with the start symbol's bar and end with the stop bar.
        ASSERT_FALSE(p.bars.empty());
        // Bar positions count from the first bar and leave the quiet zones out; only code128_width
        // adds those.
        EXPECT_EQ(p.bars.front().start, 0);
        EXPECT_EQ(p.bars.back().start + p.bars.back().width, p.modules);
        // Strictly greater means at least one light module between neighbours, so touching bars
        // must have been merged into one.
        for (size_t i = 1; i < p.bars.size(); ++i) EXPECT_GT(p.bars[i].start, p.bars[i - 1].start + p.bars[i - 1].width);
    }
    // Empty data is refused with an exception and gives no empty pattern.
    EXPECT_THROW(code128_pattern(""), BarcodeError);
}

TEST(PrintingBarcode, SymbolsDecodeWhenDrawnAnywhere) {
    if (!can_decode()) GTEST_SKIP() << "zbarimg or pdftoppm not installed";
    Canvas canvas;
    canvas.add_page();
    // Lower case, a hyphen and a slash go through unchanged, so the symbol is not limited to
    // digits and capitals.
    draw_code128(canvas, "EMP-50007/a", 60, 600, 40);
    // Non-ASCII text is announced as UTF-8, so readers decode it unchanged.
    draw_qr(canvas, "JOÃO-42", 60, 300, 120);
    const std::set<std::string> expected{"CODE-128:EMP-50007/a", "QR-Code:JOÃO-42"};
    EXPECT_EQ(decode_symbols(canvas.finish()), expected);
}

// ---- canvas ------------------------------------------------------------------------

TEST(PrintingCanvas, TextOutsideWinAnsiNeverBreaksTheDocument) {
    Canvas canvas;
    canvas.add_page();
    canvas.text(60, 700, "Preço: € 1.234,50 — “ação” nº 5 ✓ ★ ☐ 漢 fim", Font::Helvetica, 14);
    canvas.text(60, 650, "ÁÉÍÓÚ âêô ãõ ç à", Font::HelveticaBold, 14);
    Pdf pdf(canvas.finish());
    expect_one_a4_page(pdf);
    const std::string text = pdf.text(0);
    // The expected text stops before the ballot box, since that character is drawn as a shape and
    // cannot be read back as text.
    EXPECT_TRUE(contains(text, "Preço: € 1.234,50 — “ação” nº 5 ✓ ★")) << text;
    EXPECT_TRUE(contains(text, "? fim")) << text;  // no glyph anywhere: a question mark
    EXPECT_TRUE(contains(text, "ÁÉÍÓÚ âêô ãõ ç à")) << text;
    // The tick and the star print too, and still no font may be embedded for them.
    for (const auto& f : pdf.fonts()) EXPECT_FALSE(f.is_embedded()) << f.name();

}

TEST(PrintingCanvas, BallotBoxIsDrawnAsAnOutlinedSquareOnTheBaseline) {
    Canvas canvas;
    canvas.add_page();
    canvas.text(300, 500, "☐", Font::Helvetica, 20);
    canvas.text(300, 400, "☐ Trocar filtro", Font::Helvetica, 20, colors::black, Align::Center);
    Pdf pdf(canvas.finish());
    Raster img(pdf, 0);
    ASSERT_TRUE(img.valid());
    auto across = img.dark_span_x(507, 290, 330);
    ASSERT_TRUE(across);
    EXPECT_GE(across->first, 300);
    EXPECT_LE(across->second, 318);
    EXPECT_GT(across->second - across->first, 10);
    EXPECT_FALSE(img.dark((across->first + across->second) / 2, 507));  // hollow
    // A vertical line through the middle meets the bottom and top sides. The lowest dark pixel
    // shows that the box stands on the baseline at 500.
    auto down = img.dark_span_y((across->first + across->second) / 2, 490, 530);
    ASSERT_TRUE(down);
    EXPECT_NEAR(down->first, 500, 1);
    // Measured with the text it belongs to: the centred line keeps box and words apart.
    auto word = pdf.word(0, "Trocar");
    ASSERT_TRUE(word);
    // The scan stops half a point before "Trocar", so the letter T cannot be taken for part of the
    // box.
    auto box = img.dark_span_x(407, 150, word->left - 0.5);
    ASSERT_TRUE(box);
    EXPECT_LT(box->second, word->left);
    auto filtro = pdf.word(0, "filtro");
    EXPECT_NEAR((box->first - 1.4 + filtro->right()) / 2, 300, 1);
}

TEST(PrintingCanvas, LibharuErrorsBecomeExceptions) {
    Canvas canvas;
    // Drawing without a page is a mistake in the calling code and is reported as std::logic_error,
    // apart from the PdfError that a refused library call gives below.
    EXPECT_THROW(canvas.fill_rect(0, 0, 10, 10, colors::black), std::logic_error);  // no page yet
    canvas.add_page();
    // A try block is used instead of EXPECT_THROW because the error's code and message are
    // inspected as well. ADD_FAILURE covers the case where nothing is thrown.
    try {
        canvas.text(50, 50, "tamanho inválido", Font::Helvetica, 0);
        ADD_FAILURE() << "a zero font size must be refused";
    } catch (const PdfError& e) {
        EXPECT_NE(e.code(), 0u);
        EXPECT_TRUE(contains(e.what(), "0x")) << e.what();
    }
    // The failed call leaves the document usable.
    canvas.text(50, 100, "continua", Font::Helvetica, 12);
    Pdf pdf(canvas.finish());
    ASSERT_TRUE(pdf.loaded());
    EXPECT_TRUE(contains(pdf.text(0), "continua"));
}

// ---- flow layout -------------------------------------------------------------------

// Margins that differ on every side, so mixing them up shows.
const Margins kOddMargins{.top = cm(3), .right = cm(1), .bottom = cm(2.5), .left = cm(3)};

// The rows argument does not count the header, so numbered_table(0) is a header alone to which a
// test can add its own rows. The columns add up to 13 cm, the width that the grid check in the
// next test expects.
Table numbered_table(int rows) {
    Table t;
    t.widths = {cm(3), cm(8), cm(2)};
    t.size = 9;
    t.padding.bottom = 6;
    t.repeat_header = true;
    t.rows.push_back(header_row({"Item", "Descrição", "OK"}));
    for (int i = 1; i <= rows; ++i) t.rows.push_back(row({"Linha " + std::to_string(i), "Tarefa de rotina", "☐"}));
    return t;
}

// Every word of every page lies inside the margins.
void expect_inside_margins(const Pdf& pdf, const Margins& m) {
    // Word boxes count from the top-left, so right and bottom limits are derived from the page
    // size. Half a point of slack absorbs rounding. Only text is covered here; grid lines need a
    // raster check.
    for (int p = 0; p < pdf.pages(); ++p) {
        const auto page = pdf.page_rect(p);
        for (const auto& w : pdf.words(p)) {
            SCOPED_TRACE("page " + std::to_string(p + 1) + ": " + w.text);
            EXPECT_GE(w.left, m.left - 0.5);
            EXPECT_LE(w.right(), page.width() - m.right + 0.5);
            EXPECT_GE(w.top, m.top - 0.5);
            EXPECT_LE(w.bottom(), page.height() - m.bottom + 0.5);
        }
    }
}

TEST(PrintingFlow, LongTableContinuesOnTheNextPageWithTheSameMargins) {
    Document doc(kOddMargins);
    doc.add(Paragraph{.markup = "Lista de Tarefas", .font = Font::HelveticaBold, .size = 12, .space_after = 12});
    doc.add(numbered_table(45));
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    ASSERT_EQ(pdf.pages(), 2);
    expect_inside_margins(pdf, kOddMargins);

    // Rows come whole and in order across the break; the header row opens page 2.
    std::vector<int> seen;
    for (int p = 0; p < 2; ++p) {
        auto words = pdf.words(p);
        // Words are split at spaces, so the row number is the entry after "Linha". Writing the
        // bound as i + 1 < size keeps that look-ahead in range and also works for an empty page,
        // where size - 1 would wrap around.
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].text == "Linha") seen.push_back(std::stoi(words[i + 1].text));
    }
    // Comparing with the complete list 1 to 45 catches rows that are lost, repeated at the break
    // or out of order.
    std::vector<int> all(45);
    for (int i = 0; i < 45; ++i) all[i] = i + 1;
    EXPECT_EQ(seen, all);
    auto page2 = pdf.words(1);
    ASSERT_FALSE(page2.empty());
    EXPECT_EQ(page2.front().text, "Item");

    // The grid of page 2 starts at the top margin, and the table is centred between the
    // left and right margins on both pages.
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p + 1);
        Raster img(pdf, p);
        ASSERT_TRUE(img.valid());
        const double page_w = pdf.page_rect(p).width(), page_h = pdf.page_rect(p).height();
        // The line runs 30 pt below the top margin and meets the vertical grid lines, so the span
        // reaches from the outer left line to the outer right one.
        auto grid = img.dark_span_x(page_h - kOddMargins.top - 30, 0, page_w);
        ASSERT_TRUE(grid);
        // The centre is that of the frame, not of the page: margins of 3 cm and 1 cm put it 1 cm
        // to the right of the page's middle.
        EXPECT_NEAR((grid->first + grid->second) / 2, (kOddMargins.left + page_w - kOddMargins.right) / 2, 0.6);
        // The column widths give 13 cm, and the thickness of the outer lines adds 1 pt in all.
        EXPECT_NEAR(grid->second - grid->first, cm(13) + 1, 0.6);
        // Both margin bands must be free of grid lines too, which the word check cannot see. The
        // band is narrowed by 1 pt because a line on the frame's edge may reach slightly over it.
        EXPECT_FALSE(img.any_dark(0, 0, page_w, kOddMargins.bottom - 1));
        EXPECT_FALSE(img.any_dark(0, page_h - kOddMargins.top + 1, page_w, page_h));
        if (p == 1) {
            // Just inside the left grid line, so the scan follows that line and its upper end is
            // the top of the table.
            auto column = img.dark_span_y(grid->first + 0.2, 0, page_h);
            ASSERT_TRUE(column);
            EXPECT_NEAR(column->second, page_h - kOddMargins.top, 0.8);
        }
    }
}

TEST(PrintingFlow, LongParagraphWrapsInsideTheMarginsAndContinuesOnTheNextPage) {
    std::string text;
    // Numbered words make each one unique, so the loop below can tell a lost word from a repeated
    // one.
    for (int i = 1; i <= 700; ++i) text += "palavra" + std::to_string(i) + " ";
    Document doc(kOddMargins);
    doc.add(Paragraph{.markup = text, .size = 11});
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    ASSERT_GE(pdf.pages(), 2);
    expect_inside_margins(pdf, kOddMargins);
    // No word is lost or repeated across lines and pages.
    int expected = 1;
    for (int p = 0; p < pdf.pages(); ++p)
        for (const auto& w : pdf.words(p)) EXPECT_EQ(w.text, "palavra" + std::to_string(expected++));
    // The counter moves on once per word found, so 701 means that exactly 700 words were printed.
    EXPECT_EQ(expected, 701);
}

TEST(PrintingFlow, BoldMarkupAndEscapedValuesPrintAsWritten) {
    struct Case {
        std::string value;
        std::string printed;
    };
    const Case cases[] = {
        {"a < b & c", "a < b & c"},
        {"<b>negrito</b>", "<b>negrito</b>"},
        {"&amp; e &lt;", "&amp; e &lt;"},
        {"x > y", "x > y"},
    };
    Document doc;
    // The label uses real markup while the value passes through escape_markup. Tags and entities
    // inside a value must therefore come out literally: "&amp;" prints as five characters, not as
    // a single ampersand.
    for (const auto& c : cases) doc.add(Paragraph{.markup = "<b>Descrição:</b> " + escape_markup(c.value)});
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    const std::string text = pdf.text(0);
    for (const auto& c : cases) EXPECT_TRUE(contains(text, "Descrição: " + c.printed + "\n")) << c.printed << " in:\n" << text;
    for (const auto& w : pdf.words(0)) {
        SCOPED_TRACE(w.text);
        // Also shows that "<b>negrito</b>" in a value has no effect on the font, since only the
        // label may be bold.
        EXPECT_EQ(w.font, w.text == "Descrição:" ? "Helvetica-Bold" : "Helvetica");
    }
}

TEST(PrintingFlow, PortugueseTextAndTickSymbolsPrint) {
    Document doc;
    doc.add(Paragraph{.markup = "Verificação do nível de óleo: ações à vista no pátio, nº 3, ônibus, coração."});
    Table t;
    t.widths = {cm(3), cm(11), cm(2)};
    t.rows.push_back(header_row({"Subcategoria", "Tarefa", "✓"}));
    t.rows.push_back(row({"Geral", "Drenar filtro separador água-combustível", "☐"}));
    t.rows.push_back(row({"Inspeção", "Verificar correia ☑ ☒", "☐"}));
    doc.add(t);
    Pdf pdf(doc.render());
    expect_one_a4_page(pdf);
    const std::string text = pdf.text(0);
    for (const char* expected : {"Verificação do nível de óleo: ações à vista no pátio, nº 3, ônibus, coração.", "✓",
                                 "Drenar filtro separador água-combustível", "Inspeção", "Verificar correia"})
        EXPECT_TRUE(contains(text, expected)) << expected << " in:\n" << text;
    // A character without a glyph prints as a question mark, and the input has none of its own.
    // This covers ☑ and ☒ as well, which are not in the list of expected texts.
    EXPECT_FALSE(contains(text, "?")) << text;
}

TEST(PrintingFlow, CellTextWrapsInsideItsColumn) {
    Document doc;
    Table t;
    t.widths = {cm(3), cm(5)};
    t.position = Align::Left;
    t.rows.push_back(row({"Tarefa", "Verificar o aperto de todas as porcas das rodas dianteiras e traseiras"}));
    t.rows.push_back(row({"Próxima", "seguinte"}));
    doc.add(t);
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    const Margins m;
    // The table is aligned left, so its second column starts 3 cm after the left margin and ends 5
    // cm later.
    const double col_left = m.left + cm(3), col_right = m.left + cm(8);
    std::set<double> lines;
    double lowest = 0;
    for (const auto& w : pdf.words(0)) {
        // Words of the other cells are left out, so the limits below apply to the wrapped cell
        // alone.
        if (w.text == "Tarefa" || w.text == "Próxima" || w.text == "seguinte") continue;
        SCOPED_TRACE(w.text);
        EXPECT_GE(w.left, col_left + 6 - 0.1);  // left padding
        EXPECT_LE(w.right(), col_right - 6 + 0.1);
        // Words on one line share their top, so the number of distinct tops is the number of
        // lines.
        lines.insert(w.top);
        lowest = std::max(lowest, w.bottom());
    }
    EXPECT_GE(lines.size(), 3u);
    // The row grows with its text: the next row starts below the last wrapped line.
    EXPECT_GT(pdf.word(0, "seguinte")->top, lowest);
    // Cells of one row start at the same height, whatever their column.
    EXPECT_NEAR(pdf.word(0, "Próxima")->top, pdf.word(0, "seguinte")->top, 0.01);
}

TEST(PrintingFlow, ARowTallerThanAPageBreaksBetweenTheLinesOfItsCells) {
    std::string notes;
    for (int i = 1; i <= 600; ++i) notes += "nota" + std::to_string(i) + " ";
    Document doc(kOddMargins);
    doc.add(Paragraph{.markup = "Resumo"});
    // Starts from the header alone with repeat_header set. The 600 words in the 8 cm column then
    // make a single row that cannot fit on one page.
    Table t = numbered_table(0);
    t.rows.push_back(row({"Observações:", notes, "fim"}));
    t.rows.push_back(row({"Depois", "última linha", ""}));
    doc.add(t);
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    ASSERT_GE(pdf.pages(), 2);
    expect_inside_margins(pdf, kOddMargins);
    // Every word once and in order; the header row opens each continuation page.
    int expected = 1;
    for (int p = 0; p < pdf.pages(); ++p) {
        auto words = pdf.words(p);
        if (p > 0) {
            ASSERT_FALSE(words.empty());
            EXPECT_EQ(words.front().text, "Item");
        }
        // Picks out the numbered words by prefix, so header cells repeated on later pages do not
        // upset the count.
        for (const auto& w : words)
            if (w.text.rfind("nota", 0) == 0) EXPECT_EQ(w.text, "nota" + std::to_string(expected++));
        Raster img(pdf, p);
        ASSERT_TRUE(img.valid());
        EXPECT_FALSE(img.any_dark(0, 0, pdf.page_rect(p).width(), kOddMargins.bottom - 1)) << "page " << p + 1;
    }
    EXPECT_EQ(expected, 601);
    // The row after the tall one must still follow it, on the last page.
    EXPECT_TRUE(pdf.word(pdf.pages() - 1, "última"));
}

TEST(PrintingFlow, ATableWiderThanTheFrameKeepsItsWidthsCentred) {
    Document doc;  // 2 cm margins: a 17 cm frame
    Table t;
    // 4 + 8 + 3 + 3 = 18 cm, 1 cm more than the frame. The table is neither shrunk nor refused but
    // reaches half a centimetre into each side margin.
    t.widths = {cm(4), cm(8), cm(3), cm(3)};
    t.rows.push_back(row({"Valor Total:", "R$ 1,00", "Entrega:", "01/04/2024"}));
    doc.add(t);
    Pdf pdf(doc.render());
    expect_one_a4_page(pdf);
    Raster img(pdf, 0);
    ASSERT_TRUE(img.valid());
    const double page_w = pdf.page_rect(0).width(), page_h = pdf.page_rect(0).height();
    auto grid = img.dark_span_x(page_h - cm(2) - 5, 0, page_w);
    ASSERT_TRUE(grid);
    EXPECT_NEAR(grid->second - grid->first, cm(18) + 1, 0.6);
    EXPECT_NEAR((grid->first + grid->second) / 2, page_w / 2, 0.6);
}

TEST(PrintingFlow, ParagraphAlignmentFollowsTheMargins) {
    struct Case {
        Align align;
        const char* word;
    };
    Document doc(kOddMargins);
    for (auto c : {Case{Align::Left, "Esquerda"}, Case{Align::Center, "Centro"}, Case{Align::Right, "Direita"}})
        doc.add(Paragraph{.markup = c.word, .align = c.align});
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    const double page_w = pdf.page_rect(0).width();
    EXPECT_NEAR(pdf.word(0, "Esquerda")->left, kOddMargins.left, 0.1);
    // With unequal side margins the middle of the frame differs from the middle of the page, so
    // centring on the page would fail here.
    EXPECT_NEAR(pdf.word(0, "Centro")->centre_x(), (kOddMargins.left + page_w - kOddMargins.right) / 2, 0.1);
    EXPECT_NEAR(pdf.word(0, "Direita")->right(), page_w - kOddMargins.right, 0.1);
}

TEST(PrintingFlow, VerticalSpaceAddsLeadingSpacersAndSpaceAfter) {
    Document doc;
    doc.add(Paragraph{.markup = "Primeira", .size = 10, .leading = 14, .space_after = 30});
    doc.add(Spacer{20});
    doc.add(Paragraph{.markup = "Segunda<br/>Terceira", .size = 10, .leading = 14});
    Pdf pdf(doc.render());
    ASSERT_TRUE(pdf.loaded());
    const double first = baseline(*pdf.word(0, "Primeira")), second = baseline(*pdf.word(0, "Segunda")),
                 third = baseline(*pdf.word(0, "Terceira"));
    // The gap from baseline to baseline is the next line's leading, 14, plus the space after the
    // paragraph, 30, plus the spacer, 20: 64 pt in all. The <br/> below adds only one leading.
    EXPECT_NEAR(first - second, 14 + 30 + 20, 0.05);
    EXPECT_NEAR(second - third, 14, 0.05);
    // The first line box starts at the top margin.
    auto top = pdf.word(0, "Primeira")->top;
    EXPECT_GT(top, Margins{}.top);
    EXPECT_LT(top, Margins{}.top + 14);
}

TEST(PrintingFlow, HeadingKeptWithNextMovesToTheNextPage) {
    // Room for the heading but not for the table's header and first row.
    const Margins m;
    // The spacer below uses all of this height but 20 pt, which is enough for the heading but not
    // for the table rows after it.
    const double frame = 841.89 - m.top - m.bottom;
    // The same document is built both ways. Without the flag the heading stays alone at the foot
    // of page 1; with it, it moves to page 2 with the table.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Document doc;
        doc.add(Spacer{frame - 20});
        doc.add(Paragraph{.markup = "Materiais", .font = Font::HelveticaBold, .size = 12, .space_before = 4,
                          .keep_with_next = keep});
        doc.add(numbered_table(2));
        Pdf pdf(doc.render());
        ASSERT_EQ(pdf.pages(), 2);
        auto heading = pdf.word(keep ? 1 : 0, "Materiais");
        ASSERT_TRUE(heading);
        // At the top of a continuation page the space before the heading is dropped.
        if (keep) {
            EXPECT_LT(heading->top, m.top + 2);
        }
        // The table starts on page 2 in both cases, because its header row is not left behind
        // without a first data row.
        auto header = pdf.word(1, "Item");  // the header row stays with the first row
        ASSERT_TRUE(header);
        if (!keep) {
            EXPECT_LT(header->top, m.top + 8);
        }
    }
}

TEST(PrintingFlow, PageBreakStartsANewPageThatKeepsItsSpacing) {
    Document doc;
    doc.add(Paragraph{.markup = "Antes"});
    doc.add(PageBreak{});
    // Space placed after an explicit break is kept in full, unlike the heading's space before it,
    // which is dropped on a continuation page in the test above.
    doc.add(Spacer{200});
    doc.add(Paragraph{.markup = "Depois"});
    Pdf pdf(doc.render());
    ASSERT_EQ(pdf.pages(), 2);
    EXPECT_TRUE(pdf.word(0, "Antes"));
    EXPECT_FALSE(pdf.word(0, "Depois"));
    auto after = pdf.word(1, "Depois");
    ASSERT_TRUE(after);
    EXPECT_GT(after->top, Margins{}.top + 200);
    // The 12 pt window leaves room for the offset between the top of the line and the top of the
    // word box, but not for a spacer that was changed noticeably.
    EXPECT_LT(after->top, Margins{}.top + 212);
}

TEST(PrintingFlow, RowWithMoreCellsThanColumnsIsRefused) {
    Document doc;
    Table t;
    t.widths = {cm(3)};
    t.rows.push_back(row({"um", "dois"}));
    doc.add(t);
    // The column count is checked when the document is laid out: add() accepts the table and
    // render() throws.
    EXPECT_THROW(doc.render(), std::invalid_argument);
}

}  // namespace
}  // namespace zorv::printing
