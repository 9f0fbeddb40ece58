// What the server agrees to write as a response header: a value built from input must not
// be able to end its header and start others.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/http/message.hpp"

namespace zorv {
namespace {

using namespace std::string_literals;

// Tab, the empty value and bytes from 0x80 up can be written. CR, LF and NUL refuse the value, and
// CR or LF does so alone as well as in a pair.
TEST(ResponseHeaders, Values) {
    struct Case {
        std::string value;
        bool writable;
    } cases[] = {
        {"", true},
        {"/api/maintenance/equipment/1", true},
        {"attachment; filename=\"etiqueta M-0001.pdf\"", true},
        {"text/html; charset=utf-8", true},
        {"a\tb", true},
        {"manutenção", true},  // UTF-8 bytes are obs-text, not control characters
        {"/x\r\nSet-Cookie: a=1", false},
        {"/x\nSet-Cookie: a=1", false},
        {"/x\rSet-Cookie: a=1", false},
        {"a\0b"s, false},
        {"\r\n", false},
    };
    // PrintToString escapes the control bytes, so a failure message stays readable.
    for (const auto& c : cases) EXPECT_EQ(http::is_header_value(c.value), c.writable) << testing::PrintToString(c.value);
}

// A name must be a non-empty HTTP token. Space, colon, control characters and non-ASCII letters
// refuse it, although the same letters pass in a value.
TEST(ResponseHeaders, Names) {
    struct Case {
        std::string name;
        bool writable;
    } cases[] = {
        {"Location", true},
        {"X-Content-Type-Options", true},
        {"x_custom.1!#$%&'*+^`|~", true},
        {"", false},
        {"Set Cookie", false},
        {"Set-Cookie:", false},
        {"X\r\nY", false},
        {"X\0"s, false},
        {"Ação", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::is_header_name(c.name), c.writable) << testing::PrintToString(c.name);
}

TEST(ResponseHeaders, AnswerWithAnUnwritableHeaderBecomesA500) {
    struct Case {
        const char* label;
        std::string name, value;
        // The name of the header that was refused, or nullopt when the answer may go out. A name
        // that is itself unwritable is reported as "?", so its raw bytes do not reach whoever
        // prints the result.
        std::optional<std::string> refused;
    } cases[] = {
        {"plain redirect", "Location", "/admin/login", std::nullopt},
        {"CR LF in a value", "Location", "/x\r\nSet-Cookie: a=1", "Location"},
        {"NUL in a value", "Content-Disposition", "attachment; filename=a\0b.pdf"s, "Content-Disposition"},
        {"CR LF in a name", "X-A\r\nSet-Cookie", "1", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The answer starts with a valid Location, so a refused case can show that the good
        // headers are discarded along with the bad one.
        http::Response res = http::Response::redirect(307, "/elsewhere");
        res.headers.add(c.name, c.value);
        // The call rewrites res in place, so the checks below read the answer as it would be sent.
        EXPECT_EQ(http::refuse_unwritable_headers(res), c.refused);
        if (c.refused) {
            EXPECT_EQ(res.status, 500);
            EXPECT_FALSE(res.headers.has("Location"));
            EXPECT_EQ(res.content_type(), "application/json");
            EXPECT_NE(res.body.find("Erro interno do servidor"), std::string::npos);
        } else {
            EXPECT_EQ(res.status, 307);
            // The Location of the redirect plus the added header: add() appends, even when the
            // name is already there.
            EXPECT_EQ(res.headers.all().size(), 2u);
        }
        // The 500 put in place of the answer has to pass the same rules itself.
        for (const auto& h : res.headers.all()) EXPECT_TRUE(http::is_header_name(h.name) && http::is_header_value(h.value));
    }
}

}  // namespace
}  // namespace zorv
