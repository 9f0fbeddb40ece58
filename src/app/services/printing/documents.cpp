#include "app/services/printing/documents.hpp"

#include "app/services/printing/barcode.hpp"
#include "app/services/printing/pdf.hpp"
#include "app/utils/text.hpp"

namespace zorv::printing {

namespace {

std::string value_or(const std::map<std::string, std::string>& data, const std::string& key, const char* fallback) {
    auto it = data.find(key);
    return it == data.end() ? std::string(fallback) : it->second;
}

// Positions are given in millimetres from the lower-left corner of a card placed on the page.
struct Placement {
    Canvas& canvas;
    double left_mm, bottom_mm;

    double x(double v) const { return mm(left_mm + v); }
    double y(double v) const { return mm(bottom_mm + v); }
    void fill(double x0, double y0, double w, double h, Color c) const { canvas.fill_rect(x(x0), y(y0), mm(w), mm(h), c); }
    void stroke(double x0, double y0, double w, double h, Color c) const {
        canvas.stroke_rect(x(x0), y(y0), mm(w), mm(h), c);
    }
    void text(double x0, double y0, const std::string& s, Font f, double size, Color c, Align a) const {
        canvas.text(x(x0), y(y0), s, f, size, c, a);
    }
};

// Names longer than the label allows keep their first 22 characters and an ellipsis.
std::string label_name(const std::string& name) {
    std::string up = text::upper(name);
    if (text::length(up) > 25) return text::prefix(up, 22) + "...";
    return up;
}

}  // namespace

std::string generate_badge_pdf(const std::map<std::string, std::string>& data) {
    const std::string name = value_or(data, "name", "NOME");
    const std::string role = value_or(data, "role", "CARGO");
    const std::string code = value_or(data, "badge_code", "0000");

    Canvas canvas;
    canvas.add_page();
    // An 85.6 × 54 mm card whose top edge is 15 mm below the top of the page.
    const Placement card{canvas, 15.0, 297.0 - 15.0 - 54.0};

    card.stroke(0, 0, 85.6, 54, Color{0.8, 0.8, 0.8});
    card.fill(0, 42, 85.6, 12, Color{0, 0.2, 0.6});
    card.text(42.8, 46, "ZORV PCM", Font::HelveticaBold, 14, colors::white, Align::Center);
    card.fill(5, 12, 25, 30, Color{0.9, 0.9, 0.9});
    card.text(17.5, 27, "FOTO", Font::Helvetica, 8, Color{0.5, 0.5, 0.5}, Align::Center);
    card.text(35, 35, text::upper(name), Font::HelveticaBold, 12, colors::black, Align::Left);
    card.text(35, 30, text::upper(role), Font::Helvetica, 10, colors::black, Align::Left);
    card.text(35, 25, "Matrícula: " + code, Font::Helvetica, 8, colors::black, Align::Left);
    // An empty code has nothing to encode; the card still prints.
    if (!code.empty()) {
        draw_code128(canvas, code, card.x(35), card.y(12), mm(8));
        draw_qr(canvas, code, card.x(67.6), card.y(2), mm(15));
    }
    return canvas.finish();
}

std::string generate_tool_label_pdf(const std::map<std::string, std::string>& data) {
    const std::string name = value_or(data, "name", "FERRAMENTA");
    const std::string code = value_or(data, "code", "0000");

    Canvas canvas;
    canvas.add_page();
    // A 60 × 40 mm label whose top edge is 10 mm below the top of the page.
    const Placement label{canvas, 10.0, 297.0 - 10.0 - 40.0};

    label.stroke(0, 0, 60, 40, colors::black);
    label.text(30, 35, "FERRAMENTARIA ZORV", Font::HelveticaBold, 10, colors::black, Align::Center);
    label.text(30, 28, label_name(name), Font::HelveticaBold, 12, colors::black, Align::Center);
    if (!code.empty()) {
        // Centred as a whole symbol, both quiet zones included.
        const double width = code128_width(code);
        draw_code128(canvas, code, label.x(30) - width / 2, label.y(8), mm(10));
        draw_qr(canvas, code, label.x(45), label.y(2), mm(12));
    }
    label.text(30, 3, code, Font::Helvetica, 8, colors::black, Align::Center);
    return canvas.finish();
}

}  // namespace zorv::printing
