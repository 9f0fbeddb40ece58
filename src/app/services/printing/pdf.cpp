/*
 * Turns UTF-8 text, rectangles and lines into PDF page content through libharu, and hands back the
 * finished file as a string. Text is first split into runs, one kind per output path: CP1252 bytes
 * for Helvetica, codes for ZapfDingbats, or a drawn box; measuring and printing share that split,
 * so their widths agree. The document, current page, cached fonts, text converter and last error
 * all live in one Impl. libharu reports failures through a C callback that records them, and
 * check() raises them as PdfError once the call has returned. A page must be added before drawing
 * or measuring a page, and finish() ends drawing for good.
 */
#include "app/services/printing/pdf.hpp"

#include <hpdf.h>
#include <iconv.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace zorv::printing {

namespace {

// Characters outside WinAnsi that ZapfDingbats carries, with their ZapfDingbats codes.
struct DingbatGlyph {
    char32_t code_point;
    char code;
};
constexpr DingbatGlyph kDingbats[] = {
    {U'\u2713', '\x33'},  // ✓
    {U'\u2714', '\x34'},  // ✔
    {U'\u2715', '\x35'},  // ✕
    {U'\u2716', '\x36'},  // ✖
    {U'\u2717', '\x37'},  // ✗
    {U'\u2718', '\x38'},  // ✘
    {U'\u2605', '\x48'},  // ★
    {U'\u25CF', '\x6C'},  // ●
    {U'\u25A0', '\x6E'},  // ■
    {U'\u25B2', '\x73'},  // ▲
    {U'\u25BC', '\x74'},  // ▼
    {U'\u25C6', '\x75'},  // ◆
    {U'\u2756', '\x76'},  // ❖
    {U'\u260E', '\x25'},  // ☎
    {U'\u261E', '\x2B'},  // ☞
    {U'\u2660', '\xAB'},  // ♠
    {U'\u2663', '\xA8'},  // ♣
    {U'\u2665', '\xAA'},  // ♥
    {U'\u2666', '\xA9'},  // ♦
    {U'\u2794', '\xD4'},  // ➔
};

// Ballot boxes have no glyph in the standard fonts; they are drawn as squares.
enum class Shape { Box, CheckedBox, CrossedBox };

// Writes shape only when it answers true, so a caller may pass an uninitialised variable but must
// not read it after false.
bool shape_for(char32_t cp, Shape& shape) {
    switch (cp) {
        case U'\u2610':  // ☐
        case U'\u25A1':  // □
            shape = Shape::Box;
            return true;
        case U'\u2611':  // ☑
            shape = Shape::CheckedBox;
            return true;
        case U'\u2612':  // ☒
            shape = Shape::CrossedBox;
            return true;
        default:
            return false;
    }
}

// Advance and side of a drawn ballot box, in ems.
constexpr double kBoxAdvance = 0.82;
constexpr double kBoxSide = 0.68;
// The left gap, the side and an equal right gap add up to the advance: 0.07 + 0.68 + 0.07 = 0.82.
constexpr double kBoxLeft = 0.07;

enum class RunKind { Text, Dingbat, Shape };

// A stretch of text printed in one way. Text and Dingbat runs use bytes and ignore shape; a Shape
// run stands for a single box, uses shape and leaves bytes empty.
struct Run {
    RunKind kind = RunKind::Text;
    std::string bytes;  // CP1252 or ZapfDingbats codes
    Shape shape = Shape::Box;
};

// Decodes one UTF-8 sequence at the start of s; answers its length (1 for an invalid byte).
size_t decode_utf8(const unsigned char* s, size_t n, char32_t& cp) {
    unsigned char c = s[0];
    // The leading bits give the length. A stray continuation byte or one from 0xF8 up yields 0,
    // which is treated like a sequence cut off by the end of the input.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > n) {
        cp = 0xFFFD;
        return 1;
    }
    if (len == 1) {
        cp = c;
        return 1;
    }
    // Keeps the payload bits of the lead byte. For ☐ (E2 98 90) the mask is 0x0F and leaves 2;
    // adding six bits from each following byte gives 0x98, then 0x2610.
    char32_t v = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            // Only the lead byte is consumed, so decoding resumes at the very next byte and a
            // valid character after a broken sequence is still found.
            return 1;
        }
        v = (v << 6) | (s[i] & 0x3F);
    }
    cp = v;
    return len;
}

