#pragma once
// A small drawing surface for PDF documents, over libharu.
//
// Coordinates are PDF points with the origin at the lower-left corner of the page.
// Text goes in as UTF-8 and is printed with the standard (non-embedded) Helvetica
// fonts in WinAnsi encoding. Characters that WinAnsi cannot hold are printed from
// ZapfDingbats (check marks, stars, bullets…) or drawn as vector shapes (ballot
// boxes); anything else prints as "?", so a stray character never aborts a document.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorv::printing {

constexpr double mm(double v) { return v * 72.0 / 25.4; }
constexpr double cm(double v) { return mm(v * 10.0); }

struct Color {
    double r = 0, g = 0, b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

namespace colors {
inline constexpr Color black{0, 0, 0};
inline constexpr Color white{1, 1, 1};
inline constexpr Color light_grey{0.85, 0.85, 0.85};
}  // namespace colors

enum class Font { Helvetica, HelveticaBold };
enum class Align { Left, Center, Right };

constexpr Font bold_of(Font) { return Font::HelveticaBold; }

// A failure reported by libharu (error and detail numbers as libharu gives them).
class PdfError : public std::runtime_error {
public:
    PdfError(const std::string& what, unsigned long code = 0, unsigned long detail = 0)
        : std::runtime_error(what), code_(code), detail_(detail) {}
    unsigned long code() const { return code_; }
    unsigned long detail() const { return detail_; }

private:
    unsigned long code_;
    unsigned long detail_;
};

class Canvas {
public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Starts a new A4 portrait page; every drawing call goes to the last page added.
    void add_page();
    int page_count() const;
    double page_width() const;
    double page_height() const;

    void fill_rect(double x, double y, double w, double h, Color fill);
    void stroke_rect(double x, double y, double w, double h, Color stroke, double line_width = 1);
    void line(double x1, double y1, double x2, double y2, Color stroke, double line_width = 1);

    // Text placed by its baseline: Left starts at x, Center puts the middle at x, Right ends at x.
    void text(double x, double y, std::string_view utf8, Font font, double size,
              Color color = colors::black, Align align = Align::Left);
    double text_width(std::string_view utf8, Font font, double size);
    // Distances from the baseline to the top of the tallest and the bottom of the lowest
    // glyph, both positive.
    double ascent(Font font, double size);
    double descent(Font font, double size);

    // Serialises the document. The canvas cannot be drawn on afterwards.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::printing
