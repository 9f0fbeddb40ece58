/*
 * Encodes text as Code 128 bars or a QR module matrix and paints the result on a Canvas as filled
 * rectangles. Each drawing function first calls its encoder, which returns geometry in whole
 * modules, and then scales modules to points. Failures from Zint and libqrencode become
 * BarcodeError, thrown before the Canvas is touched. No state is kept between calls, so measuring
 * and then drawing a Code 128 symbol encodes the data twice.
 */
#include "app/services/printing/barcode.hpp"

#include <qrencode.h>
#include <zint.h>

#include <cerrno>
#include <cmath>
#include <memory>

namespace zorv::printing {

namespace {

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

struct QrDeleter {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

struct QrInputDeleter {
    void operator()(QRinput* q) const { QRinput_free(q); }
};

// The unsigned loop variable makes bytes from 0x80 up compare as large values. Empty input returns
// true, so the caller tests for it separately.
bool is_plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c == 0 || c >= 0x80) return false;
    return true;
}

}  // namespace

Code128Pattern code128_pattern(std::string_view data) {
    // Zint takes a length of zero to mean NUL-terminated input, which a string_view does not
    // promise.
    if (data.empty()) throw BarcodeError("código de barras sem dados");
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw BarcodeError("sem memória para o código de barras");
    symbol->symbology = BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size()));
    if (rc >= ZINT_ERROR) throw BarcodeError(std::string("código de barras inválido: ") + symbol->errtxt);
    rc = ZBarcode_Buffer_Vector(symbol.get(), 0);
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->width <= 0)
        throw BarcodeError(std::string("falha ao desenhar o código de barras: ") + symbol->errtxt);

    // The vector output has a fixed number of units per module; bars come merged.
    Code128Pattern pattern;
    pattern.modules = symbol->width;
    // If the vector is 114 units wide for 57 modules, a module is 2 units, so a bar at x = 22 with
    // width 4 becomes start 11, width 2. Rounding absorbs float error in those positions.
    const double units_per_module = symbol->vector->width / symbol->width;
    for (auto* r = symbol->vector->rectangles; r; r = r->next) {
        int start = static_cast<int>(std::lround(r->x / units_per_module));
        int width = static_cast<int>(std::lround(r->width / units_per_module));
        if (width > 0) pattern.bars.push_back(Bar{start, width});
    }
    return pattern;
}

double code128_width(std::string_view data, double module, double quiet_zone) {
    return code128_pattern(data).modules * module + 2 * quiet_zone;
}

void draw_code128(Canvas& canvas, std::string_view data, double x, double y, double height, double module,
                  double quiet_zone, Color color) {
    const Code128Pattern pattern = code128_pattern(data);
    const double left = x + quiet_zone;
    for (const Bar& bar : pattern.bars) canvas.fill_rect(left + bar.start * module, y, bar.width * module, height, color);
}

QrMatrix qr_matrix(std::string_view data) {
    std::unique_ptr<QRcode, QrDeleter> code;
    // QRcode_encodeString needs a NUL-terminated string, hence the copy and the refusal of
    // embedded zero bytes on this path.
    if (is_plain_ascii(data) && !data.empty()) {
        std::string text(data);
        code.reset(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
    } else {
        std::unique_ptr<QRinput, QrInputDeleter> input(QRinput_new2(0, QR_ECLEVEL_L));
        if (!input) throw BarcodeError("sem memória para o código QR");
        bool ascii = true;
        for (unsigned char c : data)
            if (c >= 0x80) ascii = false;
        if (!ascii && QRinput_appendECIheader(input.get(), 26) != 0)
            throw BarcodeError("falha ao codificar o código QR");
        if (!data.empty() &&
            QRinput_append(input.get(), QR_MODE_8, static_cast<int>(data.size()),
                           reinterpret_cast<const unsigned char*>(data.data())) != 0)
            throw BarcodeError("falha ao codificar o código QR");
        code.reset(QRcode_encodeInput(input.get()));
    }
    if (!code) {
        if (errno == ERANGE) throw BarcodeError("dados longos demais para o código QR");
        throw BarcodeError("falha ao codificar o código QR");
    }
    QrMatrix m;
    m.size = code->width;
    m.dark.resize(static_cast<size_t>(m.size) * m.size);
    // libqrencode keeps the colour in the lowest bit of each byte; the other bits describe the
    // module's role.
    for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

void draw_qr(Canvas& canvas, std::string_view data, double x, double y, double side, int border) {
    const QrMatrix m = qr_matrix(data);
    const double module = side / (m.size + 2 * border);
    canvas.fill_rect(x, y, side, side, colors::white);
    for (int row = 0; row < m.size; ++row) {
        // Canvas y grows upwards while row 0 is the top row. With side 58, size 21 and border 4 a
        // module is 2 points, and row 0 starts 50 points above y.
        const double top = y + side - (border + row) * module;
        int col = 0;
        while (col < m.size) {
            if (!m.at(col, row)) {
                ++col;
                continue;
            }
            // Adjacent dark modules in a row become one rectangle, which avoids seams between them
            // and keeps the output small.
            int end = col;
            while (end < m.size && m.at(end, row)) ++end;
            canvas.fill_rect(x + (border + col) * module, top - module, (end - col) * module, module, colors::black);
            col = end;
        }
    }
}

}  // namespace zorv::printing