const char* base_font_name(Font f) {
    return f == Font::HelveticaBold ? "Helvetica-Bold" : "Helvetica";
}

}  // namespace

// Owns the libharu document and the iconv converter; the page and font handles belong to the
// document and are not released separately. Its address is registered with libharu as callback
// data, so it must stay in place as long as the document exists.
struct Canvas::Impl {
    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    HPDF_Font fonts[2] = {nullptr, nullptr};
    HPDF_Font dingbats = nullptr;
    iconv_t to_cp1252 = reinterpret_cast<iconv_t>(-1);
    int pages = 0;
    bool finished = false;

    // Filled in by the libharu error handler. Exceptions must not cross libharu's C
    // frames, so the handler only records the error and check() throws it afterwards.
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS error_detail = 0;
    bool reading_stream = false;

    static void on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
        auto* self = static_cast<Impl*>(user_data);
        // Reading the serialised document to its end reports end-of-stream as an error.
        if (self->reading_stream && error_no == HPDF_STREAM_EOF) return;
        // The first error is kept, since later ones are often just consequences of it.
        if (self->error == HPDF_OK) {
            self->error = error_no;
            self->error_detail = detail_no;
        }
    }

    // Must follow libharu calls whose failure matters, because the callback only stores the error.
    // Both the stored copy and libharu's own error state are cleared before throwing; otherwise
    // the old failure would surface again on the next call.
    void check() {
        if (error == HPDF_OK) return;
        HPDF_STATUS code = error, detail = error_detail;
        error = HPDF_OK;
        error_detail = 0;
        if (doc) HPDF_ResetError(doc);
        char msg[96];
        std::snprintf(msg, sizeof msg, "falha da biblioteca PDF (erro 0x%04lX, detalhe %lu)",
                      static_cast<unsigned long>(code), static_cast<unsigned long>(detail));
        throw PdfError(msg, code, detail);
    }

    // Gate for drawing and page measurements: throws std::logic_error before the first add_page()
    // and after finish().
    HPDF_Page current_page() {
        if (!page) throw std::logic_error("Canvas: nenhuma página foi adicionada");
        if (finished) throw std::logic_error("Canvas: documento já finalizado");
        return page;
    }

    HPDF_Font font(Font f) {
        auto& slot = fonts[f == Font::HelveticaBold ? 1 : 0];
        if (!slot) {
            // WinAnsiEncoding matches the CP1252 bytes that runs() produces; changing one without
            // the other would print wrong accents. The handle is looked up once per face and then
            // reused.
            slot = HPDF_GetFont(doc, base_font_name(f), "WinAnsiEncoding");
            check();
            if (!slot) throw PdfError("fonte padrão indisponível");
        }
        return slot;
    }

    HPDF_Font dingbat_font() {
        if (!dingbats) {
            // A null encoding keeps the font's built-in one, which the codes in kDingbats refer
            // to.
            dingbats = HPDF_GetFont(doc, "ZapfDingbats", nullptr);
            check();
            if (!dingbats) throw PdfError("fonte ZapfDingbats indisponível");
        }
        return dingbats;
    }

    // Splits UTF-8 text into runs the standard fonts can print.
    std::vector<Run> runs(std::string_view utf8) {
        std::vector<Run> out;
        auto text_run = [&]() -> std::string& {
            if (out.empty() || out.back().kind != RunKind::Text) out.push_back(Run{RunKind::Text, {}, {}});
            return out.back().bytes;
        };
        // Tries a box first, then a dingbat, then "?". The 0xFFFD that decode_utf8 answers for a
        // bad byte matches neither, so each such byte prints one "?".
        auto fallback = [&](char32_t cp) {
            Shape shape;
            if (shape_for(cp, shape)) {
                out.push_back(Run{RunKind::Shape, {}, shape});
                return;
            }
            for (const auto& d : kDingbats) {
                if (d.code_point == cp) {
                    if (out.empty() || out.back().kind != RunKind::Dingbat)
                        out.push_back(Run{RunKind::Dingbat, {}, {}});
                    out.back().bytes += d.code;
                    return;
                }
            }
            text_run() += '?';
        };

        // Puts the converter back in its initial state, since the same one serves every call.
        iconv(to_cp1252, nullptr, nullptr, nullptr, nullptr);
        std::string input(utf8);
        char* in = input.data();
        size_t in_left = input.size();
        while (in_left > 0) {
            char buf[512];
            char* out_ptr = buf;
            size_t out_left = sizeof buf;
            size_t r = iconv(to_cp1252, &in, &in_left, &out_ptr, &out_left);
            // Saved at once, because the append below may allocate and change errno.
            int err = errno;
            // Without the test for output, "✓✓" would get an empty Text run before each mark
            // instead of being one Dingbat run.
            if (out_ptr != buf) text_run().append(buf, static_cast<size_t>(out_ptr - buf));
            if (r != static_cast<size_t>(-1)) break;
            // The 512-byte buffer is full but the input is fine. iconv has moved in and in_left
            // past what it converted, so the loop simply carries on from there.
            if (err == E2BIG) continue;
            // EILSEQ (not encodable or malformed) or EINVAL (truncated sequence at the end).
            char32_t cp;
            size_t n = decode_utf8(reinterpret_cast<const unsigned char*>(in), in_left, cp);
            fallback(cp);
            in += n;
            in_left -= n;
        }
        // Control characters have no glyphs; they print as blanks.
        for (auto& run : out)
            if (run.kind == RunKind::Text)
                for (auto& c : run.bytes)
                    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        // After the blanking above no Text run contains a zero byte, which matters because text()
        // passes the bytes to libharu as a C string while run_width() counts them by length.
        return out;
    }

    // Font widths come in thousandths of the font size: 2500 units at size 10 make 25 points. A
    // box takes 8.2 points at that size.
    double run_width(const Run& run, Font f, double size) {
        if (run.kind == RunKind::Shape) return kBoxAdvance * size;
        HPDF_Font hf = run.kind == RunKind::Dingbat ? dingbat_font() : font(f);
        HPDF_TextWidth tw = HPDF_Font_TextWidth(hf, reinterpret_cast<const HPDF_BYTE*>(run.bytes.data()),
                                                static_cast<HPDF_UINT>(run.bytes.size()));
        check();
        return tw.width * size / 1000.0;
    }

    void draw_shape(Shape shape, double x, double y, double size, Color color) {
        double side = kBoxSide * size;
        double lw = std::max(0.5, size * 0.06);
        // A stroke extends half its width to either side of the path, so the path is moved in by
        // lw / 2 and shortened by lw. At size 10 the line is 0.6 wide and the path 6.2 long, which
        // keeps the outer box at 6.8 points, standing on the baseline.
        double bx = x + kBoxLeft * size + lw / 2;
        double by = y + lw / 2;
        double s = side - lw;
        HPDF_Page p = current_page();
        HPDF_Page_SetRGBStroke(p, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                               static_cast<HPDF_REAL>(color.b));
        HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(lw));
        HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(bx), static_cast<HPDF_REAL>(by), static_cast<HPDF_REAL>(s),
                            static_cast<HPDF_REAL>(s));
        HPDF_Page_Stroke(p);
        if (shape == Shape::CheckedBox) {
            HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(bx + s * 0.2), static_cast<HPDF_REAL>(by + s * 0.5));
            HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(bx + s * 0.42), static_cast<HPDF_REAL>(by + s * 0.22));
            HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(bx + s * 0.82), static_cast<HPDF_REAL>(by + s * 0.8));
            HPDF_Page_Stroke(p);
        } else if (shape == Shape::CrossedBox) {
            HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(bx + s * 0.2), static_cast<HPDF_REAL>(by + s * 0.2));
            HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(bx + s * 0.8), static_cast<HPDF_REAL>(by + s * 0.8));
            HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(bx + s * 0.2), static_cast<HPDF_REAL>(by + s * 0.8));
            HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(bx + s * 0.8), static_cast<HPDF_REAL>(by + s * 0.2));
            HPDF_Page_Stroke(p);
        }
        check();
    }
};

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {
    impl_->to_cp1252 = iconv_open("CP1252", "UTF-8");
    if (impl_->to_cp1252 == reinterpret_cast<iconv_t>(-1))
        throw PdfError("conversão de texto para CP1252 indisponível");
    // From here on the callback writes into this Impl.
    impl_->doc = HPDF_New(&Impl::on_error, impl_.get());
    if (!impl_->doc) {
        // The destructor does not run when a constructor throws, so the converter has to be closed
        // here.
        iconv_close(impl_->to_cp1252);
        throw PdfError("não foi possível criar o documento PDF");
    }
    HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
    impl_->check();
}

