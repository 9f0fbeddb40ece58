// multipart/form-data parsing: boundaries, fields and files, and refusal of bodies that
// are malformed or exceed the limits. Also the stored name of an uploaded manual.
#include <gtest/gtest.h>

#include "app/http/multipart.hpp"
#include "app/services/equipment.hpp"

namespace zorv {
namespace {

using http::multipart_boundary;
using http::parse_multipart;

// The media type is compared without regard to case. A quoted boundary may contain a space or a
// semicolon, so the header cannot simply be split at each one. An empty boundary counts as none,
// and other multipart types are not accepted.
TEST(Multipart, Boundary) {
    struct Case {
        const char* content_type;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc123", "abc123"},
        {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"application/json", std::nullopt},
        {"multipart/mixed; boundary=x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(Multipart, FieldsAndFilesInOrder) {
    using namespace std::string_literals;
    // The s suffix applies to the whole joined literal, so the body keeps its length in spite of
    // the NUL in the second part. A plain const char* would end there.
    std::string body =
        "preamble ignored\r\n"s
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"data\"\r\n\r\n"
        "{\"a\":1}\r\n"
        "--XyZ\r\n"
        "content-disposition: form-data; name=\"files\"; filename=\"C:\\manuais\\motor.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n"
        "%PDF-1.4\r\n--XyZnot-a-delimiter\r\nbinary\0bytes\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n"
        "\r\n"
        "--XyZ--\r\n";
    auto parts = parse_multipart(body, "XyZ");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "data");
    // No filename at all marks a plain field; the third part has an empty one, as a form sends
    // when no file was picked.
    EXPECT_FALSE((*parts)[0].filename);
    // The CR LF before a delimiter belongs to the delimiter, not to the data.
    EXPECT_EQ((*parts)[0].data, "{\"a\":1}");
    EXPECT_EQ((*parts)[1].name, "files");
    // The name is kept as sent, backslashes and folders included. Reducing it to a stored name is
    // the work of stored_manual_name.
    EXPECT_EQ((*parts)[1].filename, "C:\\manuais\\motor.pdf");
    EXPECT_EQ((*parts)[1].content_type, "application/pdf");
    // The line --XyZnot-a-delimiter stays in the data: the boundary counts only when nothing else
    // follows it on the line. The length 44 is given because of the NUL.
    EXPECT_EQ((*parts)[1].data, std::string("%PDF-1.4\r\n--XyZnot-a-delimiter\r\nbinary\0bytes", 44));
    EXPECT_EQ((*parts)[2].filename, "");
    EXPECT_EQ((*parts)[2].data, "");
}

TEST(Multipart, MalformedOrOversizedBodiesAreRefused) {
    // Opens a part but does not close it; each use adds the value and whatever ending it needs.
    std::string header = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n";
    struct Case {
        std::string body;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"no delimiter at all", "no delimiter"},
        {header + "value without closing delimiter", "unterminated part"},
        {"--B\r\nContent-Disposition: form-data; name=\"f\"" + std::string(20000, 'x') + "\r\n\r\nv\r\n--B--", "header too long"},
        {"--Bjunk\r\n", "delimiter followed by junk"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_multipart(c.body, "B")) << c.why;

    std::string many;
    // Five parts pass with the default limits and are refused when four are allowed, so the count
    // alone makes the difference.
    for (int i = 0; i < 5; ++i) many += header + "v\r\n";
    many += "--B--\r\n";
    EXPECT_TRUE(parse_multipart(many, "B"));
    EXPECT_FALSE(parse_multipart(many, "B", http::MultipartLimits{4, 16 * 1024}));
}

// Only what follows the last slash or backslash is kept, without control characters or outer
// spaces. A result of "." or ".." counts as no name, which is returned as an empty string.
TEST(Multipart, StoredManualNames) {
    struct Case {
        const char* uploaded;
        const char* stored;
    } cases[] = {
        {"manual.pdf", "manual.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Docs\\pecas.xml", "pecas.xml"},
        {"  motor\r\n.pdf  ", "motor.pdf"},
        {"pasta/", ""},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(equipment::stored_manual_name(c.uploaded), c.stored) << c.uploaded;
}

}  // namespace
}  // namespace zorv
