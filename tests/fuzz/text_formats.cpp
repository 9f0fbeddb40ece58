// Small parsers and writers of outside text, chosen by the first byte: the lenient date
// parser, the .env reader, CSV fields, query strings and percent-decoding.
#include <string>

#include "app/http/message.hpp"
#include "app/http/multipart.hpp"
#include "app/settings.hpp"
#include "app/utils/csv.hpp"
#include "app/utils/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            if (auto t = zorv::parse_datetime(in)) (void)zorv::to_iso(*t);
            break;
        case 1:
            (void)zorv::parse_dotenv(in);
            break;
        case 2: {
            zorv::csv::Writer w;
            w.row({zorv::csv::Cell(in), zorv::csv::Cell(int64_t{7}), zorv::csv::Cell(in)});
            (void)zorv::csv::field(zorv::csv::Cell(in));
            break;
        }
        case 3:
            (void)zorv::http::parse_query(in);
            break;
        default:
            (void)zorv::http::url_decode(in, true);
            (void)zorv::http::multipart_boundary(in);
            break;
    }
    return 0;
}