// The document goes first, while the Impl its error callback points to is still alive; impl_
// itself is released after this body.
Canvas::~Canvas() {
    if (impl_->doc) HPDF_Free(impl_->doc);
    if (impl_->to_cp1252 != reinterpret_cast<iconv_t>(-1)) iconv_close(impl_->to_cp1252);
}

void Canvas::add_page() {
    if (impl_->finished) throw std::logic_error("Canvas: documento já finalizado");
    HPDF_Page p = HPDF_AddPage(impl_->doc);
    impl_->check();
    HPDF_Page_SetSize(p, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    impl_->check();
    // The new page becomes current only after both calls have passed check(), so on failure
    // drawing continues on the previous page and the count stays unchanged.
    impl_->page = p;
    ++impl_->pages;
}

int Canvas::page_count() const { return impl_->pages; }

double Canvas::page_width() const { return HPDF_Page_GetWidth(impl_->current_page()); }

double Canvas::page_height() const { return HPDF_Page_GetHeight(impl_->current_page()); }

// x and y give the lower-left corner. The fill colour stays set on the page and also colours
// glyphs, which is why text() sets its own each time.
void Canvas::fill_rect(double x, double y, double w, double h, Color fill) {
    HPDF_Page p = impl_->current_page();
    HPDF_Page_SetRGBFill(p, static_cast<HPDF_REAL>(fill.r), static_cast<HPDF_REAL>(fill.g),
                         static_cast<HPDF_REAL>(fill.b));
    HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(w),
                        static_cast<HPDF_REAL>(h));
    HPDF_Page_Fill(p);
    impl_->check();
}

