#pragma once
// Code 128 and QR symbols drawn as vector rectangles on a Canvas.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/printing/pdf.hpp"

namespace zorv::printing {

class BarcodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Narrowest bar and the blank margin on each side of a Code 128 symbol, in points.
inline constexpr double kCode128Module = 1.2;
inline constexpr double kCode128QuietZone = 18.0;

struct Bar {
    int start = 0;  // first module of the bar
    int width = 0;  // in modules
};

struct Code128Pattern {
    int modules = 0;  // width of the symbol in modules, quiet zones excluded
    std::vector<Bar> bars;
};

// Code 128 with automatic code-set selection. Throws BarcodeError for data that cannot
// be encoded (empty, too long, characters outside Latin-1).
Code128Pattern code128_pattern(std::string_view data);

// Full width of the symbol in points, both quiet zones included.
double code128_width(std::string_view data, double module = kCode128Module,
                     double quiet_zone = kCode128QuietZone);

// Draws the bars only (no human-readable line); (x, y) is the lower-left corner of the
// whole symbol, left quiet zone included.
void draw_code128(Canvas& canvas, std::string_view data, double x, double y, double height,
                  double module = kCode128Module, double quiet_zone = kCode128QuietZone,
                  Color color = colors::black);

struct QrMatrix {
    int size = 0;  // modules per side, border excluded
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }  // y = 0 is the top row
};

// QR code at error-correction level L. ASCII data gets the most compact modes; other
// text is encoded as UTF-8 bytes announced by ECI 26 so that readers do not guess the
// character set.
QrMatrix qr_matrix(std::string_view data);

// Draws the symbol black on white in a square of `side` points whose lower-left corner is
// (x, y); the square includes a blank border of `border` modules.
void draw_qr(Canvas& canvas, std::string_view data, double x, double y, double side, int border = 4);

}  // namespace zorv::printing
