// Texts that reach the PDFs: Code 128 and QR encoders, and the flow layout's markup in a
// paragraph and in a table cell, rendered to the end.
#include <stdexcept>
#include <string>

#include "app/services/printing/barcode.hpp"
#include "app/services/printing/flow.hpp"

using namespace zorv::printing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0:
                (void)code128_pattern(in);
                break;
            case 1:
                (void)qr_matrix(in);
                break;
            default: {
                Document doc;
                doc.add(Paragraph{.markup = in});
                Table t;
                t.widths = {120, 200};
                t.rows.push_back(Row{.cells = {Cell{.text = in, .markup = true}, Cell{.text = in}}});
                doc.add(t);
                (void)doc.render();
                break;
            }
        }
    } catch (const BarcodeError&) {
    } catch (const PdfError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