// The line is centred on the rectangle's edge: a width of 1 reaches half a point outside it and
// half a point inside.
void Canvas::stroke_rect(double x, double y, double w, double h, Color stroke, double line_width) {
    HPDF_Page p = impl_->current_page();
    HPDF_Page_SetRGBStroke(p, static_cast<HPDF_REAL>(stroke.r), static_cast<HPDF_REAL>(stroke.g),
                           static_cast<HPDF_REAL>(stroke.b));
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(line_width));
    HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(w),
                        static_cast<HPDF_REAL>(h));
    HPDF_Page_Stroke(p);
    impl_->check();
}

void Canvas::line(double x1, double y1, double x2, double y2, Color stroke, double line_width) {
    HPDF_Page p = impl_->current_page();
    HPDF_Page_SetRGBStroke(p, static_cast<HPDF_REAL>(stroke.r), static_cast<HPDF_REAL>(stroke.g),
                           static_cast<HPDF_REAL>(stroke.b));
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(line_width));
    HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1));
    HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2));
    HPDF_Page_Stroke(p);
    impl_->check();
}

// Needs no page, so text can be measured before add_page(). The result is the same sum text() uses
// for alignment.
double Canvas::text_width(std::string_view utf8, Font font, double size) {
    double w = 0;
    for (const auto& run : impl_->runs(utf8)) w += impl_->run_width(run, font, size);
    return w;
}

double Canvas::ascent(Font font, double size) {
    HPDF_INT a = HPDF_Font_GetAscent(impl_->font(font));
    impl_->check();
    return a * size / 1000.0;
}

double Canvas::descent(Font font, double size) {
    HPDF_INT d = HPDF_Font_GetDescent(impl_->font(font));
    impl_->check();
    // libharu gives the descent as a negative number below the baseline; -200 at size 10 becomes 2
    // points.
    return -d * size / 1000.0;
}

// Widths are taken before anything is drawn, since Center and Right need the total: 40 points
// centred at x = 100 start at 80. Glyph runs are printed within one text object, and boxes are put
// aside with their x position and drawn once it is closed. Line breaks have no effect here; they
// print as blanks.
void Canvas::text(double x, double y, std::string_view utf8, Font font, double size, Color color, Align align) {
    HPDF_Page p = impl_->current_page();
    auto runs = impl_->runs(utf8);
    std::vector<double> widths;
    double total = 0;
    for (const auto& run : runs) {
        widths.push_back(impl_->run_width(run, font, size));
        total += widths.back();
    }
    if (align == Align::Center) x -= total / 2;
    else if (align == Align::Right) x -= total;

    HPDF_Page_SetRGBFill(p, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                         static_cast<HPDF_REAL>(color.b));
    impl_->check();
    // PDF does not allow path drawing inside a text object, so boxes wait until EndText. The
    // pointers stay valid because runs is not changed after this point.
    std::vector<std::pair<const Run*, double>> shapes;
    bool in_text = false;
    double cx = x;
    try {
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run& run = runs[i];
            if (run.kind == RunKind::Shape) {
                shapes.emplace_back(&run, cx);
            } else if (!run.bytes.empty()) {
                HPDF_Font hf = run.kind == RunKind::Dingbat ? impl_->dingbat_font() : impl_->font(font);
                if (!in_text) {
                    HPDF_Page_BeginText(p);
                    in_text = true;
                }
                HPDF_Page_SetFontAndSize(p, hf, static_cast<HPDF_REAL>(size));
                HPDF_Page_TextOut(p, static_cast<HPDF_REAL>(cx), static_cast<HPDF_REAL>(y), run.bytes.c_str());
                impl_->check();
            }
            // Advances for boxes too, leaving the gap into which they are drawn later.
            cx += widths[i];
        }
    } catch (...) {
        // Leave the page usable: close the text object before reporting.
        if (in_text) {
            HPDF_Page_EndText(p);
            HPDF_ResetError(impl_->doc);
            // An error raised while closing is dropped, so the exception that goes out is the
            // original one and the next check() starts clean.
            impl_->error = HPDF_OK;
        }
        throw;
    }
    if (in_text) {
        HPDF_Page_EndText(p);
        impl_->check();
    }
    for (auto [run, sx] : shapes) impl_->draw_shape(run->shape, sx, y, size, color);
}

// Marks the canvas finished before saving, so even a failed save cannot be retried. The serialised
// document is then copied out of libharu's stream in blocks.
std::string Canvas::finish() {
    if (impl_->finished) throw std::logic_error("Canvas: documento já finalizado");
    impl_->finished = true;
    HPDF_SaveToStream(impl_->doc);
    impl_->check();
    std::string out;
    out.reserve(HPDF_GetStreamSize(impl_->doc));
    impl_->reading_stream = true;
    for (;;) {
        HPDF_BYTE buf[8192];
        // Goes in as the buffer's capacity and comes back as the number of bytes read.
        HPDF_UINT32 len = sizeof buf;
        HPDF_STATUS st = HPDF_ReadFromStream(impl_->doc, buf, &len);
        // Appended before the status is looked at, because the last block can arrive together with
        // the end-of-stream status.
        out.append(reinterpret_cast<const char*>(buf), len);
        if (st == HPDF_STREAM_EOF) break;
        if (st != HPDF_OK || impl_->error != HPDF_OK) {
            impl_->reading_stream = false;
            // Throws the recorded error if there is one; otherwise the status itself is reported
            // below.
            impl_->check();
            throw PdfError("falha ao ler o documento PDF gerado", st);
        }
        if (len == 0) break;
    }
    impl_->reading_stream = false;
    HPDF_ResetError(impl_->doc);
    return out;
}

}  // namespace zorv::printing
